// The mirror sync against the real local cloud: the first download with its progress reports,
// the change-event replay and the selection rules.
#include "mirrorsyncbed.h"

#include <core/buildconfig.h>
#include <mirrorfixtures.h>
#include <testsupport.h>

#include <QCborArray>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Drives the mirror sync service against a local cloud that MirrorSyncBed runs, covering the
// progress reports of a first download, the replay of change events after it, and the rules for
// selecting, disabling, retrying and disposing. Each test seeds the bed's cloud, builds a service,
// and awaits selectWorkspace or synchronizeThrough. It then compares the cloud's rows with the
// rows read from the live store file and counts the requests the cloud logged per path.
// ProgressLog records each report from the moment it is attached, so where it is created decides
// which syncs it sees. Settings strings sent to the bed change how the cloud answers later
// requests.
constexpr qint64 kWorkspace = MirrorSyncBed::kWorkspace;

// Builds an expected report; the counters default to zero, which is what the checking, validating,
// preparing and replaying steps report.
MirrorSyncProgress progress(MirrorSyncPhase phase,
                            const QString &title,
                            const QString &detail,
                            int completed = 0,
                            int total = 0,
                            qint64 rows = 0)
{
    return MirrorSyncProgress{phase, title, detail, completed, total, rows};
}

// Renders a report as one line so that whole lists compare as QStringLists and a mismatch prints
// readably; an absent detail shows as "-", and the phase shows as its integer value.
QString describe(const MirrorSyncProgress &p)
{
    return u"%1 %2 | %3 | %4/%5 rows %6"_s.arg(int(p.phase))
            .arg(p.title, p.detail.value_or(u"-"_s))
            .arg(p.completed)
            .arg(p.total)
            .arg(p.rows);
}

QString firstDifference(const QStringList &expected, const QStringList &actual)
{
    for (qsizetype i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        const QString e = expected.value(i, u"<none>"_s);
        const QString a = actual.value(i, u"<none>"_s);
        if (e != a)
            return u"line %1: expected %2, got %3"_s.arg(i).arg(e, a);
    }
    return {};
}

// Reads a logged request's "query" array, whose items are [name, value] pairs, and returns the
// value of the first pair with that name, or an empty string when none matches, which tests
// compare against QString().
QString queryOf(const QJsonObject &request, const QString &name)
{
    for (const QJsonValue &pair : request.value(u"query"_s).toArray()) {
        if (pair.toArray().at(0).toString() == name)
            return pair.toArray().at(1).toString();
    }
    return {};
}

} // namespace

// Qt Test runs each private slot as one test, calling init before it and cleanup after it, so
// every test gets a freshly started bed.
class TestMirrorSync final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void firstSyncReportsEveryStepAndHoldsTheCloudsRows();
    void replayAppliesChangesDeletionsAndForeignEvents();
    void eventsAfterTheHighWaterMarkWaitForTheNextSync();
    void snapshotStrategyReplacesEveryRow();
    void selectingTheSameWorkspaceTwiceSharesOneSync();
    void disabledPolicyReportsAndKeepsTheOpenStore();
    void manifestMismatches_data();
    void manifestMismatches();
    void synchronizeThroughAKnownEventAsksNothing();
    void burstOfChangeNoticesBecomesOneSync();
    void failedFirstSyncIsRetriedByTheBackgroundSync();
    void disposeStopsEverything();

private:
    // Owned per test: it is created and started in init and destroyed in cleanup, so no cloud
    // data, logged requests or mirror files carry over between tests.
    std::unique_ptr<MirrorSyncBed> m_bed;
};

void TestMirrorSync::init()
{
    m_bed = std::make_unique<MirrorSyncBed>();
    // A bed that fails to start fails the test before its body runs.
    QVERIFY(m_bed->start());
}

void TestMirrorSync::cleanup()
{
    // Resetting here tears the bed down even when the test body failed part-way.
    m_bed.reset();
}

