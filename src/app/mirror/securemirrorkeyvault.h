#pragma once

#include "mirrorkey.h"

#include <QHash>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

namespace orvane {

class SecureStore;
template<typename T>
class SharedTask;

// The mirror database keys in the system keychain: one random 256-bit key per (account,
// workspace), created on first use and never rotated or deleted, so that a file rebuilt for the
// same workspace is encrypted with the same key. The key never reaches a log line or an error.
// Owned by whoever opens the account's stores; first creations in flight belong to this object,
// so calls through one vault that race for a new item share one creation.
class SecureMirrorKeyVault final
{
public:
    static inline const QString kService = QStringLiteral("com.orvane.orvaneAi.mirror");
    static constexpr int kKeyBytes = MirrorKey::kBytes;

    // The keychain must outlive the vault.
    explicit SecureMirrorKeyVault(SecureStore *store);
    ~SecureMirrorKeyVault();
    SecureMirrorKeyVault(const SecureMirrorKeyVault &) = delete;
    SecureMirrorKeyVault &operator=(const SecureMirrorKeyVault &) = delete;

    // What to do when the keychain has no key: make one (no mirror file exists yet), or fail
    // (a mirror file exists, so a key was made for it and the keychain cannot give it now; a
    // new key would never open that file).
    enum class WhenMissing { Create, Fail };

    // The key, created and stored the first time unless `whenMissing` says Fail. Every caller
    // gets its own copy of the bytes. A call may outlive the vault; it then still finishes on
    // the keychain.
    QCoro::Task<MirrorKey> keyFor(QString accountID,
                                  qint64 workspaceID,
                                  WhenMissing whenMissing = WhenMissing::Create);

    static QString itemKey(const QString &accountID, qint64 workspaceID);

private:
    using SharedKey = std::shared_ptr<const MirrorKey>;
    using Flight = std::shared_ptr<SharedTask<SharedKey>>;
    using Flights = QHash<QString, Flight>;

    static QCoro::Task<SharedKey> loadOrCreate(SecureStore *store, QString itemKey, WhenMissing whenMissing);
    static QCoro::Task<MirrorKey> finish(std::shared_ptr<Flights> flights,
                                         QString itemKey,
                                         Flight flight);

    SecureStore *m_store;
    std::shared_ptr<Flights> m_flights;
};

} // namespace orvane
