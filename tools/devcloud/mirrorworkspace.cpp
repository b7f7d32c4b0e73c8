/*
 * Keeps one workspace's mirrored data in memory and serves it as a change feed. Rows are held per
 * table, keyed by source id, each as finished JSON record text, beside an event list whose ids
 * rise by one. upsert and remove change a row, then call addEvent, which also tracks the highest
 * id each table has named so nextId never hands an id out twice. generate fills tables without
 * events, and mutate drives random upserts and removes through the same path. startSnapshot copies
 * the row hash at the current last event and keeps only the newest few, while eventsAfter pages
 * the feed by event id.
 */
#include "mirrorworkspace.h"

#include "devjson.h"

#include <core/json.h>

#include <QCborArray>
#include <QDateTime>

#include <algorithm>

namespace orvane::devcloud {
namespace {

// startSnapshot drops the oldest snapshots beyond this count, so snapshot() returns null for an id
// cut more than three snapshots ago.
constexpr int kKeptSnapshots = 3;

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Builds one catalogue entry. Only an available entry gets a transport block that says how to call
// it, and its risk level follows availability: medium when available, high otherwise.
QCborMap capability(const char *id, const char *name, const char *description, bool available)
{
    QCborMap item{
            {key("capabilityID"), key(id)},
            {key("version"), 3},
            {key("name"), QString::fromUtf8(name)},
            {key("description"), QString::fromUtf8(description)},
            {key("category"), key("orders")},
            {key("riskLevel"), available ? key("medium") : key("high")},
            {key("available"), available},
            {key("requiresConfirmation"), true},
            {key("mode"), key("mutation")},
            {key("endpoint"), key("/api/desktop/ai-agent/actions/execute")},
            {key("liveValidationRequirement"), key("required")},
            {key("preflightCapability"), QCborValue(QCborValue::Null)},
            {key("inputSchema"),
             QCborMap{{key("type"), key("object")},
                      {key("required"), QCborArray{key("orderID")}},
                      {key("properties"),
                       QCborMap{{key("orderID"), QCborMap{{key("type"), key("integer")}}}}}}},
            {key("outputSchema"), QCborMap{{key("type"), key("object")}}},
            {key("fieldSources"), QCborMap{{key("orderID"), key("orders.sourceID")}}},
            {key("failureReportEndpoint"),
             key("/api/desktop/ai-agent/capabilities/failures/report")},
            {key("postSuccessSync"), QCborMap{{key("entityTypes"), QCborArray{key("orders")}}}},
            {key("examples"), QCborArray{QCborMap{{key("orderID"), 1}}}},
            {key("updatedAt"), key("2026-05-01T09:00:00.000Z")},
    };
    if (available) {
        item.insert(key("transport"),
                    QCborMap{{key("method"), key("POST")},
                             {key("path"), key("/api/desktop/ai-agent/actions/execute")},
                             {key("operationKey"), key(id)},
                             {key("requestBody"), QCborMap{{key("capabilityID"), key(id)}}},
                             {key("successCondition"), key("data.ok == true")}});
    }
    return item;
}

} // namespace

QCborMap MirrorEvent::toCbor() const
{
    return QCborMap{{key("eventID"), eventID},
                    {key("eventType"), eventType},
                    {key("entityType"), entityType},
                    {key("entityID"), entityID},
                    {key("entityVersion"), entityVersion},
                    {key("occurredAt"), occurredAt}};
}

// Derives the state from how many status answers have been given so far. With buildingAnswers 1:
// statusAnswers 0 gives "queued", 1 gives "building" (1 <= 1), and 2 gives "ready". With
// buildingAnswers 0 the snapshot is "ready" from the start.
QString MirrorSnapshot::status() const
{
    if (statusAnswers == 0 && buildingAnswers > 0)
        return key("queued");
    return statusAnswers <= buildingAnswers && buildingAnswers > 0 ? key("building") : key("ready");
}

QCborMap MirrorSnapshot::toCbor() const
{
    return QCborMap{{key("snapshotID"), id},
                    {key("status"), status()},
                    {key("snapshotVersion"), version},
                    {key("eventCursor"), eventCursor}};
}

QCborMap MirrorPolicy::toCbor() const
{
    return QCborMap{{key("enabled"), enabled},
                    {key("localMirrorEnabled"), localMirrorEnabled},
                    {key("realtimeEnabled"), realtimeEnabled},
                    {key("remoteJobsEnabled"), remoteJobsEnabled}};
}

MirrorWorkspace::MirrorWorkspace(qint64 accessId)
    : m_accessId(accessId)
    , m_schema(MirrorSchemaDef::standard())
{
    // operator[] inserts an empty map for every schema table, so rows() lists each standard table
    // before any write.
    for (const QString &table : m_schema.tableNames())
        m_rows[table];
}

qint64 MirrorWorkspace::rowCount() const
{
    qint64 count = 0;
    for (const auto &table : m_rows)
        count += table.size();
    return count;
}

// The record is serialized once here. sourceVersion is written as a string and syncedAt is the
// current time. isDeleted is always false because remove erases rows rather than flagging them.
QByteArray MirrorWorkspace::recordText(qint64 sourceID,
                                       qint64 version,
                                       const QString &updatedAt,
                                       const QCborMap &data) const
{
    return devjson::compact(QCborMap{{key("sourceID"), sourceID},
                                     {key("sourceVersion"), QString::number(version)},
                                     {key("sourceUpdatedAt"), updatedAt},
                                     {key("syncedAt"), nowText()},
                                     {key("isDeleted"), false},
                                     {key("data"), data}});
}

qint64 MirrorWorkspace::nextId(const QString &table) const
{
    // Deleted ids are not given out again: the feed may still name them.
    const auto rows = m_rows.constFind(table);
    // The next id is one above the larger of the last remaining key and the highest id any event
    // has named. Example: rows 1..5, then 5 is deleted, so lastKey is 4 but m_highestID holds 5,
    // and the next id is 6.
    const qint64 highest = rows == m_rows.constEnd() || rows->isEmpty() ? 0 : rows->lastKey();
    return std::max(highest, m_highestID.value(table)) + 1;
}

std::optional<qint64> MirrorWorkspace::upsert(const QString &table,
                                              std::optional<qint64> sourceID,
                                              const QCborMap &data)
{
    if (!m_schema.table(table))
        return std::nullopt;
    const qint64 id = sourceID.value_or(nextId(table));
    auto &rows = m_rows[table];
    // A new id starts at version 1, since value() defaults to 0. A recreated id continues from the
    // version its deletion reached: removed at 4, it comes back at 5, so each id's versions keep
    // rising in the feed.
    qint64 version = m_removedVersions.value(table).value(id) + 1;
    if (const auto existing = rows.constFind(id); existing != rows.constEnd())
        version = existing->version + 1;
    const QString now = nowText();
    // insert replaces an existing row under the same id.
    rows.insert(id, MirrorRow{version, now, recordText(id, version, now, data)});
    return addEvent(table, id, version);
}

std::optional<qint64> MirrorWorkspace::remove(const QString &table, qint64 sourceID)
{
    auto rows = m_rows.find(table);
    if (rows == m_rows.end())
        return std::nullopt;
    const auto row = rows->constFind(sourceID);
    if (row == rows->constEnd())
        return std::nullopt;
    // The deletion counts as one more version. That version is stored in m_removedVersions so a
    // later upsert of this id carries on from it.
    const qint64 version = row->version + 1;
    rows->erase(row);
    m_removedVersions[table].insert(sourceID, version);
    const qint64 eventID = addEvent(table, sourceID, version);
    // addEvent always appends an "upserted" event, so the type of the event it just appended is
    // overwritten here.
    m_events.last().eventType = key("mirror.entity.deleted");
    return eventID;
}

qint64 MirrorWorkspace::addEvent(const QString &entityType, qint64 entityID, qint64 entityVersion)
{
    // The event id is the last id plus one, so ids run contiguously from 1 in sorted order.
    // eventsAfter's binary search relies on that order.
    MirrorEvent event{lastEventID() + 1,
                      entityType,
                      entityID,
                      entityVersion,
                      nowText(),
                      key("mirror.entity.upserted")};
    m_events.append(event);
    // The highest id is raised even for entity types with no table, which feeds nextId for such
    // names.
    qint64 &highest = m_highestID[entityType];
    highest = std::max(highest, entityID);
    return event.eventID;
}

// The row counts follow the shares. For example, count 1000 over four tables gives 200, 100 and
// 300, and the last table takes 1000 - 600 = 400. Any rounding loss in the earlier tables lands in
// the last one.
void MirrorWorkspace::generate(qint64 count, quint32 seed)
{
    MirrorDataGenerator generator(seed);
    const QStringList tables = m_schema.tableNames();
    // customers 20 %, products 10 %, orders 30 %, order items 40 % (any further tables share
    // the last part); the rows are written without events, as a workspace's existing data.
    const double shares[] = {0.2, 0.1, 0.3, 0.4};
    qint64 written = 0;
    for (qsizetype t = 0; t < tables.size(); ++t) {
        const qint64 n = t + 1 == tables.size() ? count - written
                                                : qint64(double(count) * (t < 4 ? shares[t] : 0.0));
        auto &rows = m_rows[tables.at(t)];
        // Orders are given the row count of the first table and order items that of the third;
        // every other table gets 0. This depends on the schema listing its tables in that order.
        const qint64 related = t == 2   ? m_rows.value(tables.at(0)).size()
                               : t == 3 ? m_rows.value(tables.at(2)).size()
                                        : 0;
        for (qint64 i = 0; i < n; ++i) {
            // Ids continue after the table's last key, so a second generate appends. Rows start at
            // version 1 with no event, so lastEventID and m_highestID stay as they were.
            const qint64 id = rows.isEmpty() ? 1 : rows.lastKey() + 1;
            const QString now = nowText();
            rows.insert(
                    id,
                    MirrorRow{1,
                              now,
                              recordText(id, 1, now, generator.data(tables.at(t), id, related))});
        }
        written += n;
    }
}

qint64 MirrorWorkspace::mutate(qint64 count, quint32 seed)
{
    MirrorDataGenerator generator(seed);
    // This random stream is separate from the generator's and comes from the same seed, so a given
    // seed replays the same sequence of edits.
    QRandomGenerator random(seed ^ 0x5eedu);
    const QStringList tables = m_schema.tableNames();
    for (qint64 i = 0; i < count; ++i) {
        const QString table = tables.at(random.bounded(int(tables.size())));
        // A reference into the rows, not a copy: a copy held across the upsert below would make
        // every change copy the whole table.
        const auto &rows = m_rows[table];
        // The roll runs 0..9. An empty table, or a roll of 0–1 (20 %), inserts a new row; 2 (10 %)
        // deletes; 3–9 (70 %) edits.
        const int roll = random.bounded(10);
        if (rows.isEmpty() || roll < 2) {
            upsert(table, std::nullopt, generator.data(table, nextId(table), rows.size()));
            continue;
        }
        // A row picked by id range; ids have gaps after deletions.
        auto it = rows.lowerBound(1 + qint64(random.bounded(double(rows.lastKey()))));
        if (it == rows.constEnd())
            it = rows.constBegin();
        const qint64 id = it.key();
        if (roll == 2) {
            remove(table, id);
        } else {
            // The edit starts from the stored record's data member and is written back under the
            // same id, so its version rises.
            const QCborMap data = json::parseExact(it->text).toMap().value(key("data")).toMap();
            upsert(table, id, generator.edited(table, data));
        }
    }
    // The returned id counts events from all earlier calls too, not just this one.
    return lastEventID();
}

bool MirrorWorkspace::changeSchema(const std::optional<MirrorColumnDef> &column,
                                   const QString &table)
{
    // When a column is given and addColumn refuses it, the revision stays. Otherwise the revision
    // rises, and startSnapshot then stops reusing snapshots cut for the older schema.
    if (column && !m_schema.addColumn(table, *column))
        return false;
    ++m_schema.revision;
    return true;
}

QCborMap MirrorWorkspace::manifest() const
{
    // The entity types are the schema's tables followed by any extra names set on the workspace.
    QCborArray entityTypes = QCborArray::fromStringList(m_schema.tableNames()
                                                        + manifestExtraEntityTypes);
    return QCborMap{{key("workspacePolicy"), policy.toCbor()},
                    {key("localSchema"), m_schema.descriptor()},
                    {key("entityTypes"), entityTypes},
                    {key("workspaceID"), manifestWorkspaceID.value_or(m_accessId)},
                    {key("schemaVersion"), m_schema.schemaVersion()},
                    {key("projectionProfile"), projectionProfile}};
}

QCborMap MirrorWorkspace::capabilities() const
{
    // The catalogue is fixed at two entries, and only the cancel entry is available, so only it
    // carries a transport block.
    return QCborMap{
            {key("items"),
             QCborArray{capability("orders.cancel",
                                   "Siparişi iptal et",
                                   "Hazırlanan bir siparişi müşterinin isteğiyle iptal eder.",
                                   true),
                        capability("orders.refund",
                                   "İade başlat",
                                   "Teslim edilmiş sipariş için iade açar.",
                                   false)}},
            {key("catalogVersion"), key("2026.05.1")},
            {key("updatedAt"), key("2026-05-01T09:00:00.000Z")}};
}

MirrorSnapshot &MirrorWorkspace::startSnapshot(const QString &idempotencyKey)
{
    // A non-empty key already used under the current schema revision returns that same snapshot,
    // with its status progress. An empty key always cuts a new one.
    for (MirrorSnapshot &snapshot : m_snapshots) {
        if (!idempotencyKey.isEmpty() && snapshot.idempotencyKey == idempotencyKey
            && snapshot.revision == m_schema.revision)
            return snapshot;
    }
    MirrorSnapshot snapshot;
    // Ids combine the access id and a counter that only rises, so trimmed ids are never given out
    // again.
    snapshot.id = QStringLiteral("snap-%1-%2").arg(m_accessId).arg(m_nextSnapshot++);
    snapshot.idempotencyKey = idempotencyKey;
    snapshot.revision = m_schema.revision;
    snapshot.eventCursor = lastEventID();
    // For example, schema version 7 at event 42 gives "7.e42".
    snapshot.version
            = QStringLiteral("%1.e%2").arg(m_schema.schemaVersion()).arg(snapshot.eventCursor);
    snapshot.buildingAnswers = snapshotBuildingAnswers;
    // QHash and QMap are implicitly shared, so this copy costs little until the workspace writes
    // again, and later writes leave the snapshot's rows unchanged.
    snapshot.rows = m_rows;
    m_snapshots.append(std::move(snapshot));
    while (m_snapshots.size() > kKeptSnapshots)
        m_snapshots.removeFirst();
    return m_snapshots.last();
}

MirrorSnapshot *MirrorWorkspace::snapshot(const QString &id)
{
    // This searches at most kKeptSnapshots entries. The result is null for an unknown id or one
    // already trimmed.
    for (MirrorSnapshot &snapshot : m_snapshots) {
        if (snapshot.id == id)
            return &snapshot;
    }
    return nullptr;
}

std::optional<QByteArray> MirrorWorkspace::entity(const QString &table, qint64 sourceID) const
{
    const auto rows = m_rows.constFind(table);
    if (rows == m_rows.constEnd())
        return std::nullopt;
    const auto row = rows->constFind(sourceID);
    if (row == rows->constEnd())
        return std::nullopt;
    return row->text;
}

QList<MirrorEvent> MirrorWorkspace::eventsAfter(qint64 after,
                                                qint64 until,
                                                int limit,
                                                bool *hasMore) const
{
    // upper_bound finds the first event with an id above `after`, using the ascending ids addEvent
    // guarantees.
    const auto first = std::upper_bound(
            m_events.cbegin(), m_events.cend(), after, [](qint64 id, const MirrorEvent &event) {
                return id < event.eventID;
            });
    QList<MirrorEvent> page;
    auto it = first;
    // Example: with events 1..10, after 3, until 8 and limit 2, the page is 4 and 5, and hasMore
    // is true because event 6 is <= 8. With limit 10 the page is 4..8, and hasMore is false
    // because 9 > 8. hasMore must point somewhere, since it is always written.
    for (; it != m_events.cend() && it->eventID <= until && page.size() < limit; ++it)
        page.append(*it);
    *hasMore = it != m_events.cend() && it->eventID <= until;
    return page;
}

} // namespace orvane::devcloud