void TestMirrorSync::firstSyncReportsEveryStepAndHoldsTheCloudsRows()
{
    m_bed->seed(kWorkspace, 3000);
    auto service = m_bed->makeService();
    // Attached before selecting, so the log catches every report of the first sync.
    ProgressLog log(*service);
    await(service->selectWorkspace(kWorkspace));

    // 3000 rows: 600 customers, 300 products, 900 orders, 1200 order items; pages of 500.
    QList<MirrorSyncProgress> expected = {
            progress(MirrorSyncPhase::Checking,
                     u"Çalışma alanı kontrol ediliyor"_s,
                     u"Wren izinleri ve yerel veri ayarları alınıyor."_s),
            progress(MirrorSyncPhase::Validating,
                     u"Veri şeması doğrulanıyor"_s,
                     u"Sunucunun tablo ve kolon tanımları güvenlik kontrolünden geçiyor."_s),
            progress(MirrorSyncPhase::Preparing,
                     u"Şifreli yerel veritabanı oluşturuluyor"_s,
                     u"11 numaralı çalışma alanı hazırlanıyor."_s),
            progress(MirrorSyncPhase::Preparing,
                     u"Sunucu veri paketi hazırlanıyor"_s,
                     u"Güncel kayıtların tutarlı bir kopyası oluşturuluyor."_s),
    };
    // Row counts per table in download order; they must add up to the 3000 seeded rows.
    const QList<std::pair<QString, qint64>> tables = {{u"customers"_s, 600},
                                                      {u"products"_s, 300},
                                                      {u"orders"_s, 900},
                                                      {u"order_items"_s, 1200}};
    // A running total across tables, so each table's first report carries the rows of the tables
    // before it.
    qint64 rows = 0;
    // Each table gives one start report with completed = i, one report per page of up to 500 rows,
    // and one end report with completed = i + 1. For orders, rows start at 900, then go to 1400
    // and 1800, and the end report repeats 1800 with completed 3.
    for (int i = 0; i < tables.size(); ++i) {
        const QString detail = u"%1/4 · %2"_s.arg(i + 1).arg(tables[i].first);
        expected.append(progress(
                MirrorSyncPhase::Downloading, u"Yerel veriler indiriliyor"_s, detail, i, 4, rows));
        for (qint64 left = tables[i].second; left > 0; left -= 500) {
            // The last page holds the remainder: 1200 order items give pages of 500, 500 and 200.
            rows += std::min<qint64>(left, 500);
            expected.append(progress(MirrorSyncPhase::Downloading,
                                     u"Yerel veriler indiriliyor"_s,
                                     detail,
                                     i,
                                     4,
                                     rows));
        }
        expected.append(progress(MirrorSyncPhase::Downloading,
                                 u"Yerel veriler indiriliyor"_s,
                                 detail,
                                 i + 1,
                                 4,
                                 rows));
    }
    // Replay and ready close the list, making 22 reports in all: four opening ones, sixteen for
    // the tables and these two.
    expected.append(
            progress(MirrorSyncPhase::Replaying,
                     u"Son değişiklikler uygulanıyor"_s,
                     u"Snapshot sonrasında oluşan olaylar yerel veritabanına işleniyor."_s));
    expected.append(progress(MirrorSyncPhase::Ready,
                             u"Yerel veritabanı hazır"_s,
                             u"4 veri alanı kullanıma hazır."_s,
                             4,
                             4));

    QStringList expectedText, actualText;
    for (const auto &p : expected)
        expectedText.append(describe(p));
    for (const auto &p : log.reports()) {
        if (p.phase != MirrorSyncPhase::Idle) // the ready report may already have made way
            actualText.append(describe(p));
    }
    // Comparing text lines lets firstDifference name the first report that differs.
    QVERIFY2(expectedText == actualText, qPrintable(firstDifference(expectedText, actualText)));
    // The ready report makes way for the idle value after a while.
    QVERIFY(waitUntil([&] { return service->progress() == MirrorSyncProgress::idle(); }));

    // The store read from the live file must hold exactly the cloud's 3000 rows, listed in the
    // same order.
    const QStringList cloud = m_bed->cloudRows(kWorkspace);
    const QStringList local = m_bed->storeRows(m_bed->livePath(), kWorkspace);
    QCOMPARE(cloud.size(), 3000);
    QVERIFY2(cloud == local, qPrintable(firstDifference(cloud, local)));

    MirrorStore *store = service->store();
    QCOMPARE(store->meta(u"freshness"_s), u"synced"_s);
    QVERIFY(!store->meta(u"snapshotIdempotencyKey"_s)); // removed once the snapshot completed
    QVERIFY(!store->meta(u"lastFullSyncAt"_s).value_or(QString()).isEmpty());
    QCOMPARE(store->meta(u"schemaVersion"_s), u"2026.05.r1"_s);
    QCOMPARE(store->meta(u"schemaEngineVersion"_s), u"1"_s);

    // Exactly one snapshot was started, and its idempotency key carries the workspace number 11
    // followed by 24 hex digits.
    const QJsonArray starts = m_bed->requests(u"/api/desktop/ai-agent/mirror/snapshots/start"_s);
    QCOMPARE(starts.size(), 1);
    const QRegularExpression snapshotKey(u"^snapshot-11-[0-9a-f]{24}$"_s);
    QVERIFY(snapshotKey
                    .match(QJsonDocument::fromJson(
                                   starts[0][u"body"_s].toString().toUtf8())[u"idempotencyKey"_s]
                                   .toString())
                    .hasMatch());

    // The sync state reaches the cloud with its key rules and the running platform.
    const QCborArray states = m_bed->records(kWorkspace).value(u"syncStates"_s).toArray();
    // The cloud keeps one sync state for the workspace; its key may be left out, but when present
    // it follows the sync-11 pattern.
    QCOMPARE(states.size(), 1);
    const QCborMap state = states.at(0).toMap();
    QVERIFY(QRegularExpression(u"^sync-11-[0-9a-f]{24}$"_s)
                    .match(state.value(u"idempotencyKey"_s).toString())
                    .hasMatch()
            || !state.contains(u"idempotencyKey"_s));
    QVERIFY(QRegularExpression(u"^desktop-1-[0-9a-f]{24}$"_s)
                    .match(state.value(u"instanceID"_s).toString())
                    .hasMatch());
    // The expected platform is fixed, so this check passes only when the test runs on Linux.
    QCOMPARE(state.value(u"platform"_s).toString(), u"linux"_s);
    QCOMPARE(state.value(u"appVersion"_s).toString(), QString::fromLatin1(buildconfig::kVersion));
    QCOMPARE(state.value(u"status"_s).toString(), u"synced"_s);
    // A cursor of "0" means the first sync ended without passing any change event.
    QCOMPARE(state.value(u"cursor"_s).toString(), u"0"_s);
    // The recorded times must be the very strings kept in the store's meta, and lastSyncRecordAt
    // equal to lastSyncAt shows that the record went out for this sync.
    QCOMPARE(state.value(u"lastSyncAt"_s).toString(), store->meta(u"lastSyncAt"_s).value());
    QCOMPARE(state.value(u"observedAt"_s).toString(), store->meta(u"lastSyncAt"_s).value());
    QCOMPARE(state.value(u"lastFullSyncAt"_s).toString(), store->meta(u"lastFullSyncAt"_s).value());
    QCOMPARE(store->meta(u"lastSyncRecordAt"_s), store->meta(u"lastSyncAt"_s));
    // The recording request itself sent a key in the sync pattern, even though the stored state
    // may leave it out.
    const QJsonArray recorded = m_bed->requests(u"/api/desktop/ai-agent/sync-states/record"_s);
    QVERIFY(QRegularExpression(u"^sync-11-[0-9a-f]{24}$"_s)
                    .match(QJsonDocument::fromJson(
                                   recorded[0][u"body"_s].toString().toUtf8())[u"idempotencyKey"_s]
                                   .toString())
                    .hasMatch());
    // A successful first sync leaves the periodic background sync armed.
    QVERIFY(service->backgroundSyncScheduled());
}

