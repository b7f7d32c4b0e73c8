/*
 * Downloads a complete snapshot of a workspace into a mirror store. readySnapshot starts the
 * cloud's snapshot under an idempotency key kept in the store's meta and polls it until it is
 * ready. download then empties the store, and downloadEntity pages each requested entity type into
 * it. After every suspension the selection's guard is checked, so a superseded sync throws
 * MirrorSyncSuperseded before it writes again. The key is removed only in the last transaction, so
 * an interrupted download reuses it.
 */
#include "mirrorsyncsnapshot.h"

#include "mirrorsynchost.h"
#include "mirrorwire.h"

#include <core/failure.h>
#include <core/timetext.h>

#include <QCborArray>
#include <QJsonValue>

#include <QCoro/QCoroTimer>

#include <stdexcept>

namespace orvane {
namespace {

// Bounds the polling: with the default one-second poll, a snapshot still building after 30 status
// requests fails instead of being waited on forever.
constexpr int kMaxStatusRequests = 30;
constexpr int kPageSize = 500;

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Only "queued" and "building" keep the poll going; any other status, or none at all, ends it and
// leaves the verdict to the ready check.
bool stillBuilding(const QCborMap &snapshot)
{
    const QString status = snapshot.value(key("status")).toString();
    return status == QLatin1String("queued") || status == QLatin1String("building");
}

} // namespace

MirrorSyncSnapshot::MirrorSyncSnapshot(MirrorSyncState &state, MirrorSyncHost &host)
    : m_state(state)
    , m_host(host)
{}

QCoro::Task<void> MirrorSyncSnapshot::download(qint64 accessID,
                                               quint64 generation,
                                               MirrorStorePtr store,
                                               QStringList entities,
                                               bool withProgress)
{
    const MirrorSyncGuard guard = m_state.guard(generation);
    if (withProgress) {
        m_host.report(MirrorSyncPhase::Preparing,
                      QStringLiteral("Sunucu veri paketi hazırlanıyor"),
                      QStringLiteral("Güncel kayıtların tutarlı bir kopyası oluşturuluyor."));
    }
    // No rows have been removed yet, so a snapshot that never became ready leaves the old copy in
    // place.
    const QCborMap snapshot = co_await readySnapshot(accessID, generation, store);
    guard.ensure();
    const QJsonValue snapshotID = snapshot.value(key("snapshotID")).toJsonValue();
    // A missing or non-integer cursor becomes 0.
    const qint64 cursor = mirrorwire::integer(snapshot.value(key("eventCursor"))).value_or(0);

    // Empties every entity table the store has, not only the requested `entities`, together with
    // the processed events, so no row of an older copy survives next to the new one.
    store->transaction([&] {
        for (const QString &entity : store->entityTypes())
            store->deleteAllRows(entity);
        store->deleteProcessedEvents();
        store->setMeta(key("lastEventID"), QString::number(cursor));
    });

    const int count = int(entities.size());
    qint64 rows = 0;
    // `rows` runs on across all types: each downloadEntity call gets the running total and returns
    // it grown by that type's rows.
    for (int i = 0; i < count; ++i) {
        const QString type = entities.at(i);
        // For the second of five types the detail reads "2/5 · " followed by the type.
        const QString detail = QStringLiteral("%1/%2 · %3").arg(i + 1).arg(count).arg(type);
        rows = co_await downloadEntity(accessID,
                                       generation,
                                       store,
                                       snapshotID,
                                       type,
                                       detail,
                                       i,
                                       count,
                                       rows,
                                       withProgress);
        guard.ensure();
        // The report before an entity carries i as completed and this one carries i + 1, so the
        // count advances once per finished type.
        if (withProgress)
            m_host.report(MirrorSyncPhase::Downloading,
                          QStringLiteral("Yerel veriler indiriliyor"),
                          detail,
                          i + 1,
                          count,
                          rows);
    }

    // Reached only after every page arrived; dropping the idempotency key here makes the next
    // snapshot ask for a new copy.
    store->transaction([&] {
        store->setMeta(key("lastFullSyncAt"), nowIsoUtc());
        store->setMeta(
                key("snapshotVersion"),
                mirrorwire::text(snapshot.value(key("snapshotVersion"))).value_or(key("unknown")));
        store->setMeta(key("lastEventID"), QString::number(cursor));
        store->removeMeta(key("snapshotIdempotencyKey"));
    });
}

QCoro::Task<QCborMap> MirrorSyncSnapshot::readySnapshot(qint64 accessID,
                                                        quint64 generation,
                                                        MirrorStorePtr store)
{
    const MirrorSyncGuard guard = m_state.guard(generation);
    // The same key goes with every attempt until a snapshot completes, so a retry finds the
    // copy the cloud is already building.
    QString idempotencyKey = store->meta(key("snapshotIdempotencyKey")).value_or(QString());
    // An empty key counts as none: a fresh one is made and stored before the start request, so it
    // outlives a failure of that request.
    if (idempotencyKey.isEmpty()) {
        idempotencyKey = mirrorwire::idempotencyKey(key("snapshot"), accessID);
        store->setMeta(key("snapshotIdempotencyKey"), idempotencyKey);
    }

    const QCborMap started = co_await m_state.call(
            endpoints::kSnapshotsStart,
            mirrorwire::object("accessID", accessID, "idempotencyKey", idempotencyKey));
    guard.ensure();
    QCborMap snapshot = started.value(key("snapshot")).toMap();
    // Each status answer replaces `snapshot`, whose snapshotID then feeds the next request.
    for (int requests = 0; stillBuilding(snapshot) && requests < kMaxStatusRequests; ++requests) {
        const auto poll = m_state.timings.snapshotPoll;
        co_await QCoro::sleepFor(poll);
        guard.ensure();
        const QCborMap status = co_await m_state.call(
                endpoints::kSnapshotsStatus,
                mirrorwire::object("accessID",
                                   accessID,
                                   "snapshotID",
                                   snapshot.value(key("snapshotID")).toJsonValue()));
        guard.ensure();
        snapshot = status.value(key("snapshot")).toMap();
    }
    // A failed or unknown status, or one still building after the last request, ends here with an
    // AuthFailure.
    if (snapshot.value(key("status")).toString() != QLatin1String("ready"))
        throw AuthFailure(QStringLiteral("Orvane mirror snapshot hazır değil."));
    co_return snapshot;
}

QCoro::Task<qint64> MirrorSyncSnapshot::downloadEntity(qint64 accessID,
                                                       quint64 generation,
                                                       MirrorStorePtr store,
                                                       QJsonValue snapshotID,
                                                       QString type,
                                                       QString detail,
                                                       int index,
                                                       int count,
                                                       qint64 rows,
                                                       bool withProgress)
{
    const MirrorSyncGuard guard = m_state.guard(generation);
    if (withProgress)
        m_host.report(MirrorSyncPhase::Downloading,
                      QStringLiteral("Yerel veriler indiriliyor"),
                      detail,
                      index,
                      count,
                      rows);
    // Captures the coroutine's own parameters by reference; they live in its frame for as long as
    // the loop uses the lambda.
    const auto page = [&](qint64 after) {
        return m_state.call(endpoints::kSnapshotsChunk,
                            mirrorwire::object("accessID",
                                               accessID,
                                               "snapshotID",
                                               snapshotID,
                                               "entityType",
                                               type,
                                               "afterSourceID",
                                               after,
                                               "limit",
                                               kPageSize));
    };
    qint64 after = 0;
    std::optional<QCoro::Task<QCborMap>> next = page(after);
    while (next) {
        const QCborMap answer = co_await std::move(*next);
        // Emptied at once, so the loop ends unless the branch below starts another request.
        next.reset();
        guard.ensure();
        // The next page is requested before this one is written: the store's write and the
        // network overlap.
        const std::optional<qint64> nextAfter = mirrorwire::integer(
                answer.value(key("nextAfterSourceID")));
        if (answer.value(key("hasMore")).isTrue()) {
            // Example: with after at 500, hasMore true and a nextAfterSourceID of 500 or none,
            // this throws rather than asking for the same page again.
            if (!nextAfter || *nextAfter <= after) {
                // The same page again and again would never end, and stopping here would take
                // a partial copy for a complete one.
                throw std::runtime_error("snapshot paging of " + type.toStdString()
                                         + " did not advance");
            }
            next = page(*nextAfter);
        }
        if (nextAfter)
            after = *nextAfter;
        store->requireEntityType(type);
        const QCborArray items = answer.value(key("items")).toArray();
        store->replaceSnapshotPage(type, items);
        // Example: arriving with 1200 rows, pages of 500, 500 and 37 items make the call return
        // 2237.
        rows += items.size();
        if (withProgress)
            m_host.report(MirrorSyncPhase::Downloading,
                          QStringLiteral("Yerel veriler indiriliyor"),
                          detail,
                          index,
                          count,
                          rows);
    }
    co_return rows;
}

} // namespace orvane
