#pragma once

#include <storage/connectionstate.h>

#include <QJsonObject>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

// What the cloud conversation sync needs of the session service it works for: the agent's
// state (connected, its account and models, the user's choices), the active workspace, the
// persisted connection state with its outbox, and the service's error line. CodexService
// implements it; the sync's own tests use a small host of their own.
class CloudSyncHost
{
public:
    virtual ~CloudSyncHost() = default;

    // The agent runs, sees its tools and is signed in.
    virtual bool agentConnected() const = 0;
    virtual std::optional<qint64> activeAccessId() const = 0;
    // The agent's ChatGPT account ("email", "planType"), if signed in.
    virtual std::optional<QJsonObject> agentAccount() const = 0;
    // The agent's model entries and the selected model and effort.
    virtual QList<QJsonObject> agentModels() const = 0;
    virtual std::optional<QString> selectedModel() const = 0;
    virtual std::optional<QString> selectedEffort() const = 0;

    // Every caller waits for the same load; a failed load stays failed (throws).
    virtual QCoro::Task<void> loadConnectionState() = 0;
    virtual ConnectionState &connectionState() = 0;
    // Writes the connection state and completes once it is stored (the outbox is durable
    // before a write is sent); throws when it could not be stored.
    virtual QCoro::Task<void> storeConnectionState() = 0;

    virtual const std::optional<QString> &lastError() const = 0;
    virtual void setLastError(std::optional<QString> message) = 0;
    // Tells the screens that something changed (nothing once disposed).
    virtual void notifyChanged() = 0;
    virtual bool disposed() const = 0;
};

} // namespace orvane