void TestMirrorSync::replayAppliesChangesDeletionsAndForeignEvents()
{
    m_bed->seed(kWorkspace, 40);
    auto service = m_bed->makeService();
    await(service->selectWorkspace(kWorkspace));
    // Clearing the log after the first sync makes the counts below cover only the replay.
    m_bed->cloud().resetRequests();

    // upsertRow returns the new event's id; here only its being positive is checked at the end.
    const qint64 inserted = m_bed->upsertRow(
            kWorkspace,
            u"customers"_s,
            0,
            R"({"fullName":"Çağrı Öztürk","city":"Iğdır","balance":3.0,"tags":[]})");
    m_bed->upsertRow(
            kWorkspace, u"products"_s, 2, R"({"name":"Defter","unitPrice":12.0,"stock":5})");
    m_bed->deleteRow(kWorkspace, u"orders"_s, 3);
    // An event for a table outside the mirror's entity types, at version 1.
    const qint64 foreign = m_bed->addEvent(kWorkspace, u"invoices"_s, 77, 1);
    // An event whose record no longer exists on the cloud.
    const qint64 vanished = m_bed->addEvent(kWorkspace, u"order_items"_s, 9999, 4);
    // The vanished event was added last, so its id is the cloud's newest.
    const qint64 last = m_bed->cloudLastEventID(kWorkspace);
    QCOMPARE(last, vanished);

    await(service->synchronizeThrough(last));
    MirrorStore *store = service->store();
    QCOMPARE(store->lastEventID(), last);
    QCOMPARE(store->meta(u"freshness"_s), u"synced"_s);
    QCOMPARE(m_bed->storeRows(m_bed->livePath(), kWorkspace), m_bed->cloudRows(kWorkspace));

    // The deleted order stays as a marker row: flagged deleted, its data emptied to {}, and its
    // version raised to 2.
    const auto marker = m_bed->fileRows(
            m_bed->livePath(),
            kWorkspace,
            u"SELECT isDeleted, dataJson, sourceVersion FROM orders WHERE sourceID = 3"_s);
    QCOMPARE(marker.size(), 1);
    QCOMPARE(marker[0][0].toLongLong(), 1);
    QCOMPARE(marker[0][1].toString(), u"{}"_s);
    QCOMPARE(marker[0][2].toString(), u"2"_s);
    // A change whose record the cloud no longer returns is stored as a deleted row carrying that
    // event's version, 4.
    const auto vanishedRow = m_bed->fileRows(
            m_bed->livePath(),
            kWorkspace,
            u"SELECT isDeleted, sourceVersion FROM order_items WHERE sourceID = 9999"_s);
    QCOMPARE(vanishedRow.size(), 1);
    QCOMPARE(vanishedRow[0][0].toLongLong(), 1);
    QCOMPARE(vanishedRow[0][1].toString(), u"4"_s);

    // The foreign event moved the cursor and was recorded, without a record request.
    const auto processed = m_bed->fileRows(
            m_bed->livePath(),
            kWorkspace,
            u"SELECT entityType, entityID FROM processed_events WHERE eventID = %1"_s.arg(foreign));
    QCOMPARE(processed.size(), 1);
    QCOMPARE(processed[0][0].toString(), u"invoices"_s);
    // Entity fetches are logged once per replayed event; none of them may name the foreign type.
    const QJsonArray fetches = m_bed->requests(u"/api/desktop/ai-agent/mirror/entities"_s);
    QCOMPARE(fetches.size(), int(last - 1)); // every event but the foreign one
    for (const QJsonValue &fetch : fetches)
        QVERIFY(queryOf(fetch.toObject(), u"entityType"_s) != u"invoices"_s);
    QVERIFY(inserted > 0);
}

