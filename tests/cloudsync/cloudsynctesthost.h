#pragma once

#include <cloudsync/cloudsynchost.h>
#include <core/async.h>
#include <storage/secureconnectionstatestore.h>

#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace orvane::test {

// What the session service gives the cloud sync, for its tests: the agent's state as plain
// fields, and the connection state loaded from and stored to the real keychain through
// SecureConnectionStateStore (a new host over the same account id is a restart).
class CloudSyncTestHost final : public CloudSyncHost
{
public:
    CloudSyncTestHost(SecureStore *keychain, const QString &accountId);

    bool connected = true;
    std::optional<qint64> active;
    std::optional<QJsonObject> account;
    QList<QJsonObject> models;
    std::optional<QString> model;
    std::optional<QString> effort;
    bool isDisposed = false;
    int notifications = 0;
    int stores = 0;
    // A slow keychain: each store waits this long before it writes.
    std::chrono::milliseconds storeDelay{0};

    bool agentConnected() const override { return connected; }
    std::optional<qint64> activeAccessId() const override { return active; }
    std::optional<QJsonObject> agentAccount() const override { return account; }
    QList<QJsonObject> agentModels() const override { return models; }
    std::optional<QString> selectedModel() const override { return model; }
    std::optional<QString> selectedEffort() const override { return effort; }

    QCoro::Task<void> loadConnectionState() override;
    ConnectionState &connectionState() override { return m_state; }
    QCoro::Task<void> storeConnectionState() override;

    const std::optional<QString> &lastError() const override { return m_lastError; }
    void setLastError(std::optional<QString> message) override { m_lastError = std::move(message); }
    void notifyChanged() override { ++notifications; }
    bool disposed() const override { return isDisposed; }

    SecureConnectionStateStore &store() { return m_store; }

private:
    QCoro::Task<void> doLoad();

    SecureConnectionStateStore m_store;
    ConnectionState m_state;
    std::optional<SharedTask<void>> m_load;
    std::optional<QString> m_lastError;
};

} // namespace orvane::test
