#pragma once

#include <QString>

#include <optional>

namespace orvane {

// This installation's registration as the workspace's agent node, as the cloud last answered
// it. The activity panel treats "connected" as linked.
struct DesktopPresenceStatus
{
    std::optional<qint64> nodeID;
    QString connectionState = QStringLiteral("waiting_for_connection");
    bool canAcceptRemoteRun = false;
    std::optional<QString> lastSeenAt;

    friend bool operator==(const DesktopPresenceStatus &, const DesktopPresenceStatus &) = default;
};

} // namespace orvane
