#include "mirrorsyncrunrecords.h"

#include "mirrorsyncservice.h"
#include "mirrorwire.h"

#include <core/failure.h>
#include <core/json.h>

namespace orvane {
namespace {

const QString kNoWorkspace = QStringLiteral("Aktif çalışma alanı yok.");

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

} // namespace

MirrorSyncRunRecords::MirrorSyncRunRecords(MirrorSyncState &state)
    : m_state(state)
{}

QCoro::Task<QJsonObject> MirrorSyncRunRecords::createRun(qint64 conversationID,
                                                         std::optional<QString> modelProfileID,
                                                         QString prompt)
{
    if (!m_state.accessID)
        throw StateError(kNoWorkspace);
    const qint64 accessID = *m_state.accessID;
    const QCborMap reply = co_await m_state.call(
            endpoints::kRunsCreate,
            mirrorwire::object("accessID",
                               accessID,
                               "idempotencyKey",
                               mirrorwire::idempotencyKey(key("run"), accessID),
                               "conversationID",
                               conversationID,
                               "expectedConversationVersion",
                               0,
                               "modelProfileID",
                               json::textOrNull(modelProfileID),
                               "prompt",
                               prompt,
                               "responseMode",
                               key("auto")));
    co_return reply.toJsonObject();
}

QCoro::Task<QJsonObject> MirrorSyncRunRecords::updateRun(qint64 runID,
                                                         QString status,
                                                         std::optional<QString> resultSummary,
                                                         std::optional<QString> errorCode)
{
    if (!m_state.accessID)
        throw StateError(kNoWorkspace);
    const qint64 accessID = *m_state.accessID;
    const QString prefix = QStringLiteral("run-%1-%2").arg(runID).arg(status);
    const QCborMap reply = co_await m_state.call(
            endpoints::kRunsUpdate,
            mirrorwire::object("accessID",
                               accessID,
                               "idempotencyKey",
                               mirrorwire::idempotencyKey(prefix, accessID),
                               "runID",
                               runID,
                               "status",
                               status,
                               "resultSummary",
                               json::textOrNull(resultSummary),
                               "errorCode",
                               json::textOrNull(errorCode)));
    co_return reply.toJsonObject();
}

QCoro::Task<QJsonObject> MirrorSyncRunRecords::recordActivity(RunActivity activity)
{
    if (!m_state.accessID)
        throw StateError(kNoWorkspace);
    const qint64 accessID = *m_state.accessID;
    const QString prefix = QStringLiteral("activity-%1-%2-%3")
                                   .arg(activity.runID)
                                   .arg(activity.sequence)
                                   .arg(activity.status);
    const QCborMap reply = co_await m_state.call(
            endpoints::kRunActivityRecord,
            mirrorwire::object("accessID",
                               accessID,
                               "idempotencyKey",
                               mirrorwire::idempotencyKey(prefix, accessID),
                               "runID",
                               activity.runID,
                               "sequence",
                               activity.sequence,
                               "activityKind",
                               activity.activityKind,
                               "status",
                               activity.status,
                               "displayTitle",
                               activity.displayTitle,
                               "displayDetail",
                               json::textOrNull(activity.displayDetail),
                               "count",
                               QJsonValue::Null,
                               "errorCode",
                               QJsonValue::Null,
                               "startedAt",
                               activity.startedAt,
                               "completedAt",
                               json::textOrNull(activity.completedAt)));
    co_return reply.toJsonObject();
}

} // namespace orvane
