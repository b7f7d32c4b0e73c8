// The mirror sync when the cloud misbehaves (devcloud's fault routes and knobs): failed
// downloads, a snapshot that never gets ready, a schema change on the server and a workspace
// switch in the middle of a download, a mirror file that no longer opens with its key.
#include "mirrorsyncbed.h"

#include <testsupport.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kWorkspace = MirrorSyncBed::kWorkspace;
// Paths of devcloud routes, used both to aim injected faults and to count or read the requests the
// sync made.
const QString kChunk = u"/api/desktop/ai-agent/mirror/snapshots/chunk"_s;
const QString kStart = u"/api/desktop/ai-agent/mirror/snapshots/start"_s;
const QString kStatus = u"/api/desktop/ai-agent/mirror/snapshots/status"_s;
const QString kEvents = u"/api/desktop/ai-agent/mirror/events"_s;
const QString kManifest = u"/api/desktop/ai-agent/mirror/manifest"_s;
// Progress detail expected after the failures below that leave a retry to the service.
const QString kRetryLater = u"Sunucu verileri alınamadı. Otomatik olarak yeniden denenecek."_s;

// Reads a recorded request's body, which devcloud keeps as text, parses it as JSON and returns one
// member as a string; a missing member gives an empty string.
QString bodyMember(const QJsonValue &request, const QString &name)
{
    return QJsonDocument::fromJson(request[u"body"_s].toString().toUtf8())[name].toString();
}

// A recorded query is an array of [name, value] pairs; the first pair whose name matches gives its
// value, so [["accessID","11"]] yields "11", and no match yields an empty string.
QString queryOf(const QJsonValue &request, const QString &name)
{
    for (const QJsonValue &pair : request[u"query"_s].toArray()) {
        if (pair.toArray().at(0).toString() == name)
            return pair.toArray().at(1).toString();
    }
    return {};
}

} // namespace

class TestMirrorSyncFaults final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void failedChunkOfAFirstSyncDeletesTheIncompleteStore();
    void failureOfAStoreWithDataKeepsItForRepair();
    void snapshotStuckBuildingFailsAndTheNextAttemptReusesItsKey();
    void schemaChangedOnTheServerIsRetriedOnce_data();
    void schemaChangedOnTheServerIsRetriedOnce();
    void switchingWorkspaceDuringASnapshotLeavesTheNewStoreAlone();
    void fileThatNoLongerOpensWithItsKeyIsKeptAsideAndRebuilt();
    void lateFailureOfAnAbandonedSyncEndsQuietly_data();
    void lateFailureOfAnAbandonedSyncEndsQuietly();

private:
    std::unique_ptr<MirrorSyncBed> m_bed;
};

// Each test function, and each data row, gets a new bed, so injected faults, settings and request
// logs never carry over.
void TestMirrorSyncFaults::init()
{
    m_bed = std::make_unique<MirrorSyncBed>();
    QVERIFY(m_bed->start());
}

void TestMirrorSyncFaults::cleanup()
{
    m_bed.reset();
}

