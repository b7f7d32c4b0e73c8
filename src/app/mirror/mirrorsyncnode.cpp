/*
 * Registers this installation as the selected workspace's agent node and keeps that registration
 * going. registerNode posts a registration built from the access id and a per-account instance id.
 * Only if the generation, access id and store still match the reply does it write the node id and
 * presence into the store's meta and hand the presence to the host. startHeartbeat arms a timer
 * whose timeouts run heartbeat, which repeats the registration detached and wakes the job runner.
 * currentNodeID and readyNode read the stored id back, and saveModelProfiles sends profiles under
 * that id.
 */
#include "mirrorsyncnode.h"

#include "mirrorsynchost.h"
#include "mirrorwire.h"
#include "nodeinstanceid.h"

#include <core/async.h>
#include <core/diagnostics.h>
#include <core/failure.h>

#include <QCborArray>
#include <QHostInfo>

namespace orvane {
namespace {

// Message of the StateError that readyNode throws when no stored node id can be read after the
// store is ready.
const QString kNodeNotReady = QStringLiteral("Orvane desktop node hazır değil.");

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Built outside the coroutine (g++ 12: see README, Conventions).
RequestBody nodeRegistration(qint64 accessID, const QString &instanceID)
{
    // The status is always sent as online, and the display name is derived from the local host
    // name, so every heartbeat repeats the same registration body for one workspace and instance.
    return mirrorwire::object("accessID",
                              accessID,
                              "idempotencyKey",
                              mirrorwire::idempotencyKey(key("node"), accessID),
                              "instanceID",
                              instanceID,
                              "displayName",
                              NodeInstanceID::displayName(QHostInfo::localHostName()),
                              "platform",
                              mirrorwire::platform(),
                              "appVersion",
                              mirrorwire::appVersion(),
                              "status",
                              key("online"));
}

} // namespace

MirrorSyncNode::MirrorSyncNode(MirrorSyncState &state, MirrorSyncHost &host)
    : m_state(state)
    , m_host(host)
{
    // The timer is both the sender and the context object, so the connection lives exactly as long
    // as the member timer; each timeout runs one heartbeat.
    QObject::connect(
            &m_heartbeatTimer, &QTimer::timeout, &m_heartbeatTimer, [this] { heartbeat(); });
}

QJsonObject MirrorSyncNode::pollNotice(qint64 workspaceID)
{
    // For example, workspace 7 yields {workspaceID: 7, eventType: "poll"}; nothing else is
    // carried.
    return QJsonObject{{key("workspaceID"), workspaceID}, {key("eventType"), key("poll")}};
}

std::optional<qint64> MirrorSyncNode::currentNodeID() const
{
    // Reads the currently selected store rather than a given one, so the answer follows the
    // selection; no store or no stored id gives nullopt.
    const MirrorStorePtr store = m_state.selectedStore();
    if (!store)
        return std::nullopt;
    const std::optional<QString> stored = store->meta(key("nodeID"));
    if (!stored)
        return std::nullopt;
    // registerNode stores the id as decimal text; here it is wrapped in a CBOR value and handed to
    // mirrorwire::integer, whose result decides whether an id is returned.
    return mirrorwire::integer(QCborValue(*stored));
}

QCoro::Task<void> MirrorSyncNode::registerNode(qint64 accessID, MirrorStorePtr store)
{
    // Bound to the generation current at the call, so guard.alive below notices a selection change
    // while the request is in flight.
    const MirrorSyncGuard guard = m_state.guard(m_state.generation);
    const QCborMap reply = co_await m_state.call(
            endpoints::kNodesRegister,
            nodeRegistration(accessID,
                             NodeInstanceID::readOrCreate(m_state.directory, m_state.accountID)));
    const std::optional<qint64> nodeID = mirrorwire::integer(reply.value(key("nodeID")));
    // A missing id or one below 1 throws before the staleness check, so even a late reply with a
    // bad id fails the task.
    if (!nodeID || *nodeID < 1)
        throw AuthFailure(QStringLiteral("Orvane node kaydı geçersiz."));
    // A reply for a workspace that is no longer active, or for a replaced store, changes nothing.
    if (!guard.alive() || m_state.disposed || m_state.accessID != accessID || m_state.store != store
        || !store->isOpen())
        co_return;

    // An absent lastSeenAt is stored as empty text; an absent connection state defaults to
    // waiting_for_connection.
    const std::optional<QString> lastSeenAt = mirrorwire::text(reply.value(key("lastSeenAt")));
    const QString connectionState = mirrorwire::text(reply.value(key("connectionState")))
                                            .value_or(key("waiting_for_connection"));
    const bool canAccept = reply.value(key("canAcceptRemoteRun")).isTrue();
    // The four presence values are written inside one store transaction; canAccept is kept as the
    // text true or false.
    store->transaction([&] {
        store->setMeta(key("nodeID"), QString::number(*nodeID));
        store->setMeta(key("nodeLastSeenAt"), lastSeenAt.value_or(QString()));
        store->setMeta(key("nodeConnectionState"), connectionState);
        store->setMeta(key("nodeCanAcceptRemoteRun"), canAccept ? key("true") : key("false"));
    });
    m_host.setPresence({*nodeID, connectionState, canAccept, lastSeenAt});
    diag(QStringLiteral("Orvane node registered: workspace=%1 node=%2").arg(accessID).arg(*nodeID));
}

void MirrorSyncNode::startHeartbeat(qint64 accessID)
{
    // A running heartbeat is never restarted, so a later call with another access id keeps the
    // first one until stopHeartbeat is called.
    if (m_heartbeatTimer.isActive())
        return;
    m_heartbeatAccessID = accessID;
    m_heartbeatTimer.start(m_state.timings.heartbeat);
}

void MirrorSyncNode::heartbeat()
{
    // A tick for a workspace that is no longer selected, or with no store, does nothing but leaves
    // the timer running.
    if (m_state.accessID != m_heartbeatAccessID || !m_state.store)
        return;
    // The registration runs detached under the state's owner, so the poll notice below is sent at
    // once, whether or not the registration later succeeds.
    runDetached(registerNode(m_heartbeatAccessID, m_state.store),
                m_state.owner,
                QStringLiteral("Orvane node heartbeat"));
    m_host.wakeJobs(pollNotice(m_heartbeatAccessID));
}

QCoro::Task<qint64> MirrorSyncNode::readyNode()
{
    const MirrorSyncGuard guard = m_state.guard(m_state.generation);
    // The returned store is not used; the wait only orders the node id read after any sync in
    // flight.
    const MirrorStorePtr store = co_await m_host.readyStore();
    // A selection change during the wait counts as no node, so the call fails rather than return
    // another workspace's id.
    const auto nodeID = guard.alive() ? currentNodeID() : std::nullopt;
    if (!nodeID)
        throw StateError(kNodeNotReady);
    co_return *nodeID;
}

QCoro::Task<QJsonArray> MirrorSyncNode::saveModelProfiles(QJsonArray profiles)
{
    const MirrorSyncGuard guard = m_state.guard(m_state.generation);
    const MirrorStorePtr store = co_await m_host.readyStore();
    const std::optional<qint64> nodeID = guard.alive() ? currentNodeID() : std::nullopt;
    // Without a node or a selected workspace nothing is sent and an empty array comes back instead
    // of an error.
    if (!nodeID || !m_state.accessID)
        co_return QJsonArray();
    const qint64 accessID = *m_state.accessID;
    const QCborMap reply = co_await m_state.call(
            endpoints::kModelProfilesSave,
            mirrorwire::object("accessID",
                               accessID,
                               "idempotencyKey",
                               mirrorwire::idempotencyKey(key("model-profiles"), accessID),
                               "nodeID",
                               *nodeID,
                               "items",
                               profiles));
    // Only map items of the reply are kept, as JSON objects; a missing items field yields an empty
    // array.
    QJsonArray saved;
    for (const QCborValue &item : reply.value(key("items")).toArray()) {
        if (item.isMap())
            saved.append(item.toMap().toJsonObject());
    }
    co_return saved;
}

} // namespace orvane