void TestMirrorSync::eventsAfterTheHighWaterMarkWaitForTheNextSync()
{
    m_bed->seed(kWorkspace, 20);
    auto service = m_bed->makeService();
    await(service->selectWorkspace(kWorkspace));

    // Seven product upserts add seven events after the first sync, the newest being 7.
    for (qint64 id = 1; id <= 7; ++id)
        m_bed->upsertRow(kWorkspace, u"products"_s, id, R"({"name":"Kalem","stock":1})");
    // The feed serves two events per page and names event 5 as its mark; 6 and 7 exist already.
    m_bed->settings(kWorkspace, R"("eventsPageLimit":2,"replayHighWaterEventID":5)");
    m_bed->cloud().resetRequests();
    // The sync stops at the mark, 5, even though events 6 and 7 already exist.
    await(service->synchronizeThrough(5));
    QCOMPARE(service->store()->lastEventID(), 5);

    const QJsonArray pages = m_bed->requests(u"/api/desktop/ai-agent/mirror/events"_s);
    // The first page carries no mark; after it every page is bounded by 5, and at two events a
    // page the cursor goes to 2, then 4, then 5.
    QCOMPARE(pages.size(), 3);
    QCOMPARE(queryOf(pages[0].toObject(), u"untilEventID"_s), QString());
    QCOMPARE(queryOf(pages[1].toObject(), u"untilEventID"_s), u"5"_s);
    QCOMPARE(queryOf(pages[1].toObject(), u"afterEventID"_s), u"2"_s);
    QCOMPARE(queryOf(pages[2].toObject(), u"afterEventID"_s), u"4"_s);
    // The members go out in their order, the mark before the limit.
    QStringList names;
    for (const QJsonValue &pair : pages[1][u"query"_s].toArray())
        names.append(pair[0].toString());
    QCOMPARE(names, (QStringList{u"accessID"_s, u"afterEventID"_s, u"untilEventID"_s, u"limit"_s}));

    // Clearing the mark lets the next sync reach the newest event, 7.
    m_bed->settings(kWorkspace, R"("replayHighWaterEventID":null)");
    await(service->synchronizeThrough(7));
    QCOMPARE(service->store()->lastEventID(), 7);
}