// With 1500 rows the download spans several chunks; the 500 comes with a skip of 2, after
// downloading has begun, which the log confirms.
void TestMirrorSyncFaults::failedChunkOfAFirstSyncDeletesTheIncompleteStore()
{
    m_bed->seed(kWorkspace, 1500);
    m_bed->cloud().injectFault({{u"path"_s, kChunk}, {u"skip"_s, 2}, {u"status"_s, 500}});
    auto service = m_bed->makeService();
    ProgressLog log(*service);
    // failureOf returns the message of what the call threw; the expected text is the service's
    // own, not anything the 500 carried.
    QCOMPARE(failureOf([&] { await(service->selectWorkspace(kWorkspace)); }),
             u"İşlem tamamlanamadı. Bilgilerinizi kontrol edip tekrar deneyin."_s);
    QVERIFY(log.contains(MirrorSyncPhase::Downloading));
    QCOMPARE(service->progress().phase, MirrorSyncPhase::Failed);
    QCOMPARE(service->progress().title, u"Yerel veritabanı hazırlanamadı"_s);
    QCOMPARE(service->progress().detail, kRetryLater);
    QVERIFY(!service->store());
    // A first sync has no earlier data worth keeping, so the half-written file goes along with its
    // SQLite -wal and -shm companions.
    for (const QString &file : QStringList{
                 m_bed->livePath(), m_bed->livePath() + u"-wal"_s, m_bed->livePath() + u"-shm"_s})
        QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
    // The failure leaves a background retry scheduled.
    QVERIFY(service->backgroundSyncScheduled());

    // The next attempt starts from an empty file and completes.
    await(service->selectWorkspace(kWorkspace));
    QCOMPARE(m_bed->storeRows(m_bed->livePath(), kWorkspace), m_bed->cloudRows(kWorkspace));
}

void TestMirrorSyncFaults::failureOfAStoreWithDataKeepsItForRepair()
{
    m_bed->seed(kWorkspace, 60);
    auto service = m_bed->makeService();
    await(service->selectWorkspace(kWorkspace));
    // upsertRow returns the cloud event id of the change, which synchronizeThrough then has to
    // reach.
    const qint64 event = m_bed->upsertRow(
            kWorkspace, u"customers"_s, 1, R"({"fullName":"Değişti"})");
    m_bed->cloud().injectFault(
            {{u"path"_s, kEvents}, {u"status"_s, 503}, {u"code"_s, u"maintenance"_s}});
    // A 503 with the maintenance code on the events feed is expected to surface as AuthFailure.
    QVERIFY_THROWS_EXCEPTION(AuthFailure, await(service->synchronizeThrough(event)));
    QVERIFY(service->store());
    // Unlike a first sync, a store that already holds data is kept and only marked
    // repair_required.
    QCOMPARE(service->store()->meta(u"freshness"_s), u"repair_required"_s);
    QCOMPARE(service->progress().detail, kRetryLater);
    // The 12 customers from the earlier sync are still on disk.
    QCOMPARE(m_bed->fileRows(
                          m_bed->livePath(), kWorkspace, u"SELECT count(*) FROM customers"_s)[0][0]
                     .toInt(),
             12);

    // Remote jobs are not listed from a store that needs repair, and nothing is asked for.
    m_bed->cloud().resetRequests();
    QCOMPARE(await(service->queuedJobs()).size(), 0);
    QCOMPARE(m_bed->cloud().requestCount(u"/api/desktop/ai-agent/jobs"_s), 0);

    // The same target event is reached once the events route answers again, and freshness returns
    // to synced.
    await(service->synchronizeThrough(event));
    QCOMPARE(service->store()->meta(u"freshness"_s), u"synced"_s);
    QCOMPARE(m_bed->storeRows(m_bed->livePath(), kWorkspace), m_bed->cloudRows(kWorkspace));
    QVERIFY(service->progress().phase != MirrorSyncPhase::Failed); // the panel says it is over

    // An event the feed withholds cannot be reached: the store is marked for repair.
    const qint64 withheld = m_bed->upsertRow(
            kWorkspace, u"customers"_s, 2, R"({"fullName":"Gizli"})");
    // The feed's replay high-water mark is set one below the new event, so replay stops just short
    // of it: with an event id of 70 the feed serves up to 69.
    m_bed->settings(kWorkspace, "\"replayHighWaterEventID\":" + QByteArray::number(withheld - 1));
    QCOMPARE(failureOf([&] { await(service->synchronizeThrough(withheld)); }),
             u"Yerel ayna tetikleyici olayına kadar eşitlenemedi."_s);
    QCOMPARE(service->store()->meta(u"freshness"_s), u"repair_required"_s);
}

