#pragma once

#include "wrencontract.h"

#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>

namespace orvane {

// What the session service's parts need of the service itself, beside the shared
// SessionState: whether the agent is usable, the change notification, storing the
// conversation list and the connection state, and what the agent's thread and turn requests
// carry.
class SessionHost
{
public:
    virtual ~SessionHost() = default;

    // The agent runs, sees its tools and is signed in to a ChatGPT account.
    virtual bool connected() const = 0;
    // Tells the screens the state changed (nothing once the service shuts down).
    virtual void notifyChanged() = 0;

    // Writes the conversation list; completes when it is stored (throws FormatError otherwise).
    virtual QCoro::Task<void> saveConversations() = 0;
    // The same without waiting; a failure is logged.
    virtual void saveConversationsLater() = 0;
    // The persisted connection state, loaded once (every caller waits for the same load), and
    // storing it (throws when it could not be stored).
    virtual QCoro::Task<void> loadConnectionState() = 0;
    virtual QCoro::Task<void> storeConnectionState() = 0;

    // What thread and turn requests carry for the current mode, directory and model.
    virtual QJsonObject threadConfiguration() const = 0;
    virtual QJsonObject turnPermissionConfiguration() const = 0;
    // The instructions for a thread under the workspace's contract.
    virtual QString developerInstructions(const WrenContract &contract) const = 0;
};

} // namespace orvane
