#pragma once

#include "devcloudfixture.h"

#include <fakes/memorysecurestore.h>

#include <QNetworkAccessManager>
#include <QString>

#include <memory>

namespace orvane {
class OrvaneApi;
class SecureAuthVault;
class SessionRepository;
} // namespace orvane

namespace orvane::test {

// The local cloud stand-in and an account signed in to it over real HTTP: devcloud on loopback,
// the cloud client on it and the session repository, whose vault keeps the tokens in an
// in-memory keychain. What the cloud-facing beds start from.
class SignedInCloud final
{
public:
    // The default seed's plain account (account 1).
    static inline const QString kEmail = QStringLiteral("plain@test.local");
    static inline const QString kPassword = QStringLiteral("plain-password");

    // `network`, when given, must outlive the fixture; otherwise the fixture has its own.
    explicit SignedInCloud(QString seedPath = DevCloudFixture::defaultSeed(),
                           QNetworkAccessManager *network = nullptr);
    ~SignedInCloud();
    SignedInCloud(const SignedInCloud &) = delete;
    SignedInCloud &operator=(const SignedInCloud &) = delete;

    // Starts devcloud and signs in as `email`; false (with a warning) when either failed.
    bool start(const QString &email = kEmail, const QString &password = kPassword);
    // Starts devcloud and makes the session without signing in; false (with a warning) when
    // devcloud did not come up.
    bool startSignedOut();
    // Signs in through the repository; false (with a warning) when it is not signed in after.
    bool signIn(const QString &email, const QString &password);

    DevCloudFixture &cloud() { return m_cloud; }
    QNetworkAccessManager &network() { return *m_network; }
    // The keychain the vault keeps the session's tokens in.
    MemorySecureStore &keychain() { return m_keychain; }
    // After a start.
    OrvaneApi &api() { return *m_api; }
    SessionRepository &session() { return *m_session; }

private:
    DevCloudFixture m_cloud;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    QNetworkAccessManager *m_network;
    MemorySecureStore m_keychain;
    std::unique_ptr<OrvaneApi> m_api;
    std::unique_ptr<SecureAuthVault> m_vault;
    std::unique_ptr<SessionRepository> m_session;
};

} // namespace orvane::test
