/*
 * Writes the cloud's records of agent work for the selected workspace: it creates runs, updates
 * their status and records their activity steps. Each method first checks that a workspace is
 * selected and throws StateError before any request if none is. It then calls the state's
 * writeWorkRecord with an endpoint, the workspace's access ID, a text key and a request body. The
 * methods hold no state of their own beyond the shared MirrorSyncState, so they can be called in
 * any order.
 */
#include "mirrorsyncrunrecords.h"

#include "mirrorsyncservice.h"
#include "mirrorwire.h"

#include <core/failure.h>
#include <core/json.h>

namespace orvane {
namespace {

// The same error text is used by all three methods when no workspace is selected.
const QString kNoWorkspace = QStringLiteral("Aktif çalışma alanı yok.");

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

} // namespace

MirrorSyncRunRecords::MirrorSyncRunRecords(MirrorSyncState &state)
    : m_state(state)
{}

// Every new run is sent with expectedConversationVersion 0 and responseMode "auto". Only the
// conversation, the model profile and the prompt vary. The key passed is always "run".
QCoro::Task<QJsonObject> MirrorSyncRunRecords::createRun(qint64 conversationID,
                                                         std::optional<QString> modelProfileID,
                                                         QString prompt)
{
    // The check happens before the access ID is dereferenced, so an empty selection never reaches
    // the write.
    if (!m_state.accessID)
        throw StateError(kNoWorkspace);
    co_return co_await m_state.writeWorkRecord(endpoints::kRunsCreate,
                                               *m_state.accessID,
                                               key("run"),
                                               mirrorwire::object("conversationID",
                                                                  conversationID,
                                                                  "expectedConversationVersion",
                                                                  0,
                                                                  "modelProfileID",
                                                                  json::textOrNull(modelProfileID),
                                                                  "prompt",
                                                                  prompt,
                                                                  "responseMode",
                                                                  key("auto")));
}

// The key combines the run ID and the new status. Example: run 42 with status "completed" gives
// "run-42-completed", so every status of a run gets a key of its own.
QCoro::Task<QJsonObject> MirrorSyncRunRecords::updateRun(qint64 runID,
                                                         QString status,
                                                         std::optional<QString> resultSummary,
                                                         std::optional<QString> errorCode)
{
    if (!m_state.accessID)
        throw StateError(kNoWorkspace);
    // The optional summary and error code go through json::textOrNull. The run ID and status are
    // sent exactly as given.
    co_return co_await m_state.writeWorkRecord(endpoints::kRunsUpdate,
                                               *m_state.accessID,
                                               QStringLiteral("run-%1-%2").arg(runID).arg(status),
                                               mirrorwire::object("runID",
                                                                  runID,
                                                                  "status",
                                                                  status,
                                                                  "resultSummary",
                                                                  json::textOrNull(resultSummary),
                                                                  "errorCode",
                                                                  json::textOrNull(errorCode)));
}

QCoro::Task<QJsonObject> MirrorSyncRunRecords::recordActivity(RunActivity activity)
{
    if (!m_state.accessID)
        throw StateError(kNoWorkspace);
    // Example: run 7, sequence 3 and status "running" give "activity-7-3-running". The same step
    // in another status gets a different key.
    const QString prefix = QStringLiteral("activity-%1-%2-%3")
                                   .arg(activity.runID)
                                   .arg(activity.sequence)
                                   .arg(activity.status);
    // The count and errorCode fields are always sent as JSON null. Only the display detail and
    // completion time depend on the activity.
    co_return co_await m_state.writeWorkRecord(
            endpoints::kRunActivityRecord,
            *m_state.accessID,
            prefix,
            mirrorwire::object("runID",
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
}

} // namespace orvane
