#pragma once

#include "failure.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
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
    // The stored value, or nothing when no item exists. A keychain that holds the item but
    // cannot give it now (locked, its unlock prompt dismissed) is a SecureStoreError, never
    // "no item".
    virtual QCoro::Task<std::optional<QString>> read(QString service, QString key) = 0;
    virtual QCoro::Task<void> write(QString service, QString key, QString value) = 0;
    // Deleting a missing item succeeds.
    virtual QCoro::Task<void> remove(QString service, QString key) = 0;
};

// The keychain through QtKeychain (macOS Keychain, Secret Service on Linux). A call that has
// waited `timeout` for the keychain (a prompt nobody answers, a hung service) fails; its job is
// left to finish on its own and deleted only then, since the keychain back end still refers to
// it.
class KeychainSecureStore final : public SecureStore
{
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{30000};

    explicit KeychainSecureStore(std::chrono::milliseconds timeout = kDefaultTimeout)
        : m_timeout(timeout)
    {}

    // Jobs whose wait timed out and that have not finished yet.
    static int abandonedJobs();

    QCoro::Task<std::optional<QString>> read(QString service, QString key) override;
    QCoro::Task<void> write(QString service, QString key, QString value) override;
    QCoro::Task<void> remove(QString service, QString key) override;

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace orvane
