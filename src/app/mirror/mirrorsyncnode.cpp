// MirrorSyncService: this installation as the workspace's agent node (registration, the
// heartbeat, presence) and the cloud's records of agent work: runs, run activities, remote
// jobs and model profiles.
#include "mirrorjobfilter.h"
#include "mirrorsyncservice.h"
#include "mirrorwire.h"
#include "nodeinstanceid.h"

#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/json.h>

#include <QCborArray>
#include <QHostInfo>

namespace orvane {
namespace {

// More queued jobs than this are not listed in one go; the runner takes one job at a time.
constexpr int kMaxJobPages = 50;
constexpr int kJobPageSize = 100;

const QString kNoWorkspace = QStringLiteral("Aktif çalışma alanı yok.");
const QString kNodeNotReady = QStringLiteral("Orvane desktop node hazır değil.");

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Request bodies are built outside the coroutines: g++ 12 rejects a braced list of members
// held across a suspension ("array used as initializer").
RequestBody nodeRegistration(qint64 accessID, const QString &instanceID)
{
    return mirrorwire::object("accessID",
                              accessID,
                              "idempotencyKey",
                              mirrorwire::idempotencyKey(key("node"), accessID),
                              "instanceID",
                              instanceID,
                              "displayName",
                              NodeInstanceId::displayName(QHostInfo::localHostName()),
                              "platform",
                              mirrorwire::platform(),
                              "appVersion",
                              mirrorwire::appVersion(),
                              "status",
                              key("online"));
}

} // namespace

QJsonObject MirrorSyncService::pollNotice(qint64 workspaceID)
{
    return QJsonObject{{key("workspaceID"), workspaceID}, {key("eventType"), key("poll")}};
}

std::optional<qint64> MirrorSyncService::currentNodeID() const
{
    if (!m_accessID || !m_store || !m_store->isOpen() || m_store->workspaceID() != *m_accessID)
        return std::nullopt;
    const std::optional<QString> stored = m_store->meta(key("nodeID"));
    if (!stored)
        return std::nullopt;
    return mirrorwire::integer(QCborValue(*stored));
}

QCoro::Task<void> MirrorSyncService::registerNode(qint64 accessID, StorePtr store)
{
    QPointer self(this);
    const QCborMap reply = co_await call(
            endpoints::kNodesRegister,
            nodeRegistration(accessID, NodeInstanceId::readOrCreate(m_directory, m_accountId)));
    const std::optional<qint64> nodeID = mirrorwire::integer(reply.value(key("nodeID")));
    if (!nodeID || *nodeID < 1)
        throw AuthFailure(QStringLiteral("Orvane node kaydı geçersiz."));
    // A reply for a workspace that is no longer active, or for a replaced store, changes nothing.
    if (!self || m_disposed || m_accessID != accessID || m_store != store || !store->isOpen())
        co_return;

    const std::optional<QString> lastSeenAt = mirrorwire::text(reply.value(key("lastSeenAt")));
    const QString connectionState = mirrorwire::text(reply.value(key("connectionState")))
                                            .value_or(key("waiting_for_connection"));
    const bool canAccept = reply.value(key("canAcceptRemoteRun")).isTrue();
    store->transaction([&] {
        store->setMeta(key("nodeID"), QString::number(*nodeID));
        store->setMeta(key("nodeLastSeenAt"), lastSeenAt.value_or(QString()));
        store->setMeta(key("nodeConnectionState"), connectionState);
        store->setMeta(key("nodeCanAcceptRemoteRun"), canAccept ? key("true") : key("false"));
    });
    setPresence({*nodeID, connectionState, canAccept, lastSeenAt});
    diag(QStringLiteral("Orvane node registered: workspace=%1 node=%2").arg(accessID).arg(*nodeID));
}

void MirrorSyncService::startHeartbeat(qint64 accessID)
{
    if (m_heartbeatTimer.isActive())
        return;
    m_heartbeatAccessID = accessID;
    m_heartbeatTimer.start(m_timings.heartbeat);
}

void MirrorSyncService::heartbeat()
{
    if (m_accessID != m_heartbeatAccessID || !m_store)
        return;
    runDetached(registerNode(m_heartbeatAccessID, m_store),
                this,
                QStringLiteral("Orvane node heartbeat"));
    Q_EMIT jobWake(pollNotice(m_heartbeatAccessID));
}

QCoro::Task<qint64> MirrorSyncService::readyNode()
{
    QPointer self(this);
    const StorePtr store = co_await readyStore();
    const auto nodeID = self ? currentNodeID() : std::nullopt;
    if (!nodeID)
        throw StateError(kNodeNotReady);
    co_return *nodeID;
}

QCoro::Task<QJsonObject> MirrorSyncService::doCreateRun(qint64 conversationID,
                                                        QString modelProfileID,
                                                        QString prompt)
{
    if (!m_accessID)
        throw StateError(kNoWorkspace);
    const qint64 accessID = *m_accessID;
    const QCborMap reply = co_await call(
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
                               modelProfileID,
                               "prompt",
                               prompt,
                               "responseMode",
                               key("auto")));
    co_return reply.toJsonObject();
}

