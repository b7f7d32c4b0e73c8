#pragma once

#include "failure.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

// A secret or small piece of state could not be read or written in the keychain. The message
// is for the user; the detail (never the secret) is for the log.
class SecureStoreError final : public Failure
{
public:
    explicit SecureStoreError(QString detail);
    const QString &detail() const { return m_detail; }

private:
    QString m_detail;
};

// Text values by (service, key) in the system keychain: one service name per store, items
// readable while the device is unlocked and not synchronised to other devices.
class SecureStore
{
public:
    virtual ~SecureStore() = default;
    // The stored value, or nothing when no item exists.
    virtual QCoro::Task<std::optional<QString>> read(QString service, QString key) = 0;
    virtual QCoro::Task<void> write(QString service, QString key, QString value) = 0;
    // Deleting a missing item succeeds.
    virtual QCoro::Task<void> remove(QString service, QString key) = 0;
};

// The keychain through QtKeychain (macOS Keychain, Secret Service on Linux).
class KeychainSecureStore final : public SecureStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString service, QString key) override;
    QCoro::Task<void> write(QString service, QString key, QString value) override;
    QCoro::Task<void> remove(QString service, QString key) override;
};

} // namespace orvane
