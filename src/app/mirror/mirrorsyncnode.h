#pragma once

#include "mirrorsyncstate.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

class MirrorSyncHost;

// This installation as the selected workspace's agent node: the registration after a sync with
// remote jobs on, the heartbeat that repeats it and wakes the job runner, the presence it
// reports, and the node's model profiles.
class MirrorSyncNode final
{
public:
    MirrorSyncNode(MirrorSyncState &state, MirrorSyncHost &host);

    // The node of the selected workspace's store, once registered.
    std::optional<qint64> currentNodeID() const;
    // The node id after a sync in flight; fails when the node is not registered.
    QCoro::Task<qint64> readyNode();

    // Registers the node for `store` and records its presence; a late reply for another
    // workspace or store changes nothing.
    QCoro::Task<void> registerNode(qint64 accessID, MirrorStorePtr store);
    void startHeartbeat(qint64 accessID);
    void stopHeartbeat() { m_heartbeatTimer.stop(); }
    bool heartbeatRunning() const { return m_heartbeatTimer.isActive(); }
    // The notice that makes the job runner look for queued jobs.
    static QJsonObject pollNotice(qint64 workspaceID);

    QCoro::Task<QJsonArray> saveModelProfiles(QJsonArray profiles);

private:
    void heartbeat();

    MirrorSyncState &m_state;
    MirrorSyncHost &m_host;
    QTimer m_heartbeatTimer;
    qint64 m_heartbeatAccessID = 0;
};

} // namespace orvane
