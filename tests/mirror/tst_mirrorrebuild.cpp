// A schema change on the cloud rebuilds the mirror in a shadow file. The live file must stay
// whole until the verified shadow replaces it, and a failure at any step must put it back.
#include "mirrorsyncbed.h"

#include <mirror/mirrorfiles.h>
#include <testsupport.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <stdexcept>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// The workspace whose files the bed creates; every seed, schema change and row query in these
// tests goes through it.
constexpr qint64 kWorkspace = MirrorSyncBed::kWorkspace;
// A column declaration the schema change adds to customers; its source path data.segment is the
// member the later upserts set, so the rebuilt table has a value to read back.
const QByteArray kSegmentColumn
        = R"({"table":"customers","name":"segment","affinity":"TEXT","sourcePath":"data.segment"})";

QStringList columnsOf(MirrorSyncBed &bed, const QString &path, const QString &table)
{
    QStringList names;
    for (const QVariantList &row :
         bed.fileRows(path, kWorkspace, u"PRAGMA table_info(%1)"_s.arg(table)))
        names.append(row.at(1).toString());
    return names;
}

// Every file of the workspace's mirror other than the live database and its companions.
QStringList leftovers(const QString &directory)
{
    QStringList out;
    // Matching by substring also catches companions such as workspace_5.shadow.db-wal, so an empty
    // list means neither a shadow nor a rollback file nor any companion of theirs is left.
    for (const QString &name : QDir(directory).entryList(QDir::Files)) {
        if (name.contains(u".shadow.db"_s) || name.contains(u".rollback"_s))
            out.append(name);
    }
    return out;
}

// A failed open records the failure and returns from this helper only; the calling test goes on.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A missing file reads as "<missing>", which no written file holds, so a comparison reports the
// absence instead of matching empty content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// init and cleanup give every test function, and every data row, a freshly started bed, so no
// workspace files or cloud state pass from one row to the next.
class TestMirrorRebuild final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void schemaChangeRebuildsInAShadowAndSwapsItIn();
    void failureAtEachStepKeepsTheLiveFile_data();
    void failureAtEachStepKeepsTheLiveFile();
    void openingPutsBackWhatAnInterruptedSwapLeft_data();
    void openingPutsBackWhatAnInterruptedSwapLeft();

private:
    std::unique_ptr<MirrorSyncBed> m_bed;
};

void TestMirrorRebuild::init()
{
    m_bed = std::make_unique<MirrorSyncBed>();
    QVERIFY(m_bed->start());
}

void TestMirrorRebuild::cleanup()
{
    m_bed.reset();
}