void TestMirrorSync::snapshotStrategyReplacesEveryRow()
{
    m_bed->seed(kWorkspace, 30);
    auto service = m_bed->makeService();
    await(service->selectWorkspace(kWorkspace));
    // A row the cloud does not have; a new snapshot must not keep it.
    service->store()->upsert(u"customers"_s,
                             mirrorRecord(5000, u"1"_s, u"2026-01-01T00:00:00.000Z"_s, QCborMap()));
    // The target is the customer change's event, reached here through a fresh snapshot rather than
    // a replay.
    const qint64 event = m_bed->upsertRow(
            kWorkspace, u"customers"_s, 1, R"({"fullName":"Yeni Ad"})");
    // The cloud answers the next sync with the snapshot strategy once, so the service starts a
    // second snapshot.
    m_bed->settings(kWorkspace, R"("snapshotStrategyAnswers":1)");
    // Attached only after the first sync, so only the later sync is logged.
    ProgressLog log(*service);
    await(service->synchronizeThrough(event));

    // Equal rows show that the local-only row 5000 is gone.
    QCOMPARE(m_bed->storeRows(m_bed->livePath(), kWorkspace), m_bed->cloudRows(kWorkspace));
    QCOMPARE(service->store()->lastEventID(), event); // the new snapshot's cursor
    QCOMPARE(service->store()->meta(u"freshness"_s), u"synced"_s);
    // One snapshot comes from the selection and one from this sync.
    QCOMPARE(m_bed->requests(u"/api/desktop/ai-agent/mirror/snapshots/start"_s).size(), 2);
    // A later sync of the same selection runs quietly, its new snapshot included (the first
    // sync's ready report may make way for the idle value meanwhile).
    for (const MirrorSyncProgress &report : log.reports())
        QCOMPARE(report.phase, MirrorSyncPhase::Idle);
}

void TestMirrorSync::selectingTheSameWorkspaceTwiceSharesOneSync()
{
    m_bed->seed(kWorkspace, 10);
    auto service = m_bed->makeService();
    // Both selections start before either is awaited; the second shares the first's sync, so the
    // cloud sees one manifest request.
    auto first = service->selectWorkspace(kWorkspace);
    auto second = service->selectWorkspace(kWorkspace);
    await(std::move(first));
    await(std::move(second));
    QCOMPARE(m_bed->cloud().requestCount(u"/api/desktop/ai-agent/mirror/manifest"_s), 1);
    QCOMPARE(service->store()->meta(u"freshness"_s), u"synced"_s);
}

void TestMirrorSync::disabledPolicyReportsAndKeepsTheOpenStore()
{
    m_bed->seed(kWorkspace, 10);
    auto service = m_bed->makeService();
    await(service->selectWorkspace(kWorkspace));
    // The policy is turned off after the first sync, with a new event waiting behind it.
    m_bed->settings(kWorkspace, R"("policy":{"localMirrorEnabled":false})");
    const qint64 event = m_bed->upsertRow(kWorkspace, u"customers"_s, 1, R"({"fullName":"X"})");
    await(service->synchronizeThrough(0)); // nothing to wait for
    // A target beyond the store's cursor makes the service try to sync; it fails with StateError
    // and leaves the disabled report in place.
    QVERIFY_THROWS_EXCEPTION(StateError, await(service->synchronizeThrough(event)));
    QCOMPARE(service->progress().phase, MirrorSyncPhase::Disabled);
    QCOMPARE(service->progress().title, u"Yerel veritabanı bu çalışma alanında kapalı"_s);
    QCOMPARE(service->progress().detail,
             u"Wren veya yerel veri iznini çalışma alanı ayarlarından açın."_s);
    // The store opened by the first sync remains open.
    QVERIFY(service->store() && service->store()->isOpen());
    QVERIFY(!service->heartbeatRunning()); // and so no job polls while the mirror is off

    // Turned on again, the mirror catches up and the panel says it is back.
    m_bed->settings(kWorkspace, R"("policy":{"localMirrorEnabled":true})");
    // Logged from here on, so a Ready report shows that this catch-up sync ran to the end.
    ProgressLog log(*service);
    await(service->synchronizeThrough(event));
    QVERIFY(log.contains(MirrorSyncPhase::Ready));
    QVERIFY(service->progress().phase != MirrorSyncPhase::Disabled);
    QVERIFY(service->heartbeatRunning());
}

