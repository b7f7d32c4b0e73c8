// The workspace mirror: manifest, capability catalogue, snapshots, the change feed, single
// records and the client's sync-state reports.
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

// Every mirror route lives under this prefix. The same full path also serves as the idempotency
// path for sync-state reports.
QString apiPath(const char *rest)
{
    return QStringLiteral("/api/desktop/ai-agent/") + QLatin1String(rest);
}

// An absent or non-numeric limit asks for kMaxPage, and the result is clamped to 1..min(cap,
// kMaxPage). For example, with a cap of 50 and a kMaxPage of 500, a limit of 0 gives 1 and a limit
// of 900 gives 50.
int pageLimit(const WorkspaceCall &call, int cap)
{
    const qint64 asked = call.integer("limit").value_or(MirrorWorkspace::kMaxPage);
    return int(std::clamp<qint64>(asked, 1, std::min(cap, MirrorWorkspace::kMaxPage)));
}

// A 409 telling the client that its snapshot was cut for an older schema revision, so it must
// fetch the manifest again.
DevReply schemaChanged()
{
    return DevReply::failure(
            409,
            key("ai_agent_snapshot_schema_changed"),
            QStringLiteral("Çalışma alanının veri şeması değişti; güncel bildirimi yeniden alın."));
}

// Runs `handler` with the call, or answers the refusal.
template<typename Handler>
DevReply withCall(DevCloudServer &server, const DevRequest &request, Handler handler)
{
    // Authentication, body parsing and the workspace ownership check all happen before the handler
    // sees the call.
    auto call = workspaceCall(server.state(), request);
    if (auto *refusal = std::get_if<DevReply>(&call))
        return *refusal;
    return handler(std::get<WorkspaceCall>(call));
}

DevReply manifest(DevCloudServer &server, const WorkspaceCall &call)
{
    // workspace() creates the workspace on first use, so any owned accessID gets a manifest even
    // without seeded rows.
    const MirrorWorkspace &workspace = server.mirror().workspace(call.accessId);
    return devjson::ok(workspace.manifest());
}

DevReply capabilities(DevCloudServer &server, const WorkspaceCall &call)
{
    return devjson::ok(server.mirror().workspace(call.accessId).capabilities());
}

DevReply startSnapshot(DevCloudServer &server, const WorkspaceCall &call)
{
    // A repeated key finds its snapshot as it stands now (still building, or ready), unless the
    // schema changed since it was cut.
    const QString idempotencyKey = call.text("idempotencyKey");
    // The key is checked here rather than through idempotent(), because the workspace maps keys to
    // snapshots itself. A repeat therefore gets the snapshot's current state, not a stored reply.
    if (idempotencyKey.trimmed().isEmpty())
        return validationFailed(QStringLiteral("idempotencyKey bekleniyor."));
    MirrorSnapshot &snapshot
            = server.mirror().workspace(call.accessId).startSnapshot(idempotencyKey);
    return devjson::ok(QCborMap{{key("snapshot"), snapshot.toCbor()}});
}

// The snapshot named by the call, or the refusal (unknown, or cut for an older schema).
std::variant<MirrorSnapshot *, DevReply> namedSnapshot(MirrorWorkspace &workspace,
                                                       const WorkspaceCall &call)
{
    MirrorSnapshot *snapshot = workspace.snapshot(call.text("snapshotID"));
    if (!snapshot)
        return DevReply::failure(
                404, key("snapshot_not_found"), QStringLiteral("Snapshot bulunamadı."));
    // A snapshot can still be found after the schema revision moves on, but it is refused, so a
    // client never reads rows cut for an older revision.
    if (snapshot->revision != workspace.schema().revision)
        return schemaChanged();
    return snapshot;
}

DevReply snapshotStatus(DevCloudServer &server, const WorkspaceCall &call)
{
    auto found = namedSnapshot(server.mirror().workspace(call.accessId), call);
    if (auto *refusal = std::get_if<DevReply>(&found))
        return *refusal;
    MirrorSnapshot *snapshot = std::get<MirrorSnapshot *>(found);
    // Each successful status answer is counted on the snapshot itself. The refusals above are not
    // counted.
    ++snapshot->statusAnswers;
    return devjson::ok(QCborMap{{key("snapshot"), snapshot->toCbor()}});
}

DevReply snapshotChunk(DevCloudServer &server, const WorkspaceCall &call)
{
    MirrorWorkspace &workspace = server.mirror().workspace(call.accessId);
    auto found = namedSnapshot(workspace, call);
    if (auto *refusal = std::get_if<DevReply>(&found))
        return *refusal;
    const MirrorSnapshot *snapshot = std::get<MirrorSnapshot *>(found);
    if (snapshot->status() != QLatin1String("ready"))
        return DevReply::failure(
                409, key("snapshot_not_ready"), QStringLiteral("Snapshot henüz hazır değil."));
    const QString entityType = call.text("entityType");
    // rows maps each entity type to an ordered map from sourceID to the row's JSON text.
    const auto table = snapshot->rows.constFind(entityType);
    if (table == snapshot->rows.constEnd())
        return validationFailed(QStringLiteral("Bilinmeyen entityType."));
    const qint64 after = call.integer("afterSourceID").value_or(0);
    const int limit = pageLimit(call, workspace.chunkPageLimit);

    // The page is assembled as raw JSON bytes, so each stored row text goes out unchanged instead
    // of being re-encoded.
    QByteArray items = "[";
    qint64 last = after;
    int count = 0;
    // upperBound skips the row equal to after, so the client passes back the last sourceID it
    // received. For rows 1..5, after 2 and limit 2, the items are 3 and 4, nextAfterSourceID is 4
    // and hasMore is true.
    auto it = table->upperBound(after);
    for (; it != table->constEnd() && count < limit; ++it, ++count) {
        if (count)
            items.append(',');
        items.append(it->text);
        last = it.key();
    }
    items.append(']');
    // hasMore is true only when the loop stopped on the limit with rows left. An empty page
    // returns a nextAfterSourceID equal to after.
    const bool hasMore = it != table->constEnd();
    return devjson::okText("{\"items\":" + items
                           + ",\"nextAfterSourceID\":" + QByteArray::number(last)
                           + ",\"hasMore\":" + (hasMore ? "true" : "false") + '}');
}