void TestMirrorRebuild::schemaChangeRebuildsInAShadowAndSwapsItIn()
{
    // 1200 seeded rows make the first sync, done by selectWorkspace, fill a live file whose rows
    // are kept in before.
    m_bed->seed(kWorkspace, 1200);
    auto service = m_bed->makeService();
    await(service->selectWorkspace(kWorkspace));
    const QString live = m_bed->livePath();
    const QStringList before = m_bed->storeRows(live, kWorkspace);

    // The new column and a row that uses it now exist on the cloud; the returned event is what
    // synchronizeThrough must reach.
    m_bed->changeSchema(kWorkspace, kSegmentColumn);
    const qint64 event = m_bed->upsertRow(
            kWorkspace, u"customers"_s, 1, R"({"fullName":"Ece Ak","segment":"toptan"})");

    // While the shadow fills, the live file is the old one, untouched.
    bool looked = false;
    // The probe is handed each rebuild point; only ShadowFilled is checked, when the shadow has
    // the new column and the live file still has the old columns and rows. A failing QVERIFY in
    // here returns from the lambda only, which is why looked is checked after the sync.
    service->setRebuildProbe([&](MirrorRebuildPoint point) {
        if (point != MirrorRebuildPoint::ShadowFilled)
            return;
        looked = true;
        QVERIFY(!columnsOf(*m_bed, live, u"customers"_s).contains(u"segment"_s));
        QCOMPARE(m_bed->storeRows(live, kWorkspace), before);
        const QString shadow = m_bed->mirrorDirectory() + u"/workspace_11.shadow.db"_s;
        QVERIFY(columnsOf(*m_bed, shadow, u"customers"_s).contains(u"segment"_s));
    });
    // The first sync's ready report clears itself after a moment; the log starts after that.
    QVERIFY(waitUntil([&] { return service->progress() == MirrorSyncProgress::idle(); }));
    ProgressLog log(*service);
    await(service->synchronizeThrough(event));
    // Without this the probe's checks could never have run and the test would still pass.
    QVERIFY(looked);

    const QStringList titles = log.titles();
    // The log must open with the rebuild's own report, include the verification title, and end in
    // the Ready phase.
    QCOMPARE(titles.first(), u"Yerel veritabanı güvenle yenileniyor"_s);
    QCOMPARE(log.reports().first().detail, u"Yeni şema ayrı bir şifreli dosyada hazırlanıyor."_s);
    QVERIFY(titles.contains(u"Yerel veritabanı doğrulanıyor"_s));
    QCOMPARE(log.reports().constLast().phase, MirrorSyncPhase::Ready);

    // After the swap the live path holds the rebuilt file: the new column is there and reads back
    // the upserted value.
    QVERIFY(columnsOf(*m_bed, live, u"customers"_s).contains(u"segment"_s));
    const MirrorQueryResult segment = await(
            service->queryReadOnly(u"SELECT segment FROM customers WHERE sourceID = 1"_s));
    QCOMPARE(segment.rows.first().first().toString(), u"toptan"_s);
    QCOMPARE(service->store()->meta(u"schemaVersion"_s), u"2026.05.r2"_s);
    QCOMPARE(service->store()->meta(u"freshness"_s), u"synced"_s);
    QCOMPARE(m_bed->storeRows(live, kWorkspace), m_bed->cloudRows(kWorkspace));
    // Nothing of the shadow or the rollback stays once the swap has finished.
    QCOMPARE(leftovers(m_bed->mirrorDirectory()), QStringList());
}

void TestMirrorRebuild::failureAtEachStepKeepsTheLiveFile_data()
{
    QTest::addColumn<int>("point"); // a MirrorRebuildPoint, or -1 for a failed download
    QTest::newRow("opening the shadow") << int(MirrorRebuildPoint::OpenShadow);
    // A failed download has no probe point of its own, so -1 stands for it and the cloud is made
    // to fail instead.
    QTest::newRow("downloading into it") << -1;
    QTest::newRow("integrity check") << int(MirrorRebuildPoint::Verify);
    QTest::newRow("live moved aside") << int(MirrorRebuildPoint::LiveMovedAside);
    QTest::newRow("live companions removed") << int(MirrorRebuildPoint::LiveCompanionsRemoved);
    QTest::newRow("shadow moved in") << int(MirrorRebuildPoint::ShadowMovedIn);
    QTest::newRow("shadow companions removed") << int(MirrorRebuildPoint::ShadowCompanionsRemoved);
}