QCoro::Task<QJsonObject> MirrorSyncService::doUpdateRun(qint64 runID,
                                                        QString status,
                                                        std::optional<QString> resultSummary,
                                                        std::optional<QString> errorCode)
{
    if (!m_accessID)
        throw StateError(kNoWorkspace);
    const qint64 accessID = *m_accessID;
    const QString prefix = QStringLiteral("run-%1-%2").arg(runID).arg(status);
    const QCborMap reply = co_await call(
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

QCoro::Task<QJsonObject> MirrorSyncService::doRecordRunActivity(RunActivity activity)
{
    if (!m_accessID)
        throw StateError(kNoWorkspace);
    const qint64 accessID = *m_accessID;
    const QString prefix = QStringLiteral("activity-%1-%2-%3")
                                   .arg(activity.runID)
                                   .arg(activity.sequence)
                                   .arg(activity.status);
    const QCborMap reply = co_await call(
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

QCoro::Task<QJsonArray> MirrorSyncService::queuedJobs()
{
    QPointer self(this);
    co_await waitForInFlight();
    if (!self || !m_accessID || !m_store || !m_store->isOpen()
        || m_store->workspaceID() != *m_accessID
        || m_store->meta(key("freshness")) != key("synced")) {
        co_return QJsonArray();
    }
    const qint64 accessID = *m_accessID;
    const std::optional<qint64> nodeID = currentNodeID();

    QJsonArray jobs;
    qint64 afterID = 0;
    for (int pages = 1;; ++pages) {
        const QCborMap page = co_await call(
                endpoints::kJobs,
                mirrorwire::object(
                        "accessID", accessID, "afterID", afterID, "limit", kJobPageSize));
        // Jobs of a workspace that is no longer active are not this desktop's business now.
        if (!self || m_accessID != accessID)
            co_return QJsonArray();
        for (const QCborValue &item : page.value(key("items")).toArray()) {
            if (item.isMap() && MirrorJobFilter::eligible(item.toMap(), nodeID))
                jobs.append(item.toMap().toJsonObject());
        }
        if (!page.value(key("hasMore")).isTrue())
            break;
        const std::optional<qint64> next = mirrorwire::integer(page.value(key("nextAfterID")));
        if (!next || *next <= afterID) {
            diag(QStringLiteral("Orvane jobs paging stopped: workspace=%1 the cloud said hasMore "
                                "without a next id "
                                "past %2")
                         .arg(accessID)
                         .arg(afterID));
            break;
        }
        if (pages >= kMaxJobPages) {
            diag(QStringLiteral("Orvane jobs paging stopped: workspace=%1 after %2 pages")
                         .arg(accessID)
                         .arg(pages));
            break;
        }
        afterID = *next;
    }
    co_return jobs;
}

QCoro::Task<QJsonObject> MirrorSyncService::claimJob(qint64 conversationID, qint64 jobID)
{
    QPointer self(this);
    const qint64 nodeID = co_await readyNode();
    if (!self || !m_accessID)
        throw StateError(kNodeNotReady);
    const qint64 accessID = *m_accessID;
    const QString prefix = QStringLiteral("claim-%1").arg(jobID);
    const QCborMap reply = co_await call(
            endpoints::kJobsClaim,
            mirrorwire::object("accessID",
                               accessID,
                               "idempotencyKey",
                               mirrorwire::idempotencyKey(prefix, accessID),
                               "jobID",
                               jobID,
                               "nodeID",
                               nodeID,
                               "conversationID",
                               conversationID));
    co_return reply.toJsonObject();
}

QCoro::Task<QJsonObject> MirrorSyncService::doUpdateJob(qint64 jobID,
                                                        QString status,
                                                        std::optional<QString> resultSummary,
                                                        std::optional<QString> errorCode)
{
    QPointer self(this);
    const qint64 nodeID = co_await readyNode();
    if (!self || !m_accessID)
        throw StateError(kNodeNotReady);
    const qint64 accessID = *m_accessID;
    const QString prefix = QStringLiteral("job-%1-%2").arg(jobID).arg(status);
    const QCborMap reply = co_await call(
            endpoints::kJobsUpdate,
            mirrorwire::object("accessID",
                               accessID,
                               "idempotencyKey",
                               mirrorwire::idempotencyKey(prefix, accessID),
                               "jobID",
                               jobID,
                               "nodeID",
                               nodeID,
                               "status",
                               status,
                               "resultSummary",
                               json::textOrNull(resultSummary),
                               "errorCode",
                               json::textOrNull(errorCode)));
    co_return reply.toJsonObject();
}

QCoro::Task<QJsonArray> MirrorSyncService::doSaveModelProfiles(QJsonArray profiles)
{
    QPointer self(this);
    const StorePtr store = co_await readyStore();
    const std::optional<qint64> nodeID = self ? currentNodeID() : std::nullopt;
    if (!nodeID || !m_accessID)
        co_return QJsonArray();
    const qint64 accessID = *m_accessID;
    const QCborMap reply = co_await call(
            endpoints::kModelProfilesSave,
            mirrorwire::object("accessID",
                               accessID,
                               "idempotencyKey",
                               mirrorwire::idempotencyKey(key("model-profiles"), accessID),
                               "nodeID",
                               *nodeID,
                               "items",
                               profiles));
    QJsonArray saved;
    for (const QCborValue &item : reply.value(key("items")).toArray()) {
        if (item.isMap())
            saved.append(item.toMap().toJsonObject());
    }
    co_return saved;
}

} // namespace orvane