DevReply events(DevCloudServer &server, const WorkspaceCall &call)
{
    MirrorWorkspace &workspace = server.mirror().workspace(call.accessId);
    const qint64 highWater = workspace.highWaterMark();
    // While snapshotStrategyAnswers is positive, each events call uses one up and tells the client
    // to resync from a snapshot. That reply has no items and ignores the paging fields.
    if (workspace.snapshotStrategyAnswers > 0) {
        --workspace.snapshotStrategyAnswers;
        return devjson::ok(QCborMap{{key("syncStrategy"), key("snapshot")},
                                    {key("replayHighWaterEventID"), highWater},
                                    {key("items"), QCborArray()},
                                    {key("hasMore"), false}});
    }
    // untilEventID defaults to the high-water mark read above, so by default the page does not run
    // past the mark reported in the same reply.
    const qint64 after = call.integer("afterEventID").value_or(0);
    const qint64 until = call.integer("untilEventID").value_or(highWater);
    bool hasMore = false;
    const QList<MirrorEvent> page = workspace.eventsAfter(
            after, until, pageLimit(call, workspace.eventsPageLimit), &hasMore);
    QCborArray items;
    for (const MirrorEvent &event : page)
        items.append(event.toCbor());
    // nextEventID is the eventID of the last event returned, or the requested after when the page
    // is empty, so a client can always resume from it.
    return devjson::ok(
            QCborMap{{key("syncStrategy"), key("incremental")},
                     {key("replayHighWaterEventID"), highWater},
                     {key("items"), items},
                     {key("nextEventID"), page.isEmpty() ? after : page.constLast().eventID},
                     {key("hasMore"), hasMore}});
}

DevReply entity(DevCloudServer &server, const WorkspaceCall &call)
{
    const MirrorWorkspace &workspace = server.mirror().workspace(call.accessId);
    const QString entityType = call.text("entityType");
    // Unknown types are checked against the schema, not the stored rows, and answer 404.
    // snapshotChunk answers 422 for the same case.
    if (!workspace.schema().table(entityType))
        return DevReply::failure(
                404, key("entity_type_unknown"), QStringLiteral("Bilinmeyen kayıt türü."));
    // A missing or non-numeric entityID reads as 0.
    const auto text = workspace.entity(entityType, call.integer("entityID").value_or(0));
    // A deleted or unknown record answers without an item.
    return devjson::okText(text ? "{\"item\":" + *text + '}' : QByteArray("{}"));
}

DevReply recordSyncState(DevCloudServer &server, const WorkspaceCall &call)
{
    // Validation runs inside the idempotent handler, and a refusal is not a 200 reply. A refused
    // report is therefore not remembered, and the same key can be sent again once corrected.
    return idempotent(server.mirror().records(), call, apiPath("sync-states/record"), [&] {
        const QString platform = call.text("platform");
        // Only the exact texts macos and linux are accepted as platform.
        if (platform != QLatin1String("macos") && platform != QLatin1String("linux"))
            return validationFailed(QStringLiteral("platform macos veya linux olmalı."));
        // status must be exactly synced, and instanceID must be non-empty, before the fields are
        // recorded for the workspace.
        if (call.text("instanceID").isEmpty() || call.text("status") != QLatin1String("synced"))
            return validationFailed(QStringLiteral("instanceID ve status bekleniyor."));
        server.mirror().records().recordSyncState(call.accessId, call.fields);
        return devjson::ok(QCborMap{{key("recorded"), true}});
    });
}

} // namespace

void registerMirrorRoutes(DevCloudServer &server)
{
    const QString get = QStringLiteral("GET");
    const QString post = QStringLiteral("POST");
    // Each route captures server by reference, so the server must outlive its routes. Every
    // handler goes through withCall, so no handler runs for an unauthenticated or
    // foreign-workspace request.
    const auto add = [&server](const QString &method,
                               const char *path,
                               DevReply (*handler)(DevCloudServer &, const WorkspaceCall &)) {
        server.route(method, apiPath(path), [&server, handler](const DevRequest &request) {
            return withCall(server, request, [&](const WorkspaceCall &call) {
                return handler(server, call);
            });
        });
    };
    add(get, "mirror/manifest", manifest);
    add(get, "capabilities", capabilities);
    add(post, "mirror/snapshots/start", startSnapshot);
    add(get, "mirror/snapshots/status", snapshotStatus);
    add(get, "mirror/snapshots/chunk", snapshotChunk);
    add(get, "mirror/events", events);
    add(get, "mirror/entities", entity);
    add(post, "sync-states/record", recordSyncState);
}

} // namespace orvane::devcloud
