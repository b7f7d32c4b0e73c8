#pragma once

#include <ports/workrecords.h>

namespace orvane {

class MirrorSyncService;

// The work records as the mirror sync service writes them: each call goes to the service,
// which posts it with this installation's node id.
class MirrorWorkRecords final : public WorkRecords
{
public:
    // `mirror` must outlive the records.
    explicit MirrorWorkRecords(MirrorSyncService *mirror);

    QCoro::Task<QJsonObject> createRun(qint64 conversationID,
                                       const std::optional<QString> &modelProfileID,
                                       const QString &prompt) override;
    QCoro::Task<QJsonObject> updateRun(qint64 runID,
                                       const QString &status,
                                       const std::optional<QString> &resultSummary,
                                       const std::optional<QString> &errorCode) override;
    QCoro::Task<QJsonObject> recordRunActivity(const RunActivity &activity) override;
    QCoro::Task<QJsonArray> saveModelProfiles(const QJsonArray &profiles) override;

private:
    MirrorSyncService *m_mirror;
};

} // namespace orvane
