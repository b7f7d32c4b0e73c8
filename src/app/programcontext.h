#pragma once

#include <account/apppaths.h>

#include <QObject>

#include <memory>

class QNetworkAccessManager;

namespace orvane {

class KeychainSecureStore;
class SecureStore;
class OrvaneApi;
class SecureAuthVault;
class SessionRepository;

// What lives for the whole program run: the data directory layout, the one HTTP client of the
// process, the cloud client and the cloud session with its keychain vault. Members are
// destroyed in reverse order, so the HTTP client outlives everything that uses it.
class ProgramContext final : public QObject
{
    Q_OBJECT
public:
    explicit ProgramContext(AppPaths paths, QObject *parent = nullptr);
    ~ProgramContext() override;

    const AppPaths &paths() const { return m_paths; }
    QNetworkAccessManager *network() const { return m_network.get(); }
    OrvaneApi *api() const { return m_api.get(); }
    SessionRepository *sessionRepository() const { return m_session.get(); }
    // The system keychain, for the per-account stores.
    SecureStore *keychain() const;

private:
    AppPaths m_paths;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<KeychainSecureStore> m_keychain;
    std::unique_ptr<OrvaneApi> m_api;
    std::unique_ptr<SecureAuthVault> m_vault;
    std::unique_ptr<SessionRepository> m_session;
};

} // namespace orvane
