/*
 * An in-memory store of each workspace's desktop nodes, runs, activities, jobs, model profiles and
 * sync states, keyed by access id, together with a memory of replies keyed by user, path and
 * idempotency key. One counter, m_nextId, numbers records of every kind, so no two records share
 * an id, whatever their kind. Writers reach a workspace through operator[], which creates an empty
 * one on first use, while the const readers use constFind or value and never create one. repeated
 * and remember pair a digest of a request body with the reply given for it.
 */
#include "workrecords.h"

#include "devjson.h"

#include <QCryptographicHash>
#include <QDateTime>

namespace orvane::devcloud {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Accepts a CBOR integer or a numeric string, so 7 and "7" both give 7; any other type, or text
// that does not parse (such as 7.0 as a double, or "7a"), gives 0.
qint64 integer(const QCborValue &value)
{
    if (value.isInteger())
        return value.toInteger();
    if (value.isString())
        return value.toString().toLongLong();
    return 0;
}

} // namespace

// The idempotencyKey member is removed before hashing, so the digest covers only the request's
// content. The SHA-256 is taken over devjson::canonical of the copy.
QByteArray WorkRecords::digest(const QCborMap &body)
{
    QCborMap copy = body;
    copy.remove(key("idempotencyKey"));
    return QCryptographicHash::hash(devjson::canonical(copy), QCryptographicHash::Sha256);
}

// There are three outcomes. An unseen triple gives nullopt with *conflict false. A known triple
// whose body digest differs gives nullopt with *conflict true. A known triple with the same digest
// gives the stored reply. The conflict pointer is written on every path, so it must not be null.
std::optional<DevReply> WorkRecords::repeated(qint64 userId,
                                              const QString &path,
                                              const QString &idempotencyKey,
                                              const QCborMap &body,
                                              bool *conflict) const
{
    *conflict = false;
    // The lookup key is "userId path key" joined by single spaces, built the same way as in
    // remember.
    const auto found = m_remembered.constFind(QString::number(userId) + u' ' + path + u' '
                                              + idempotencyKey);
    if (found == m_remembered.constEnd())
        return std::nullopt;
    if (found->bodyDigest != digest(body)) {
        *conflict = true;
        return std::nullopt;
    }
    return found->reply;
}

void WorkRecords::remember(qint64 userId,
                           const QString &path,
                           const QString &idempotencyKey,
                           const QCborMap &body,
                           const DevReply &reply)
{
    // Inserting again under the same triple replaces the earlier digest and reply.
    m_remembered.insert(QString::number(userId) + u' ' + path + u' ' + idempotencyKey,
                        {digest(body), reply});
}

// Nodes are matched by instanceID within the workspace. The loop does not stop at the first match,
// so if several nodes carry the id, the last one in id order is updated. A node that is new gets
// the next id and a registration count of 0. Every call then copies the five client members, adds
// one to registrations and refreshes lastSeenAt. For example, a second registration of the same
// instanceID keeps its nodeID and reaches registrations 2.
QCborMap WorkRecords::registerNode(qint64 accessId, const QCborMap &body)
{
    Workspace &workspace = m_workspaces[accessId];
    const QString instanceID = body.value(key("instanceID")).toString();
    QCborMap *node = nullptr;
    for (auto &candidate : workspace.nodes) {
        if (candidate.value(key("instanceID")).toString() == instanceID)
            node = &candidate;
    }
    if (!node) {
        const qint64 id = m_nextId++;
        node = &workspace.nodes.insert(id, QCborMap{{key("nodeID"), id}, {key("registrations"), 0}})
                        .value();
    }
    for (const char *member : {"instanceID", "displayName", "platform", "appVersion", "status"})
        node->insert(key(member), body.value(key(member)));
    node->insert(key("registrations"), node->value(key("registrations")).toInteger() + 1);
    node->insert(key("lastSeenAt"), nowText());
    node->insert(key("connectionState"), key("connected"));
    node->insert(key("canAcceptRemoteRun"), true);
    return *node;
}

const QCborMap *WorkRecords::node(qint64 accessId, qint64 nodeID) const
{
    const auto workspace = m_workspaces.constFind(accessId);
    if (workspace == m_workspaces.constEnd())
        return nullptr;
    const auto node = workspace->nodes.constFind(nodeID);
    // This is a const lookup, so an unknown access id or nodeID gives null and creates nothing.
    return node == workspace->nodes.constEnd() ? nullptr : &node.value();
}

std::optional<QCborMap> WorkRecords::createRun(qint64 accessId, const QCborMap &body)
{
    // conversationID must be at least 1, either as an integer or as numeric text, and prompt must
    // be text. modelProfileID and responseMode are copied as given, and a missing one is stored as
    // an undefined value.
    if (integer(body.value(key("conversationID"))) < 1 || !body.value(key("prompt")).isString())
        return std::nullopt;
    const qint64 id = m_nextId++;
    QCborMap run{{key("id"), id},
                 {key("status"), key("queued")},
                 {key("conversationID"), body.value(key("conversationID"))},
                 {key("modelProfileID"), body.value(key("modelProfileID"))},
                 {key("prompt"), body.value(key("prompt"))},
                 {key("responseMode"), body.value(key("responseMode"))},
                 {key("createdAt"), nowText()}};
    m_workspaces[accessId].runs.insert(id, run);
    return run;
}

