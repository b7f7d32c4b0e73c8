/*
 * Implements the WorkRecords port by handing each call unchanged to the mirror sync service and
 * returning that service's task as it is.
 */
#include "mirrorworkrecords.h"

#include <mirror/mirrorsyncservice.h>

namespace orvane {

// Plain forwarders, not coroutines: the service's entry points copy their arguments into its
// own coroutines.

MirrorWorkRecords::MirrorWorkRecords(MirrorSyncService *mirror)
    : m_mirror(mirror)
{
    // Every method below dereferences m_mirror, so a null pointer is ruled out here in debug
    // builds.
    Q_ASSERT(mirror);
}

QCoro::Task<QJsonObject> MirrorWorkRecords::createRun(qint64 conversationID,
                                                      const std::optional<QString> &modelProfileID,
                                                      const QString &prompt)
{
    // The arguments are passed on by reference, and the returned task comes straight from the
    // service.
    return m_mirror->createRun(conversationID, modelProfileID, prompt);
}

QCoro::Task<QJsonObject> MirrorWorkRecords::updateRun(qint64 runID,
                                                      const QString &status,
                                                      const std::optional<QString> &resultSummary,
                                                      const std::optional<QString> &errorCode)
{
    return m_mirror->updateRun(runID, status, resultSummary, errorCode);
}

QCoro::Task<QJsonObject> MirrorWorkRecords::recordRunActivity(const RunActivity &activity)
{
    return m_mirror->recordRunActivity(activity);
}

QCoro::Task<QJsonArray> MirrorWorkRecords::saveModelProfiles(const QJsonArray &profiles)
{
    return m_mirror->saveModelProfiles(profiles);
}

} // namespace orvane
