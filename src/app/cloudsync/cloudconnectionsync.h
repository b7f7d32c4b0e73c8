#pragma once

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

// The cloud's record of this agent connection, as the session's start-up, health check,
// sign-in and workspace switch need it: save the connection record of a workspace, send the
// writes the cloud has not confirmed yet, and publish the agent's model profiles. The cloud
// conversation sync implements it; until one is attached, the session skips these steps.
class CloudConnectionSync
{
public:
    virtual ~CloudConnectionSync() = default;

    // Saves the connection record of `accessId` (none: the active workspace). Failures the
    // user must see end up in the session's error line; throws only what the caller handles.
    virtual QCoro::Task<void> syncConnection(std::optional<qint64> accessId) = 0;
    // Sends the unconfirmed writes, oldest first.
    virtual QCoro::Task<void> replayOutbox() = 0;
    // Publishes the models and efforts the agent offers now, without waiting.
    virtual void publishModelProfiles() = 0;
};

} // namespace orvane
