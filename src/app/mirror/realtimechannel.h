#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

namespace orvane {

enum class RealtimePhase { Idle, Connecting, Authenticating, Joining, Live, Reconnecting, Offline };

// The realtime channel's state as the status panel shows it.
struct RealtimeConnectionStatus
{
    RealtimePhase phase = RealtimePhase::Idle;
    QString title;
    std::optional<QString> detail;

    friend bool operator==(const RealtimeConnectionStatus &, const RealtimeConnectionStatus &)
            = default;
};

// The workspace's realtime socket as the mirror sync service drives it: kept up while the
// workspace policy enables it, closed on every workspace change. What arrives on it comes back
// as signals: a change event asks for an immediate sync, job and update notices wake their
// services.
class RealtimeChannel : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Opens and authenticates the channel for the workspace unless a socket is open already.
    virtual void ensure(qint64 accessID) = 0;
    // Closes the channel; with `cancelReconnect` a pending reconnect is dropped too and the
    // status returns to idle.
    virtual void disconnectChannel(bool cancelReconnect = true) = 0;
    virtual RealtimeConnectionStatus status() const = 0;

Q_SIGNALS:
    void statusChanged();
    // A change of the workspace's data was announced.
    void workspaceEventReceived(const QJsonObject &data);
    // A poll signal or job notice for the remote-job runner.
    void jobWake(const QJsonObject &notice);
    // A desktop update notice.
    void updateWake(const QJsonObject &notice);
};

} // namespace orvane