// Polling the snapshot status stops after 30 answers, one fewer than the 31 the cloud needs to
// build, so the first attempt fails while the second can finish.
void TestMirrorSyncFaults::snapshotStuckBuildingFailsAndTheNextAttemptReusesItsKey()
{
    m_bed->seed(kWorkspace, 40);
    auto service = m_bed->makeService();
    await(service->selectWorkspace(kWorkspace));
    // The feed asks for a new snapshot twice, and the cloud takes 31 answers to build it.
    m_bed->settings(kWorkspace, R"("snapshotStrategyAnswers":2,"snapshotBuildingAnswers":31)");
    const qint64 event = m_bed->upsertRow(
            kWorkspace, u"products"_s, 3, R"({"name":"Silgi","unitPrice":4.5})");
    m_bed->cloud().resetRequests();

    QCOMPARE(failureOf([&] { await(service->synchronizeThrough(event)); }),
             u"Orvane mirror snapshot hazır değil."_s);
    QCOMPARE(m_bed->cloud().requestCount(kStatus), 30);
    // The idempotency key of the unfinished snapshot stays in the store's meta for the next
    // attempt.
    const std::optional<QString> key = service->store()->meta(u"snapshotIdempotencyKey"_s);
    QVERIFY(key);
    QCOMPARE(service->store()->meta(u"freshness"_s), u"repair_required"_s);
    // The rows stay until a new snapshot is complete.
    QCOMPARE(
            m_bed->fileRows(m_bed->livePath(), kWorkspace, u"SELECT count(*) FROM products"_s)[0][0]
                    .toInt(),
            4);

    await(service->synchronizeThrough(event));
    // Both start requests, the failed one and the retry, carry the same key, and the completed
    // snapshot then clears it from meta.
    const QJsonArray starts = m_bed->requests(kStart);
    QCOMPARE(starts.size(), 2);
    QCOMPARE(bodyMember(starts[0], u"idempotencyKey"_s), *key);
    QCOMPARE(bodyMember(starts[1], u"idempotencyKey"_s), *key);
    QVERIFY(!service->store()->meta(u"snapshotIdempotencyKey"_s));
    QCOMPARE(service->store()->meta(u"freshness"_s), u"synced"_s);
    QCOMPARE(m_bed->storeRows(m_bed->livePath(), kWorkspace), m_bed->cloudRows(kWorkspace));
}

// One schema fault is absorbed by the single retry; a second one ends the sync with the server's
// message passed through.
void TestMirrorSyncFaults::schemaChangedOnTheServerIsRetriedOnce_data()
{
    QTest::addColumn<int>("faults");
    QTest::addColumn<QString>("failure");
    QTest::newRow("once") << 1 << u"<no failure>"_s;
    QTest::newRow("twice") << 2 << u"Şema değişti; yeniden deneyin."_s;
}

void TestMirrorSyncFaults::schemaChangedOnTheServerIsRetriedOnce()
{
    QFETCH(int, faults);
    QFETCH(QString, failure);
    m_bed->seed(kWorkspace, 30);
    // count makes the 409 schema-changed answer come that many times on chunk requests.
    m_bed->cloud().injectFault({{u"path"_s, kChunk},
                                {u"count"_s, faults},
                                {u"status"_s, 409},
                                {u"code"_s, u"ai_agent_snapshot_schema_changed"_s},
                                {u"message"_s, u"Şema değişti; yeniden deneyin."_s}});
    auto service = m_bed->makeService();
    QCOMPARE(failureOf([&] { await(service->selectWorkspace(kWorkspace)); }), failure);
    // Both rows ask for the manifest exactly twice: the first try plus one retry, never a third.
    QCOMPARE(m_bed->cloud().requestCount(kManifest), 2); // exactly one retry with a fresh manifest
    if (faults == 1) {
        QCOMPARE(service->store()->meta(u"freshness"_s), u"synced"_s);
        QCOMPARE(m_bed->storeRows(m_bed->livePath(), kWorkspace), m_bed->cloudRows(kWorkspace));
        // The download cut for the old schema started over with a new key.
        const QJsonArray starts = m_bed->requests(kStart);
        QCOMPARE(starts.size(), 2);
        // A schema change, unlike a stuck snapshot, starts the second download with a different
        // idempotency key.
        QVERIFY(bodyMember(starts[0], u"idempotencyKey"_s)
                != bodyMember(starts[1], u"idempotencyKey"_s));
    } else {
        // The failed first sync leaves neither a store nor a live file.
        QVERIFY(!service->store());
        QVERIFY(!QFileInfo::exists(m_bed->livePath()));
    }
}

