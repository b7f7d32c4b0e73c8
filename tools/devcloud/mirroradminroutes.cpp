// Admin routes of the mirror (loopback peers only, like every admin route): fill a workspace
// with generated rows, change, delete and announce rows, change the schema, turn the feed's
// knobs, queue jobs and read back what clients recorded.
#include "devcloudserver.h"
#include "devjson.h"
#include "mirrorrequest.h"
#include "routes.h"

#include <QCborArray>
#include <QUrlQuery>

namespace orvane::devcloud {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Joins kAdminPrefix with the route's own tail, such as "mirror/seed".
QString adminPath(const char *rest)
{
    return QLatin1String(DevCloudServer::kAdminPrefix) + QLatin1String(rest);
}

// The admin call's fields (a GET's query or a POST's exact body) and its workspace.
struct AdminCall
{
    QCborMap fields;
    qint64 accessId = 0;

    // Reuses WorkspaceCall's integer parsing by copying the fields into one, so admin fields are
    // read by the same rules as the workspace routes' fields.
    std::optional<qint64> integer(const char *name) const
    {
        WorkspaceCall call;
        call.fields = fields;
        return call.integer(name);
    }
};

// A GET's query pairs become text fields, and any other method needs a JSON object body. In both
// cases accessID must be an integer of at least 1. A missing accessID or accessID 0 returns the
// invalidRequest reply instead of an AdminCall.
std::variant<AdminCall, DevReply> adminCall(const DevRequest &request)
{
    AdminCall call;
    if (request.method == QLatin1String("GET")) {
        for (const auto &[name, value] : request.query)
            call.fields.insert(name, value);
    } else {
        const auto body = devjson::readObject(request.body);
        if (!body)
            return invalidRequest(QStringLiteral("JSON body expected."));
        call.fields = *body;
    }
    const auto accessId = call.integer("accessID");
    if (!accessId || *accessId < 1)
        return invalidRequest(QStringLiteral("accessID expected."));
    call.accessId = *accessId;
    return call;
}

using AdminHandler = DevReply (*)(DevCloudServer &, const AdminCall &);

// rows defaults to 0 and the generator seed defaults to the accessID, so reseeding a workspace
// without a seed reuses the same seed value.
DevReply seed(DevCloudServer &server, const AdminCall &call)
{
    MirrorWorkspace &workspace = server.mirror().workspace(call.accessId);
    workspace.generate(call.integer("rows").value_or(0),
                       quint32(call.integer("seed").value_or(call.accessId)));
    return devjson::ok(QCborMap{{key("rows"), workspace.rowCount()},
                                {key("lastEventID"), workspace.lastEventID()}});
}

DevReply upsertRow(DevCloudServer &server, const AdminCall &call)
{
    const QCborValue data = call.fields.value(key("data"));
    if (!data.isMap())
        return invalidRequest(QStringLiteral("data object expected."));
    // A missing sourceID passes an empty optional to upsert. An empty result is answered as an
    // unknown entityType.
    const auto eventID = server.mirror()
                                 .workspace(call.accessId)
                                 .upsert(call.fields.value(key("entityType")).toString(),
                                         call.integer("sourceID"),
                                         data.toMap());
    if (!eventID)
        return invalidRequest(QStringLiteral("unknown entityType."));
    // The reply's sourceID and sourceVersion come from the workspace's newest event, which is
    // taken to be the one the upsert just added.
    const MirrorEvent &event = server.mirror().workspace(call.accessId).events().constLast();
    return devjson::ok(QCborMap{{key("eventID"), *eventID},
                                {key("sourceID"), event.entityID},
                                {key("sourceVersion"), event.entityVersion}});
}

// A missing sourceID becomes 0. An empty result from remove answers 404 row_not_found rather than
// invalidRequest.
DevReply deleteRow(DevCloudServer &server, const AdminCall &call)
{
    const auto eventID = server.mirror()
                                 .workspace(call.accessId)
                                 .remove(call.fields.value(key("entityType")).toString(),
                                         call.integer("sourceID").value_or(0));
    if (!eventID)
        return DevReply::failure(404, key("row_not_found"), QStringLiteral("No such row."));
    return devjson::ok(QCborMap{{key("eventID"), *eventID}});
}

// entityID and entityVersion default to 1, and the entityType is passed on without a check here.
DevReply addEvent(DevCloudServer &server, const AdminCall &call)
{
    const qint64 eventID = server.mirror()
                                   .workspace(call.accessId)
                                   .addEvent(call.fields.value(key("entityType")).toString(),
                                             call.integer("entityID").value_or(1),
                                             call.integer("entityVersion").value_or(1));
    return devjson::ok(QCborMap{{key("eventID"), eventID}});
}

// count and seed both default to 1, unlike the seed route, whose seed defaults to the accessID.
DevReply mutate(DevCloudServer &server, const AdminCall &call)
{
    const qint64 last = server.mirror()
                                .workspace(call.accessId)
                                .mutate(call.integer("count").value_or(1),
                                        quint32(call.integer("seed").value_or(1)));
    return devjson::ok(QCborMap{{key("lastEventID"), last}});
}

DevReply changeSchema(DevCloudServer &server, const AdminCall &call)
{
    MirrorWorkspace &workspace = server.mirror().workspace(call.accessId);
    std::optional<MirrorColumnDef> column;
    QString table;
    // Without an addColumn map, column stays empty and table stays empty text, and changeSchema is
    // still called. An added column defaults to TEXT affinity and identity encoding.
    if (const QCborValue add = call.fields.value(key("addColumn")); add.isMap()) {
        const QCborMap spec = add.toMap();
        table = spec.value(key("table")).toString();
        column = MirrorColumnDef{spec.value(key("name")).toString(),
                                 spec.value(key("affinity")).toString(key("TEXT")),
                                 spec.value(key("sourcePath")).toString(),
                                 spec.value(key("encoding")).toString(key("identity")),
                                 true,
                                 false};
    }
    // A false result from changeSchema is reported as an invalid request.
    if (!workspace.changeSchema(column, table))
        return invalidRequest(QStringLiteral("cannot add that column."));
    return devjson::ok(QCborMap{
            {key("revision"), workspace.schema().revision},
            {key("schemaVersion"), workspace.schema().schemaVersion()},
            {key("schemaHash"), workspace.schema().descriptor().value(key("schemaHash"))}});
}

// Only members present with a usable value change anything; the workspace keeps the rest of its
// settings, so one call can turn a single knob.
DevReply settings(DevCloudServer &server, const AdminCall &call)
{
    MirrorWorkspace &workspace = server.mirror().workspace(call.accessId);
    const QCborMap &f = call.fields;
    if (const QCborValue policy = f.value(key("policy")); policy.isMap()) {
        const QCborMap p = policy.toMap();
        // Each policy flag changes only when given as a boolean. For example, {"policy":
        // {"realtimeEnabled": false}} leaves the other three flags as they were.
        auto flag = [&p](const char *name, bool current) {
            const QCborValue value = p.value(key(name));
            return value.isBool() ? value.toBool() : current;
        };
        workspace.policy.enabled = flag("enabled", workspace.policy.enabled);
        workspace.policy.localMirrorEnabled = flag("localMirrorEnabled",
                                                   workspace.policy.localMirrorEnabled);
        workspace.policy.realtimeEnabled = flag("realtimeEnabled",
                                                workspace.policy.realtimeEnabled);
        workspace.policy.remoteJobsEnabled = flag("remoteJobsEnabled",
                                                  workspace.policy.remoteJobsEnabled);
    }
    if (const auto n = call.integer("snapshotBuildingAnswers"))
        workspace.snapshotBuildingAnswers = int(*n);
    if (const auto n = call.integer("snapshotStrategyAnswers"))
        workspace.snapshotStrategyAnswers = int(*n);
    // Presence decides here, not type. Sending the key sets the override to whatever integer()
    // returns, including an empty result.
    if (f.contains(key("replayHighWaterEventID")))
        workspace.highWaterOverride = call.integer("replayHighWaterEventID");
    if (const auto n = call.integer("eventsPageLimit"))
        workspace.eventsPageLimit = int(*n);
    if (const auto n = call.integer("chunkPageLimit"))
        workspace.chunkPageLimit = int(*n);
    // The list is replaced whole. A non-array value leaves it empty, because toArray then gives an
    // empty array.
    if (f.contains(key("manifestExtraEntityTypes"))) {
        workspace.manifestExtraEntityTypes.clear();
        for (const QCborValue &name : f.value(key("manifestExtraEntityTypes")).toArray())
            workspace.manifestExtraEntityTypes.append(name.toString());
    }
    if (f.contains(key("manifestWorkspaceID")))
        workspace.manifestWorkspaceID = call.integer("manifestWorkspaceID");
    // This flag is stored per accessID in the records, not on the workspace.
    if (f.value(key("jobsPagingBroken")).isBool())
        server.mirror().records().brokenJobPaging.insert(call.accessId,
                                                         f.value(key("jobsPagingBroken")).toBool());
    // The reply reports highWaterMark() rather than the override field itself.
    return devjson::ok(QCborMap{{key("policy"), workspace.policy.toCbor()},
                                {key("snapshotBuildingAnswers"), workspace.snapshotBuildingAnswers},
                                {key("snapshotStrategyAnswers"), workspace.snapshotStrategyAnswers},
                                {key("replayHighWaterEventID"), workspace.highWaterMark()},
                                {key("eventsPageLimit"), workspace.eventsPageLimit},
                                {key("chunkPageLimit"), workspace.chunkPageLimit}});
}

// Every row the cloud holds, as the records it serves: tests compare the client's store to it.
DevReply rows(DevCloudServer &server, const AdminCall &call)
{
    const MirrorWorkspace &workspace = server.mirror().workspace(call.accessId);
    // Builds the JSON by hand, pasting each row's stored text unchanged. Tables follow the
    // schema's order, and a table without rows gives [], as in {"customers":[...],"orders":[]}.
    QByteArray tables = "{";
    bool firstTable = true;
    for (const QString &table : workspace.schema().tableNames()) {
        // A comma goes before every table except the first, and likewise between rows.
        tables += (firstTable ? "" : ",") + devjson::compact(table) + ":[";
        firstTable = false;
        bool first = true;
        for (const MirrorRow &row : workspace.rows().value(table)) {
            if (!first)
                tables += ',';
            first = false;
            tables += row.text;
        }
        tables += ']';
    }
    tables += '}';
    return devjson::okText("{\"tables\":" + tables + ",\"lastEventID\":"
                           + QByteArray::number(workspace.lastEventID()) + ",\"schemaVersion\":"
                           + devjson::compact(workspace.schema().schemaVersion()) + '}');
}

DevReply addJob(DevCloudServer &server, const AdminCall &call)
{
    // A missing or non-map job becomes an empty map.
    QCborMap job = call.fields.value(key("job")).toMap();
    return devjson::ok(QCborMap{
            {key("item"), server.mirror().records().addJob(call.accessId, std::move(job))}});
}

DevReply records(DevCloudServer &server, const AdminCall &call)
{
    return devjson::ok(server.mirror().records().describe(call.accessId));
}

} // namespace

// Each route wraps its handler: adminCall parses the fields and checks accessID, and a refusal is
// returned before the handler runs. Both lambdas hold server by reference, so it must outlive the
// routes.
void registerMirrorAdminRoutes(DevCloudServer &server)
{
    const auto add = [&server](const char *method, const char *path, AdminHandler handler) {
        server.route(QString::fromLatin1(method),
                     adminPath(path),
                     [&server, handler](const DevRequest &request) {
                         auto call = adminCall(request);
                         if (auto *refusal = std::get_if<DevReply>(&call))
                             return *refusal;
                         return handler(server, std::get<AdminCall>(call));
                     });
    };
    add("POST", "mirror/seed", seed);
    add("POST", "mirror/rows/upsert", upsertRow);
    add("POST", "mirror/rows/delete", deleteRow);
    add("POST", "mirror/events/add", addEvent);
    add("POST", "mirror/mutate", mutate);
    add("POST", "mirror/schema", changeSchema);
    add("POST", "mirror/settings", settings);
    add("GET", "mirror/rows", rows);
    add("POST", "jobs/add", addJob);
    add("GET", "records", records);
}

} // namespace orvane::devcloud
