#pragma once

#include <core/async.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace orvane {

// One question to the user that the approval dialog shows: a request of the agent (run a
// command, change files, grant more access) or the confirmation of a business action that the
// tool server asks for. An agent request is answered to the agent child that asked it, and only
// while the workspace it came from is still the active one.
struct CodexApproval
{
    // The agent's request id; "orvane-action-" and microseconds for a capability approval.
    QJsonValue id;
    // The agent request's method, or "orvane/action/confirmation".
    QString method;
    QString title;
    // What approving grants, whole (see ApprovalQueue::detail), or the action's description.
    QString detail;
    // The agent's own explanation of its request; empty for none and for a capability.
    QString reason;
    // The agent request's params without its bookkeeping members (empty for a capability).
    QJsonObject params;
    // Present only for a capability approval: it receives the user's answer.
    std::optional<Promise<bool>> completer;
    // The agent child the request came from (runtime generation; 0 for a capability approval).
    quint64 generation = 0;
    // The workspace that was active when the question came.
    std::optional<qint64> accessId;

    bool isCapability() const { return completer.has_value(); }

    static inline const QString kCapabilityMethod = QStringLiteral("orvane/action/confirmation");
};

} // namespace orvane
