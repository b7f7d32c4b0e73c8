#pragma once

#include "mirrorsyncstate.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

class MirrorSyncHost;
class MirrorSyncNode;

// The selected workspace's remote jobs as this node sees them: the queue it may take work
// from, the claim and the status updates of a job it runs.
class MirrorSyncJobs final
{
public:
    MirrorSyncJobs(MirrorSyncState &state, MirrorSyncHost &host, MirrorSyncNode &node);

    // Queued jobs this node may take, after a sync in flight; none while the mirror is not
    // synced.
    QCoro::Task<QJsonArray> queued();
    QCoro::Task<QJsonObject> claim(qint64 conversationID, qint64 jobID);
    QCoro::Task<QJsonObject> update(qint64 jobID,
                                    QString status,
                                    std::optional<QString> resultSummary,
                                    std::optional<QString> errorCode);

private:
    MirrorSyncState &m_state;
    MirrorSyncHost &m_host;
    MirrorSyncNode &m_node;
};

} // namespace orvane
