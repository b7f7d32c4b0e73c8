// The cloud's records of agent work: desktop nodes, runs and their activities, remote jobs and
// the nodes' model profiles. Every write is idempotent by its key.
#include "devcloudserver.h"
#include "devjson.h"
#include "mirrorrequest.h"
#include "routes.h"

#include <QCborArray>

namespace orvane::devcloud {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

QString apiPath(const char *rest)
{
    // Every route in this file lives under "/api/desktop/ai-agent/", and the full path also
    // identifies the route to idempotent.
    return QStringLiteral("/api/desktop/ai-agent/") + QLatin1String(rest);
}

bool knownPlatform(const QString &platform)
{
    // The comparison is exact and case-sensitive, so "Linux" or "windows" are refused.
    return platform == QLatin1String("macos") || platform == QLatin1String("linux");
}

// Wraps a record as {"item": record}, the shape of every single-record reply here.
DevReply item(const QCborMap &value)
{
    return devjson::ok(QCborMap{{key("item"), value}});
}

DevReply registerNode(DevCloudServer &server, const WorkspaceCall &call, const QString &path)
{
    // The checks and the write run inside the closure handed to idempotent, together with the
    // route's path and the call. Registering the same instanceID again updates that node rather
    // than adding one.
    return idempotent(server.mirror().records(), call, path, [&] {
        if (call.text("instanceID").trimmed().isEmpty()
            || call.text("displayName").trimmed().isEmpty())
            return validationFailed(QStringLiteral("instanceID ve displayName bekleniyor."));
        if (!knownPlatform(call.text("platform")))
            return validationFailed(QStringLiteral("platform macos veya linux olmalı."));
        // status must be exactly "online", and any other value, including an empty one, is
        // refused.
        if (call.text("appVersion").isEmpty() || call.text("status") != QLatin1String("online"))
            return validationFailed(QStringLiteral("appVersion ve status bekleniyor."));
        // The reply shows only four members of the node record, not the whole stored map.
        const QCborMap node = server.mirror().records().registerNode(call.accessId, call.fields);
        return devjson::ok(
                QCborMap{{key("nodeID"), node.value(key("nodeID"))},
                         {key("lastSeenAt"), node.value(key("lastSeenAt"))},
                         {key("connectionState"), node.value(key("connectionState"))},
                         {key("canAcceptRemoteRun"), node.value(key("canAcceptRemoteRun"))}});
    });
}

DevReply saveModelProfiles(DevCloudServer &server, const WorkspaceCall &call, const QString &path)
{
    return idempotent(server.mirror().records(), call, path, [&] {
        // A missing nodeID becomes 0 and is looked up like any other id.
        const qint64 nodeID = call.integer("nodeID").value_or(0);
        if (!server.mirror().records().node(call.accessId, nodeID))
            return DevReply::failure(
                    404, key("node_not_found"), QStringLiteral("Masaüstü düğümü bulunamadı."));
        const QCborValue items = call.fields.value(key("items"));
        // A missing items member, or one that is not an array, is refused before anything is
        // saved.
        if (!items.isArray())
            return validationFailed(QStringLiteral("items listesi bekleniyor."));
        return devjson::ok(QCborMap{{key("items"),
                                     server.mirror().records().saveModelProfiles(
                                             call.accessId, nodeID, items.toArray())}});
    });
}

DevReply createRun(DevCloudServer &server, const WorkspaceCall &call, const QString &path)
{
    return idempotent(server.mirror().records(), call, path, [&] {
        const auto run = server.mirror().records().createRun(call.accessId, call.fields);
        // A null run means conversationID was below 1 or prompt was not text.
        return run ? item(*run)
                   : validationFailed(QStringLiteral("conversationID ve prompt bekleniyor."));
    });
}

DevReply updateRun(DevCloudServer &server, const WorkspaceCall &call, const QString &path)
{
    return idempotent(server.mirror().records(), call, path, [&] {
        const auto run = server.mirror().records().updateRun(call.accessId, call.fields);
        // A null run covers both an unknown runID and a status that is not text, and both come
        // back as 404 run_not_found.
        return run ? item(*run)
                   : DevReply::failure(
                           404, key("run_not_found"), QStringLiteral("Çalışma kaydı bulunamadı."));
    });
}

DevReply recordActivity(DevCloudServer &server, const WorkspaceCall &call, const QString &path)
{
    return idempotent(server.mirror().records(), call, path, [&] {
        const auto activity = server.mirror().records().recordActivity(call.accessId, call.fields);
        // A null activity covers both an unknown run and a sequence below 1, and both are reported
        // as 404 run_not_found.
        return activity ? item(*activity)
                        : DevReply::failure(404,
                                            key("run_not_found"),
                                            QStringLiteral("Çalışma kaydı bulunamadı."));
    });
}

// This read is not wrapped in idempotent. afterID defaults to 0, and limit defaults to 100 and is
// clamped to 1..100, so 0 becomes 1 and 500 becomes 100.
DevReply jobs(DevCloudServer &server, const WorkspaceCall &call, const QString &)
{
    const qint64 afterID = call.integer("afterID").value_or(0);
    const int limit = int(std::clamp<qint64>(call.integer("limit").value_or(100), 1, 100));
    return devjson::ok(server.mirror().records().jobsPage(call.accessId, afterID, limit));
}

// A job addressed to the workspace and, when it names a node, to the caller's node.
std::variant<QCborMap *, DevReply> ownJob(DevCloudServer &server, const WorkspaceCall &call)
{
    WorkRecords &records = server.mirror().records();
    const qint64 nodeID = call.integer("nodeID").value_or(0);
    // The checks run in order: the caller's node must exist (404), the job must exist (404), and
    // then any integer nodeID already on the job must be the caller's (409). A job without one may
    // be taken by any node of the workspace.
    if (!records.node(call.accessId, nodeID))
        return DevReply::failure(
                404, key("node_not_found"), QStringLiteral("Masaüstü düğümü bulunamadı."));
    QCborMap *job = records.job(call.accessId, call.integer("jobID").value_or(0));
    if (!job)
        return DevReply::failure(404, key("job_not_found"), QStringLiteral("İş bulunamadı."));
    const QCborValue target = job->value(key("nodeID"));
    if (target.isInteger() && target.toInteger() != nodeID)
        return DevReply::failure(
                409, key("job_other_node"), QStringLiteral("İş başka bir masaüstüne atanmış."));
    // The pointer refers to the stored job, so callers that insert into it change the record
    // itself.
    return job;
}

DevReply claimJob(DevCloudServer &server, const WorkspaceCall &call, const QString &path)
{
    return idempotent(server.mirror().records(), call, path, [&] {
        auto found = ownJob(server, call);
        if (auto *refusal = std::get_if<DevReply>(&found))
            return *refusal;
        QCborMap *job = std::get<QCborMap *>(found);
        // Only a queued job can be claimed. A second claim under a new idempotency key gets 409
        // job_already_claimed.
        if (job->value(key("status")).toString() != QLatin1String("queued"))
            return DevReply::failure(
                    409, key("job_already_claimed"), QStringLiteral("İş başka bir yerde alındı."));
        job->insert(key("status"), key("claimed"));
        job->insert(key("nodeID"), call.integer("nodeID").value_or(0));
        // conversationID is written only when positive, so a missing or zero value keeps whatever
        // the job already had.
        if (call.integer("conversationID").value_or(0) > 0)
            job->insert(key("conversationID"), call.integer("conversationID").value_or(0));
        return item(*job);
    });
}

DevReply updateJob(DevCloudServer &server, const WorkspaceCall &call, const QString &path)
{
    return idempotent(server.mirror().records(), call, path, [&] {
        auto found = ownJob(server, call);
        if (auto *refusal = std::get_if<DevReply>(&found))
            return *refusal;
        QCborMap *job = std::get<QCborMap *>(found);
        // Any non-empty status is accepted, with no check against the job's current status.
        if (call.text("status").isEmpty())
            return validationFailed(QStringLiteral("status bekleniyor."));
        for (const char *member : {"status", "resultSummary", "errorCode"})
            job->insert(key(member), call.fields.value(key(member)));
        return item(*job);
    });
}

} // namespace

void registerWorkRecordRoutes(DevCloudServer &server)
{
    using Handler = DevReply (*)(DevCloudServer &, const WorkspaceCall &, const QString &);
    const auto add = [&server](const char *method, const char *path, Handler handler) {
        const QString fullPath = apiPath(path);
        server.route(QString::fromLatin1(method),
                     fullPath,
                     [&server, handler, fullPath](const DevRequest &request) {
                         // If workspaceCall refuses the request, its reply is returned before any
                         // handler runs.
                         auto call = workspaceCall(server.state(), request);
                         if (auto *refusal = std::get_if<DevReply>(&call))
                             return *refusal;
                         // The full path is passed to each handler, which hands it to idempotent
                         // along with the call.
                         return handler(server, std::get<WorkspaceCall>(call), fullPath);
                     });
    };
    add("POST", "nodes/register", registerNode);
    add("POST", "nodes/model-profiles/save", saveModelProfiles);
    add("POST", "runs/create", createRun);
    add("POST", "runs/update", updateRun);
    add("POST", "runs/activity/record", recordActivity);
    add("GET", "jobs", jobs);
    add("POST", "jobs/claim", claimJob);
    add("POST", "jobs/update", updateJob);
}

} // namespace orvane::devcloud