void TestMirrorSyncFaults::switchingWorkspaceDuringASnapshotLeavesTheNewStoreAlone()
{
    // 3000 rows keep the first download busy for several chunks, and the first four chunk requests
    // are delayed 150 ms each, leaving time to switch.
    m_bed->seed(kWorkspace, 3000);
    m_bed->seed(MirrorSyncBed::kOtherWorkspace, 50, 9);
    // Slow pages: the switch happens while the first download is under way.
    m_bed->cloud().injectFault({{u"path"_s, kChunk}, {u"count"_s, 4}, {u"delayMs"_s, 150}});
    auto service = m_bed->makeService();
    ProgressLog log(*service);
    auto first = service->selectWorkspace(kWorkspace);
    // The switch must come after downloading started, or the test would not cover an interrupted
    // download.
    QVERIFY(waitUntil([&] { return service->progress().phase == MirrorSyncPhase::Downloading; }));

    await(service->selectWorkspace(MirrorSyncBed::kOtherWorkspace));
    // The first selection's task ends without throwing once the other workspace has taken over.
    await(std::move(first)); // the old sync stops quietly
    // spin lets the delayed pages still on the wire come back, so any late write to the store
    // would show in the checks below.
    spin(400ms);             // late pages of the old download arrive and are dropped

    QCOMPARE(service->accessID(), MirrorSyncBed::kOtherWorkspace);
    QCOMPARE(service->store()->workspaceID(), MirrorSyncBed::kOtherWorkspace);
    QCOMPARE(m_bed->storeRows(m_bed->livePath(MirrorSyncBed::kOtherWorkspace),
                              MirrorSyncBed::kOtherWorkspace),
             m_bed->cloudRows(MirrorSyncBed::kOtherWorkspace));
    QCOMPARE(service->store()->meta(u"freshness"_s), u"synced"_s);
    QVERIFY(!log.contains(MirrorSyncPhase::Failed));
    // The old download stopped at its next check: no more than the pages already asked for.
    int oldPages = 0;
    // Chunk requests with accessID 11 belong to the old download; more than 3 would mean it kept
    // going after the switch.
    for (const QJsonValue &request : m_bed->requests(kChunk))
        oldPages += queryOf(request, u"accessID"_s) == u"11"_s ? 1 : 0;
    QVERIFY2(oldPages <= 3, qPrintable(QString::number(oldPages)));
    // The abandoned file has no lastFullSyncAt entry, so it was never marked as a finished sync.
    const auto oldMeta = m_bed->fileRows(
            m_bed->livePath(),
            kWorkspace,
            u"SELECT count(*) FROM mirror_meta WHERE key = 'lastFullSyncAt'"_s);
    QCOMPARE(oldMeta[0][0].toInt(), 0);
}

