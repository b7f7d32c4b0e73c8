/*
 * Lists, claims and updates the selected workspace's remote jobs for the desktop runner. Each call
 * takes a guard on the generation current at its start and checks it after its awaits: queued then
 * returns an empty list, while claim and update throw. queued pages through the jobs endpoint and
 * keeps only the items that MirrorJobFilter admits for this node. claim and update first wait for
 * the node to be ready, then send a work record whose key text is built from the job id.
 */
#include "mirrorsyncjobs.h"

#include "mirrorjobfilter.h"
#include "mirrorsynchost.h"
#include "mirrorsyncnode.h"
#include "mirrorwire.h"

#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/json.h>

#include <QCborArray>

namespace orvane {
namespace {

// More queued jobs than this are not listed in one go; the runner takes one job at a time.
constexpr int kMaxJobPages = 50;
// Sent as the limit, so with 50 pages at most 5000 items are read per call.
constexpr int kJobPageSize = 100;

const QString kNodeNotReady = QStringLiteral("Orvane desktop node hazır değil.");

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

} // namespace

MirrorSyncJobs::MirrorSyncJobs(MirrorSyncState &state, MirrorSyncHost &host, MirrorSyncNode &node)
    : m_state(state)
    , m_host(host)
    , m_node(node)
{}

QCoro::Task<QJsonArray> MirrorSyncJobs::queued()
{
    // Waiting for the sync in flight first means the freshness check below reads the state that
    // sync left behind.
    const MirrorSyncGuard guard = m_state.guard(m_state.generation);
    co_await m_host.waitForInFlight();
    if (!guard.alive())
        co_return QJsonArray();
    const MirrorStorePtr store = m_state.selectedStore();
    // No store, or a store not marked "synced", gives an empty list rather than an error.
    if (!store || store->meta(key("freshness")) != key("synced"))
        co_return QJsonArray();
    const qint64 accessID = *m_state.accessID;
    const std::optional<qint64> nodeID = m_node.currentNodeID();

    QJsonArray jobs;
    // Starts at 0 and moves to each page's nextAfterID.
    qint64 afterID = 0;
    for (int pages = 1;; ++pages) {
        const QCborMap page = co_await m_state.call(
                endpoints::kJobs,
                mirrorwire::object(
                        "accessID", accessID, "afterID", afterID, "limit", kJobPageSize));
        // Jobs of a workspace that is no longer active are not this desktop's business now.
        if (!guard.alive() || m_state.accessID != accessID)
            co_return QJsonArray();
        for (const QCborValue &item : page.value(key("items")).toArray()) {
            // Non-object items and items the filter rejects for this node id (which may be absent)
            // are dropped.
            if (item.isMap() && MirrorJobFilter::eligible(item.toMap(), nodeID))
                jobs.append(item.toMap().toJsonObject());
        }
        if (!page.value(key("hasMore")).isTrue())
            break;
        const std::optional<qint64> next = mirrorwire::integer(page.value(key("nextAfterID")));
        // A next id that does not grow would fetch the same page again: with afterID 40 and
        // nextAfterID 40, paging stops here and keeps the jobs gathered so far.
        if (!next || *next <= afterID) {
            diag(QStringLiteral("Orvane jobs paging stopped: workspace=%1 the cloud said hasMore "
                                "without a next id "
                                "past %2")
                         .arg(accessID)
                         .arg(afterID));
            break;
        }
        // pages counts the pages already fetched, so the fiftieth page is the last one read.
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

QCoro::Task<QJsonObject> MirrorSyncJobs::claim(qint64 conversationID, qint64 jobID)
{
    const MirrorSyncGuard guard = m_state.guard(m_state.generation);
    const qint64 nodeID = co_await m_node.readyNode();
    // Checked after the node wait, because the selection or the workspace may have changed
    // meanwhile.
    if (!guard.alive() || !m_state.accessID)
        throw StateError(kNodeNotReady);
    // The same job always gets the same key text, e.g. "claim-17".
    co_return co_await m_state.writeWorkRecord(
            endpoints::kJobsClaim,
            *m_state.accessID,
            QStringLiteral("claim-%1").arg(jobID),
            mirrorwire::object("jobID", jobID, "nodeID", nodeID, "conversationID", conversationID));
}

QCoro::Task<QJsonObject> MirrorSyncJobs::update(qint64 jobID,
                                                QString status,
                                                std::optional<QString> resultSummary,
                                                std::optional<QString> errorCode)
{
    const MirrorSyncGuard guard = m_state.guard(m_state.generation);
    const qint64 nodeID = co_await m_node.readyNode();
    if (!guard.alive() || !m_state.accessID)
        throw StateError(kNodeNotReady);
    // The status is part of the key: "job-17-running" repeats for the same status, and a new
    // status gets a new key.
    co_return co_await m_state.writeWorkRecord(endpoints::kJobsUpdate,
                                               *m_state.accessID,
                                               QStringLiteral("job-%1-%2").arg(jobID).arg(status),
                                               mirrorwire::object("jobID",
                                                                  jobID,
                                                                  "nodeID",
                                                                  nodeID,
                                                                  "status",
                                                                  status,
                                                                  "resultSummary",
                                                                  json::textOrNull(resultSummary),
                                                                  "errorCode",
                                                                  json::textOrNull(errorCode)));
}

} // namespace orvane