void TestMirrorSync::manifestMismatches_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("failure"); // empty: the sync ends quietly

    // An extra entity type fails the sync with the schema mismatch message; a manifest naming
    // workspace 12 instead ends the sync without failure and before any preparing step.
    QTest::newRow("one more entity type")
            << QByteArray(R"("manifestExtraEntityTypes":["invoices"])")
            << u"Orvane entity ve yerel şema bildirimi uyuşmuyor."_s;
    QTest::newRow("another workspace") << QByteArray(R"("manifestWorkspaceID":12)") << QString();
}

void TestMirrorSync::manifestMismatches()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, failure);
    m_bed->seed(kWorkspace, 10);
    // Settings go in before the service exists, so the very first manifest already carries the
    // mismatch.
    m_bed->settings(kWorkspace, settings);
    auto service = m_bed->makeService();
    ProgressLog log(*service);
    // failureOf returns the thrown message, or "<no failure>" when the call returned normally.
    const QString message = failureOf([&] { await(service->selectWorkspace(kWorkspace)); });
    if (failure.isEmpty()) {
        QCOMPARE(message, u"<no failure>"_s);
        QVERIFY(!log.contains(MirrorSyncPhase::Failed));
        QVERIFY(!log.contains(MirrorSyncPhase::Preparing));
    } else {
        QCOMPARE(message, failure);
        QCOMPARE(log.reports().constLast().phase, MirrorSyncPhase::Failed);
        QCOMPARE(log.reports().constLast().detail,
                 u"Sunucu verileri alınamadı. Otomatik olarak yeniden denenecek."_s);
    }
    // In both rows no store is left open and no live file exists.
    QVERIFY(!service->store());
    QVERIFY(!QFileInfo::exists(m_bed->livePath()));
    QVERIFY(service->backgroundSyncScheduled()); // a failed first sync is retried in the background
}

void TestMirrorSync::synchronizeThroughAKnownEventAsksNothing()
{
    m_bed->seed(kWorkspace, 10);
    // The event is created before the first sync, so that sync's snapshot already covers it.
    const qint64 event = m_bed->upsertRow(kWorkspace, u"customers"_s, 1, R"({"fullName":"X"})");
    auto service = m_bed->makeService();
    await(service->selectWorkspace(kWorkspace));
    m_bed->cloud().resetRequests();
    // Targets at or below the store's cursor return without any manifest or events request.
    await(service->synchronizeThrough(event));
    await(service->synchronizeThrough(event - 1));
    QCOMPARE(m_bed->cloud().requestCount(u"/api/desktop/ai-agent/mirror/manifest"_s), 0);
    QCOMPARE(m_bed->cloud().requestCount(u"/api/desktop/ai-agent/mirror/events"_s), 0);

    // A second service with no workspace selected; both calls fail, each with its own message.
    MirrorSyncService none(m_bed->mirrorDirectory(),
                           &m_bed->session(),
                           MirrorSyncBed::kAccount,
                           &m_bed->keychain());
    QCOMPARE(failureOf([&] { await(none.synchronizeThrough(1)); }), u"Aktif çalışma alanı yok."_s);
    QCOMPARE(failureOf([&] { await(none.queryReadOnly(u"SELECT 1"_s)); }),
             u"Aktif Orvane çalışma alanı yok."_s);
}

