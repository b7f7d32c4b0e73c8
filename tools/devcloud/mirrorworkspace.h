#pragma once

#include "mirrordatagen.h"
#include "mirrorschemadef.h"

#include <QByteArray>
#include <QCborMap>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane::devcloud {

// One mirrored record: its version, its update time and the whole record as JSON text
// ({sourceID, sourceVersion, sourceUpdatedAt, syncedAt, isDeleted, data}), written once so that
// snapshot pages are a concatenation.
struct MirrorRow
{
    qint64 version = 0;
    QString updatedAt;
    QByteArray text;
};

using MirrorRows = QHash<QString, QMap<qint64, MirrorRow>>; // table → sourceID → row

// One change of the workspace's data, in the order the feed serves them.
struct MirrorEvent
{
    qint64 eventID = 0;
    QString entityType;
    qint64 entityID = 0;
    qint64 entityVersion = 0;
    QString occurredAt;
    QString eventType;
    QCborMap toCbor() const;
};

// A consistent copy of the rows at one event, built over a few status polls.
struct MirrorSnapshot
{
    QString id;
    QString idempotencyKey;
    int revision = 0; // the schema it was cut for
    qint64 eventCursor = 0;
    QString version;
    int statusAnswers = 0; // status requests answered so far
    int buildingAnswers = 0;
    MirrorRows rows; // shares the workspace's rows until they change
    QString status() const;
    QCborMap toCbor() const;
};

// The switches the workspace policy sends in the manifest.
struct MirrorPolicy
{
    bool enabled = true;
    bool localMirrorEnabled = true;
    bool realtimeEnabled = true;
    bool remoteJobsEnabled = true;
    QCborMap toCbor() const;
};

// Everything the stand-in holds about one workspace's mirror: the schema, the rows, the change
// feed, the snapshots and the knobs tests turn (how long a snapshot builds, a feed that asks
// for a new snapshot, a lagging high-water mark, odd manifests).
class MirrorWorkspace final
{
public:
    static constexpr int kMaxPage = 500;

    explicit MirrorWorkspace(qint64 accessId);

    qint64 accessId() const { return m_accessId; }
    MirrorSchemaDef &schema() { return m_schema; }
    const MirrorSchemaDef &schema() const { return m_schema; }
    MirrorPolicy policy;
    QString projectionProfile = QStringLiteral("desktop_default");

    // Knobs
    int snapshotBuildingAnswers = 1;         // status answers that still say "building"
    int snapshotStrategyAnswers = 0;         // feed pages that answer syncStrategy "snapshot"
    std::optional<qint64> highWaterOverride; // the feed's high-water mark, when pinned
    int eventsPageLimit = kMaxPage;
    int chunkPageLimit = kMaxPage;
    QStringList manifestExtraEntityTypes;
    std::optional<qint64> manifestWorkspaceID;

    // Data
    const MirrorRows &rows() const { return m_rows; }
    const QList<MirrorEvent> &events() const { return m_events; }
    qint64 lastEventID() const { return m_events.isEmpty() ? 0 : m_events.constLast().eventID; }
    qint64 rowCount() const;

    // Writes a row (new id when none) with the next version and records its event; returns
    // the event id, or nothing for an unknown table.
    std::optional<qint64> upsert(const QString &table,
                                 std::optional<qint64> sourceID,
                                 const QCborMap &data);
    // Deletes a row and records its event; nothing when there was no such row.
    std::optional<qint64> remove(const QString &table, qint64 sourceID);
    // An event with no row change (an entity type the schema does not hold, a vanished row).
    qint64 addEvent(const QString &entityType, qint64 entityID, qint64 entityVersion);
    // N generated rows spread over the tables.
    void generate(qint64 count, quint32 seed);
    // N random edits, inserts and deletions; returns the new last event id.
    qint64 mutate(qint64 count, quint32 seed);
    // A new schema revision, optionally with one more column.
    bool changeSchema(const std::optional<MirrorColumnDef> &column, const QString &table);

    // The feed
    QCborMap manifest() const;
    QCborMap capabilities() const;
    // Starts (or, for a known key of the current schema, finds) a snapshot.
    MirrorSnapshot &startSnapshot(const QString &idempotencyKey);
    MirrorSnapshot *snapshot(const QString &id);
    // The record text, or nothing when it does not exist (deleted or never made).
    std::optional<QByteArray> entity(const QString &table, qint64 sourceID) const;
    // The events after `after`, up to `until` (or the high-water mark) and the page limit.
    QList<MirrorEvent> eventsAfter(qint64 after, qint64 until, int limit, bool *hasMore) const;
    qint64 highWaterMark() const { return highWaterOverride.value_or(lastEventID()); }

private:
    QByteArray recordText(qint64 sourceID,
                          qint64 version,
                          const QString &updatedAt,
                          const QCborMap &data) const;
    qint64 nextId(const QString &table) const;

    qint64 m_accessId;
    MirrorSchemaDef m_schema;
    MirrorRows m_rows;
    QList<MirrorEvent> m_events;
    QHash<QString, qint64> m_highestID;                      // per table, events included
    QHash<QString, QHash<qint64, qint64>> m_removedVersions; // version a deletion reached
    QList<MirrorSnapshot> m_snapshots;                       // newest last, a few kept
    qint64 m_nextSnapshot = 1;
};

} // namespace orvane::devcloud