void TestMirrorSyncFaults::fileThatNoLongerOpensWithItsKeyIsKeptAsideAndRebuilt()
{
    m_bed->seed(kWorkspace, 40);
    {
        auto first = m_bed->makeService();
        await(first->selectWorkspace(kWorkspace));
    }
    // The file no longer opens with the keyring's key, as after a keyring reset. Its key salt
    // is changed rather than the key: the test programs of one run share the keyring.
    QFile live(m_bed->livePath());
    QVERIFY(live.open(QIODevice::ReadWrite));
    const QByteArray salt = live.read(16);
    QByteArray otherSalt = salt;
    // Bitwise NOT changes every byte, so the new salt differs from the old one at all 16
    // positions.
    for (char &byte : otherSalt)
        byte = char(~byte);
    QVERIFY(live.seek(0) && live.write(otherSalt) == 16);
    live.close();

    auto service = m_bed->makeService();
    await(service->selectWorkspace(kWorkspace));
    // The file that no longer opens does not fail the selection: a fresh mirror is built and
    // reaches Ready.
    QCOMPARE(service->progress().phase, MirrorSyncPhase::Ready);
    QCOMPARE(m_bed->storeRows(m_bed->livePath(), kWorkspace), m_bed->cloudRows(kWorkspace));

    // The unreadable file is kept beside the new one, whole.
    const QStringList kept = QDir(m_bed->mirrorDirectory())
                                     .entryList({u"workspace_11.db.unreadable-*"_s}, QDir::Files)
                                     .filter(QRegularExpression(u"\\d{8}T\\d{6}Z$"_s));
    QCOMPARE(kept.size(), 1);
    QFile keptFile(m_bed->mirrorDirectory() + u'/' + kept.first());
    QVERIFY(keptFile.open(QIODevice::ReadWrite));
    // Its header still carries the changed salt, so it was moved aside untouched; writing the
    // original salt back lets it open with the keyring's key.
    QCOMPARE(keptFile.read(16), otherSalt);
    QVERIFY(keptFile.seek(0) && keptFile.write(salt) == 16);
    keptFile.close();
    // One lastFullSyncAt entry shows the kept file is the complete earlier mirror.
    QCOMPARE(m_bed->fileRows(
                          keptFile.fileName(),
                          kWorkspace,
                          u"SELECT count(*) FROM mirror_meta WHERE key = 'lastFullSyncAt'"_s)[0][0]
                     .toInt(),
             1);
}

void TestMirrorSyncFaults::lateFailureOfAnAbandonedSyncEndsQuietly_data()
{
    QTest::addColumn<bool>("serviceGone");
    QTest::newRow("service gone after sign-out") << true;
    QTest::newRow("another workspace selected") << false;
}

// The manifest answer is delayed 300 ms and then fails with 503, so the selection is abandoned
// while its request is in flight.
void TestMirrorSyncFaults::lateFailureOfAnAbandonedSyncEndsQuietly()
{
    QFETCH(bool, serviceGone);
    m_bed->seed(kWorkspace, 10);
    m_bed->seed(MirrorSyncBed::kOtherWorkspace, 10, 9);
    // The first manifest fails, but only once its selection was abandoned.
    m_bed->cloud().injectFault({{u"path"_s, kManifest}, {u"delayMs"_s, 300}, {u"status"_s, 503}});
    auto service = m_bed->makeService();
    ProgressLog log(*service);
    auto first = service->selectWorkspace(kWorkspace);
    // Waiting for the first manifest request makes the abandon happen after the request left and
    // before its failure returns.
    QVERIFY(waitUntil([&] { return m_bed->cloud().requestCount(kManifest) == 1; }));
    if (serviceGone)
        service.reset();
    else
        await(service->selectWorkspace(MirrorSyncBed::kOtherWorkspace));

    // The abandoned task finishes with no failure even though its manifest got a 503.
    QCOMPARE(failureOf([&] { await(std::move(first)); }), u"<no failure>"_s);
    if (!serviceGone) {
        // With another workspace selected, the late 503 must not show as a Failed phase or disturb
        // the new store.
        QVERIFY(!log.contains(MirrorSyncPhase::Failed));
        QCOMPARE(service->store()->meta(u"freshness"_s), u"synced"_s);
        QCOMPARE(service->accessID(), MirrorSyncBed::kOtherWorkspace);
    }
}

ORVANE_TEST_MAIN(TestMirrorSyncFaults)
#include "tst_mirrorsyncfaults.moc"