void TestMirrorSync::burstOfChangeNoticesBecomesOneSync()
{
    m_bed->seed(kWorkspace, 10);
    auto service = m_bed->makeService();
    await(service->selectWorkspace(kWorkspace));
    m_bed->cloud().resetRequests();
    // Five notices in a row collapse into one sync, which makes one manifest request.
    for (int i = 0; i < 5; ++i)
        service->scheduleImmediateSync();
    QVERIFY(waitUntil([&] {
        return m_bed->cloud().requestCount(u"/api/desktop/ai-agent/mirror/manifest"_s) == 1;
    }));
    QVERIFY(waitUntil([&] { return !service->syncInFlight(); }));
    // Spinning for a while after the sync checks that no delayed extra sync fires.
    spin(std::chrono::milliseconds(100));
    QCOMPARE(m_bed->cloud().requestCount(u"/api/desktop/ai-agent/mirror/manifest"_s), 1);

    // A notice while a sync runs waits for it and then syncs once more.
    m_bed->cloud().injectFault(
            {{u"path"_s, u"/api/desktop/ai-agent/mirror/events"_s}, {u"delayMs"_s, 150}});
    // The 150 ms delay on the events path keeps this sync in flight while the notices below
    // arrive.
    service->scheduleImmediateSync();
    QVERIFY(waitUntil([&] { return service->syncInFlight(); }));
    const qint64 event = m_bed->upsertRow(kWorkspace, u"customers"_s, 1, R"({"fullName":"Son"})");
    // Two notices during the running sync lead to one follow-up sync, not two.
    service->scheduleImmediateSync();
    service->scheduleImmediateSync();
    QVERIFY(waitUntil(
            [&] { return service->store()->lastEventID() == event && !service->syncInFlight(); }));
    spin(std::chrono::milliseconds(100));
    // One manifest request comes from the burst, one from the delayed sync and one from the
    // follow-up.
    QCOMPARE(m_bed->cloud().requestCount(u"/api/desktop/ai-agent/mirror/manifest"_s), 3);
}

void TestMirrorSync::failedFirstSyncIsRetriedByTheBackgroundSync()
{
    m_bed->seed(kWorkspace, 10);
    m_bed->cloud().injectFault(
            {{u"path"_s, u"/api/desktop/ai-agent/mirror/manifest"_s}, {u"status"_s, 503}});
    auto service = m_bed->makeService();
    // Shortening the background interval to 50 ms makes the retry come quickly.
    MirrorSyncTimings timings = MirrorSyncBed::fastTimings();
    timings.background = std::chrono::milliseconds(50);
    service->setTimings(timings);
    // A 503 from the manifest surfaces from selectWorkspace as AuthFailure.
    QVERIFY_THROWS_EXCEPTION(AuthFailure, await(service->selectWorkspace(kWorkspace)));
    QVERIFY(service->backgroundSyncScheduled());
    // This passes only once a retried background sync gets its manifest and completes.
    QVERIFY(waitUntil([&] {
        return service->store() && service->store()->meta(u"freshness"_s) == u"synced"_s;
    }));
    QCOMPARE(m_bed->storeRows(m_bed->livePath(), kWorkspace), m_bed->cloudRows(kWorkspace));
}

void TestMirrorSync::disposeStopsEverything()
{
    m_bed->seed(kWorkspace, 10);
    auto service = m_bed->makeService();
    await(service->selectWorkspace(kWorkspace));
    // Both the background sync and the heartbeat are running after a successful selection.
    QVERIFY(service->backgroundSyncScheduled() && service->heartbeatRunning());
    // dispose closes the store and stops both the background sync and the heartbeat.
    service->dispose();
    QVERIFY(!service->store());
    QVERIFY(!service->backgroundSyncScheduled() && !service->heartbeatRunning());
    m_bed->cloud().resetRequests();
    // After dispose, a new selection and an immediate sync send no requests, and a read fails
    // because no mirror is ready.
    await(service->selectWorkspace(MirrorSyncBed::kOtherWorkspace));
    service->scheduleImmediateSync();
    spin(std::chrono::milliseconds(100));
    QCOMPARE(m_bed->cloud().requestCount(u"/api/desktop/ai-agent/mirror/manifest"_s), 0);
    QCOMPARE(failureOf([&] { await(service->queryReadOnly(u"SELECT 1"_s)); }),
             u"Çalışma alanının yerel aynası hazır değil."_s);
}

ORVANE_TEST_MAIN(TestMirrorSync)
#include "tst_mirrorsync.moc"
