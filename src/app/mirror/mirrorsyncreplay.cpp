/*
 * Replays the cloud's change events into a local store, page by page, starting from the store's
 * own last event ID. replay asks the event feed for pages and hands each page to applyPage, which
 * fetches every changed record on its own and applies the events in order. applyPage keeps up to
 * replayFetchAhead record requests running at once. If the feed answers with the snapshot
 * strategy, the replay stops and a full snapshot download fills the store instead. The generation
 * guard is checked after every await, so a selection that has moved on stops before it writes
 * anything more.
 */
#include "mirrorsyncreplay.h"

#include "mirrorsynchost.h"
#include "mirrorsyncsnapshot.h"
#include "mirrorwire.h"

#include <core/diagnostics.h>
#include <core/timetext.h>

#include <QCborArray>

namespace orvane {
namespace {

// The page size sent as the limit on every events request, first page and later pages alike.
constexpr int kPageSize = 500;

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// A page of the event feed; every page after the first names the first page's high-water mark,
// before the limit.
RequestBody eventsQuery(qint64 accessID, qint64 after, std::optional<qint64> until)
{
    // Example: cursor 120 with no mark yet gives {accessID, afterEventID 120, limit 500}. Every
    // later page also carries untilEventID, taken from the first page's high-water mark.
    if (!until)
        return mirrorwire::object("accessID", accessID, "afterEventID", after, "limit", kPageSize);
    return mirrorwire::object("accessID",
                              accessID,
                              "afterEventID",
                              after,
                              "untilEventID",
                              *until,
                              "limit",
                              kPageSize);
}

// What a record that no longer exists on the cloud becomes: a deletion marker at the event's
// version.
QCborMap deletionMarker(const QCborMap &event)
{
    // Built when the entity request returns no map under "item". A missing version or time becomes
    // empty text, syncedAt is the current time, and data is an empty map.
    return QCborMap{{key("sourceID"), event.value(key("entityID"))},
                    {key("sourceVersion"),
                     mirrorwire::text(event.value(key("entityVersion"))).value_or(QString())},
                    {key("sourceUpdatedAt"),
                     mirrorwire::text(event.value(key("occurredAt"))).value_or(QString())},
                    {key("syncedAt"), nowIsoUtc()},
                    {key("isDeleted"), true},
                    {key("data"), QCborMap()}};
}

} // namespace

MirrorSyncReplay::MirrorSyncReplay(MirrorSyncState &state,
                                   MirrorSyncHost &host,
                                   MirrorSyncSnapshot &snapshot)
    : m_state(state)
    , m_host(host)
    , m_snapshot(snapshot)
{}

// Runs until the feed stops reporting hasMore, a page fails to move the cursor, or the snapshot
// strategy takes over. The cursor is kept in the store with each event, so the next replay resumes
// from it.
QCoro::Task<void> MirrorSyncReplay::replay(qint64 accessID,
                                           quint64 generation,
                                           MirrorStorePtr store,
                                           QStringList entities,
                                           bool withProgress)
{
    const MirrorSyncGuard guard = m_state.guard(generation);
    if (withProgress) {
        m_host.report(
                MirrorSyncPhase::Replaying,
                QStringLiteral("Son değişiklikler uygulanıyor"),
                QStringLiteral("Snapshot sonrasında oluşan olaylar yerel veritabanına işleniyor."));
    }
    // Starting from the stored cursor means events that were already applied are never asked for
    // again.
    qint64 cursor = store->lastEventID();
    // Left empty for the first request. From then on it holds the first page's mark, so the end
    // point stays fixed while the replay runs.
    std::optional<qint64> until;
    bool more = true;
    while (more) {
        // Checked before each request, and again after it, because the await may span a change of
        // selection.
        guard.ensure();
        const RequestBody query = eventsQuery(accessID, cursor, until);
        const QCborMap page = co_await m_state.call(endpoints::kMirrorEvents, query);
        guard.ensure();

        // The store is marked repair_required before the download starts. The snapshot then
        // finishes this replay, and no more pages are requested.
        if (page.value(key("syncStrategy")).toString() == QLatin1String("snapshot")) {
            store->setMeta(key("freshness"), key("repair_required"));
            co_await m_snapshot.download(accessID, generation, store, entities, withProgress);
            co_return;
        }
        // Later pages ask only up to the first page's mark; newer events wait for the next sync.
        const qint64 highWater = until ? *until
                                       : mirrorwire::integer(
                                                 page.value(key("replayHighWaterEventID")))
                                                 .value_or(cursor);
        // Kept to catch a page that leaves the cursor unchanged. The line above takes the mark
        // from the first page only; if the page has no mark, the mark falls back to the current
        // cursor.
        const qint64 pageStart = cursor;

        std::vector<QCborMap> events;
        // Items that are not maps are dropped without moving the cursor.
        for (const QCborValue &item : page.value(key("items")).toArray()) {
            if (item.isMap())
                events.push_back(item.toMap());
        }
        // The cursor returned is the ID of the last event on this page that carried an event ID.
        cursor = co_await applyPage(accessID, generation, store, std::move(events), cursor);
        guard.ensure();

        // The cursor only moves forward. Example: with cursor 640 and nextEventID 700 it becomes
        // 700, so a page with no items still makes progress. A smaller or missing value is
        // ignored.
        if (const auto next = mirrorwire::integer(page.value(key("nextEventID")));
            next && *next > cursor)
            cursor = *next;
        more = page.value(key("hasMore")).isTrue();
        until = highWater;
        // With hasMore set and no progress made, the loop stops after logging. The replay then
        // ends normally, not with an error.
        if (more && cursor == pageStart) {
            // Asking again from the same cursor would get the same page for ever.
            diag(QStringLiteral("Orvane mirror replay stopped: workspace=%1 the event feed said "
                                "hasMore without "
                                "moving past event %2")
                         .arg(accessID)
                         .arg(cursor));
            break;
        }
    }
}

// Each event is applied in the order it appears on the page. Record fetches are started ahead of
// the event being applied, so waits on the network overlap with the applying.
QCoro::Task<qint64> MirrorSyncReplay::applyPage(qint64 accessID,
                                                quint64 generation,
                                                MirrorStorePtr store,
                                                std::vector<QCborMap> events,
                                                qint64 cursor)
{
    const MirrorSyncGuard guard = m_state.guard(generation);
    // Clamped to at least 1, so a timing of zero or less still fetches one record at a time.
    const int ahead = std::max(1, m_state.timings.replayFetchAhead);
    // The record requests, started up to `ahead` events in front of the one applied. Events of
    // types the store does not hold only move the cursor.
    const QStringList storeTypes = store->entityTypes();
    // One slot per event. An empty slot means no request was made, because the store does not hold
    // that event's type.
    std::vector<std::optional<QCoro::Task<QCborMap>>> fetches(events.size());
    size_t started = 0;
    int running = 0;
    // Fills the window without going past `ahead`. Skipped types do not count as running. Example:
    // with ahead 3 and five held events, events 0 to 2 are fetched first; once event 0's answer is
    // taken, event 3 starts.
    const auto startFetches = [&] {
        for (; started < events.size() && running < ahead; ++started) {
            const QCborMap &event = events[started];
            const QString type = mirrorwire::text(event.value(key("entityType")))
                                         .value_or(QString());
            if (!storeTypes.contains(type))
                continue;
            // Asks for the current record by its type and ID, not for the event's payload.
            fetches[started] = m_state.call(
                    endpoints::kMirrorEntities,
                    mirrorwire::object("accessID",
                                       accessID,
                                       "entityType",
                                       type,
                                       "entityID",
                                       event.value(key("entityID")).toJsonValue()));
            ++running;
        }
    };

    for (size_t i = 0; i < events.size(); ++i) {
        startFetches();
        const QCborMap &event = events[i];
        const QString type = mirrorwire::text(event.value(key("entityType"))).value_or(QString());
        std::optional<QCborMap> answer;
        if (fetches[i]) {
            // The answers are awaited in event order. This keeps the applying strictly ordered
            // even though later requests may finish first.
            answer = co_await std::move(*fetches[i]);
            fetches[i].reset();
            --running;
        }
        guard.ensure();
        // An event without a usable eventID keeps the previous cursor.
        if (const auto eventID = mirrorwire::integer(event.value(key("eventID"))))
            cursor = *eventID;
        if (!answer) {
            // A type this store does not hold: the cursor moves on, nothing is fetched.
            store->advanceEvent(event, cursor);
            continue;
        }
        const QCborValue item = answer->value(key("item"));
        // An answer whose item is not a map means the record is gone, so a deletion marker stands
        // in for it.
        const QCborMap record = item.isMap() ? item.toMap() : deletionMarker(event);
        // The entity type is made sure to exist in the store before the event is written to it.
        store->requireEntityType(type);
        store->applyEvent(type, event, record, cursor);
    }
    co_return cursor;
}

} // namespace orvane