void TestMirrorRebuild::failureAtEachStepKeepsTheLiveFile()
{
    QFETCH(int, point);
    m_bed->seed(kWorkspace, 900);
    auto service = m_bed->makeService();
    await(service->selectWorkspace(kWorkspace));
    const QString live = m_bed->livePath();
    const QStringList before = m_bed->storeRows(live, kWorkspace);

    m_bed->changeSchema(kWorkspace, kSegmentColumn);
    const qint64 event = m_bed->upsertRow(
            kWorkspace, u"customers"_s, 2, R"({"fullName":"Nur Su","segment":"öğrenci"})");
    if (point < 0) {
        // Makes a request to the snapshot chunk path answer with status 500, so the rebuild stops
        // while filling the shadow.
        m_bed->cloud().injectFault({{u"path"_s, u"/api/desktop/ai-agent/mirror/snapshots/chunk"_s},
                                    {u"skip"_s, 1},
                                    {u"status"_s, 500}});
    } else {
        // Throws at the chosen point; the exception must leave synchronizeThrough, which
        // QVERIFY_THROWS_EXCEPTION requires.
        service->setRebuildProbe([point](MirrorRebuildPoint at) {
            if (int(at) == point)
                throw std::runtime_error("injected rebuild failure");
        });
    }
    QVERIFY_THROWS_EXCEPTION(std::exception, await(service->synchronizeThrough(event)));

    // The previous file is back, whole, and marked for repair; nothing of the rebuild is left.
    QVERIFY(service->store() && service->store()->isOpen());
    // The store is open again on the same live path, and its freshness records that a repair is
    // due.
    QCOMPARE(service->store()->filePath(), live);
    QCOMPARE(service->store()->meta(u"freshness"_s), u"repair_required"_s);
    QCOMPARE(m_bed->storeRows(live, kWorkspace), before);
    QVERIFY(!columnsOf(*m_bed, live, u"customers"_s).contains(u"segment"_s));
    // SQLite's integrity_check answers a single row reading ok when the file is sound.
    QCOMPARE(m_bed->fileRows(live, kWorkspace, u"PRAGMA integrity_check"_s)[0][0].toString(),
             u"ok"_s);
    QCOMPARE(leftovers(m_bed->mirrorDirectory()), QStringList());
    QCOMPARE(service->progress().phase, MirrorSyncPhase::Failed);

    // The next sync compares the schema again and rebuilds.
    service->setRebuildProbe({});
    await(service->synchronizeThrough(event));
    QCOMPARE(service->store()->meta(u"freshness"_s), u"synced"_s);
    QVERIFY(columnsOf(*m_bed, live, u"customers"_s).contains(u"segment"_s));
    // The rebuilt file holds exactly the cloud's rows, the upserted one included.
    QCOMPARE(m_bed->storeRows(live, kWorkspace), m_bed->cloudRows(kWorkspace));
    QCOMPARE(leftovers(m_bed->mirrorDirectory()), QStringList());
}

void TestMirrorRebuild::openingPutsBackWhatAnInterruptedSwapLeft_data()
{
    // Each row lists the files that exist before recovery; liveAfter is the content expected at
    // workspace_5.db, which, since each file holds its own name, names the file that ended up
    // there; remaining lists every file left.
    QTest::addColumn<QStringList>(
            "present"); // files before: live, live-wal, rollback, shadow, shadow-wal
    QTest::addColumn<QByteArray>("liveAfter");
    QTest::addColumn<QStringList>("remaining");

    const QString live = u"workspace_5.db"_s;
    const QString rollback = u"workspace_5.db.rollback"_s;
    const QString shadow = u"workspace_5.shadow.db"_s;
    // Live gone, rollback present: the rollback goes back to the live path, and the shadow and the
    // stray live WAL are deleted.
    QTest::newRow("stopped after moving the live file aside")
            << QStringList{rollback, shadow, live + u"-wal"_s} << QByteArray(rollback.toUtf8())
            << QStringList{live};
    // Shadow already at the live path: the swap finished, so the new live file stays and only the
    // rollback goes.
    QTest::newRow("stopped after moving the shadow in")
            << QStringList{live, rollback} << QByteArray(live.toUtf8()) << QStringList{live};
    // Shadow never swapped: it and its WAL are deleted and the live file is untouched.
    QTest::newRow("stopped while filling the shadow")
            << QStringList{live, shadow, shadow + u"-wal"_s} << QByteArray(live.toUtf8())
            << QStringList{live};
    QTest::newRow("nothing to do")
            << QStringList{live, live + u"-wal"_s} << QByteArray(live.toUtf8())
            << QStringList{live, live + u"-wal"_s};
}

void TestMirrorRebuild::openingPutsBackWhatAnInterruptedSwapLeft()
{
    QFETCH(QStringList, present);
    QFETCH(QByteArray, liveAfter);
    QFETCH(QStringList, remaining);
    QTemporaryDir dir;
    // Each file holds its own name, so the test sees which one ended up where.
    for (const QString &name : present)
        writeFile(dir.filePath(name), name.toUtf8());
    // The workspace id 5 must match the workspace_5 names the data rows use.
    MirrorFiles(dir.path(), 5).recoverInterruptedSwap();
    QCOMPARE(readFile(dir.filePath(u"workspace_5.db"_s)), liveAfter);
    QStringList files = QDir(dir.path()).entryList(QDir::Files);
    files.sort();
    remaining.sort();
    QCOMPARE(files, remaining);
}

ORVANE_TEST_MAIN(TestMirrorRebuild)
#include "tst_mirrorrebuild.moc"