std::optional<QCborMap> WorkRecords::updateRun(qint64 accessId, const QCborMap &body)
{
    // operator[] creates the workspace if it is missing. The runID member goes through integer(),
    // so a missing or bad runID looks up run 0.
    auto &runs = m_workspaces[accessId].runs;
    const auto run = runs.find(integer(body.value(key("runID"))));
    if (run == runs.end() || !body.value(key("status")).isString())
        return std::nullopt;
    for (const char *member : {"status", "resultSummary", "errorCode"})
        run->insert(key(member), body.value(key(member)));
    run->insert(key("updatedAt"), nowText());
    return *run;
}

std::optional<QCborMap> WorkRecords::recordActivity(qint64 accessId, const QCborMap &body)
{
    Workspace &workspace = m_workspaces[accessId];
    // The run must exist and sequence must be at least 1. Sequence numbers are not checked against
    // earlier activities, so repeats are appended as further entries.
    if (!workspace.runs.contains(integer(body.value(key("runID"))))
        || integer(body.value(key("sequence"))) < 1)
        return std::nullopt;
    // The stored activity is the whole body, minus idempotencyKey and accessID, plus a fresh id.
    // Activities stay in arrival order.
    QCborMap activity = body;
    activity.remove(key("idempotencyKey"));
    activity.remove(key("accessID"));
    activity.insert(key("id"), m_nextId++);
    workspace.activities.append(activity);
    return activity;
}

QCborMap WorkRecords::addJob(qint64 accessId, QCborMap job)
{
    const qint64 id = m_nextId++;
    job.insert(key("id"), id);
    // status and responseMode get their defaults, queued and auto, only when the caller left them
    // out; values the caller gave are kept.
    if (!job.contains(key("status")))
        job.insert(key("status"), key("queued"));
    if (!job.contains(key("responseMode")))
        job.insert(key("responseMode"), key("auto"));
    m_workspaces[accessId].jobs.insert(id, job);
    return job;
}

QCborMap WorkRecords::jobsPage(qint64 accessId, qint64 afterID, int limit) const
{
    const auto &jobs = m_workspaces.value(accessId).jobs;
    QCborArray items;
    // The page holds ids strictly greater than afterID, in ascending order because the QMap is
    // ordered. For example, with jobs 3, 5 and 8, afterID 3 and limit 1, the page is [5] with
    // hasMore true and nextAfterID 5.
    auto it = jobs.upperBound(afterID);
    for (; it != jobs.constEnd() && items.size() < limit; ++it)
        items.append(it.value());
    // When brokenJobPaging is set for the workspace, hasMore is always true and nextAfterID is
    // left out, even on an empty page.
    if (brokenJobPaging.value(accessId))
        return QCborMap{{key("items"), items}, {key("hasMore"), true}};
    QCborMap page{{key("items"), items}, {key("hasMore"), it != jobs.constEnd()}};
    // nextAfterID is present only when the page has items; an empty page carries hasMore false and
    // no cursor.
    if (!items.isEmpty())
        page.insert(key("nextAfterID"), items.last().toMap().value(key("id")));
    return page;
}

QCborMap *WorkRecords::job(qint64 accessId, qint64 jobID)
{
    auto &jobs = m_workspaces[accessId].jobs;
    const auto found = jobs.find(jobID);
    return found == jobs.end() ? nullptr : &found.value();
}

QCborArray WorkRecords::saveModelProfiles(qint64 accessId, qint64 nodeID, const QCborArray &items)
{
    // Each saved item gets a fresh id, so saving the same profiles again adds new entries and
    // replaces none. An item that is not a map becomes an empty map before nodeID, savedAt and id
    // are added.
    auto &profiles = m_workspaces[accessId].modelProfiles;
    QCborArray saved;
    for (const QCborValue &item : items) {
        QCborMap profile = item.toMap();
        profile.insert(key("nodeID"), nodeID);
        profile.insert(key("savedAt"), nowText());
        const qint64 id = m_nextId++;
        profile.insert(key("id"), id);
        profiles.insert(id, profile);
        saved.append(profile);
    }
    return saved;
}

void WorkRecords::recordSyncState(qint64 accessId, const QCborMap &body)
{
    // Sync states are appended in arrival order with a receivedAt stamp, and duplicates are kept.
    QCborMap state = body;
    state.remove(key("idempotencyKey"));
    state.insert(key("receivedAt"), nowText());
    m_workspaces[accessId].syncStates.append(state);
}

QCborMap WorkRecords::describe(qint64 accessId) const
{
    // This works on a copy of the workspace. An unknown access id yields six empty lists, and the
    // map-backed lists come out in id order.
    const Workspace workspace = m_workspaces.value(accessId);
    auto list = [](const QMap<qint64, QCborMap> &map) {
        QCborArray out;
        for (const QCborMap &item : map)
            out.append(item);
        return out;
    };
    return QCborMap{{key("nodes"), list(workspace.nodes)},
                    {key("runs"), list(workspace.runs)},
                    {key("activities"), workspace.activities},
                    {key("jobs"), list(workspace.jobs)},
                    {key("modelProfiles"), list(workspace.modelProfiles)},
                    {key("syncStates"), workspace.syncStates}};
}

} // namespace orvane::devcloud
