// A child process writes snapshot pages and events and is killed with SIGKILL at random moments;
// after every kill the store must open, pass the integrity check, and hold exactly the writes
// that committed: whole pages only, and a cursor equal to the newest processed event.
#include "mirrorfixtures.h"
#include "testsupport.h"

#include <core/securerandom.h>
#include <core/securestore.h>
#include <mirror/mirrorstore.h>

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

class TestMirrorCrashSafety final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void survivesKillsAtRandomMoments()
    {
        QTemporaryDir dir;
        KeychainSecureStore keychain;
        // A random account name keeps this test's real keychain entry apart from other runs. The
        // key is removed again after the last round.
        const QString account = u"crash-"_s + secureRandomHex(10);
        const qint64 workspace = 31;
        // The key exists before the first child runs, as it would after the first open.
        await(SecureMirrorKeyVault(&keychain).keyFor(account, workspace));

        // The seed comes from the environment when set, otherwise from the system generator. It is
        // logged so a failing kill schedule can be replayed.
        const quint32 seed = qEnvironmentVariableIsSet("ORVANE_CRASH_SEED")
                ? quint32(qEnvironmentVariableIntValue("ORVANE_CRASH_SEED"))
                : QRandomGenerator::system()->generate();
        qInfo("kill schedule seed %u (set ORVANE_CRASH_SEED to repeat)", seed);
        QRandomGenerator random(seed);

        const QString child = QCoreApplication::applicationDirPath() + u"/mirrorcrashchild"_s;
        qint64 reportedEvent = 0;
        qint64 reportedPages = 0;
        // All 15 rounds share the directory and key, so each child continues the store its
        // predecessor left.
        for (int round = 0; round < 15; ++round) {
            QProcess process;
            process.start(child, {dir.path(), account, QString::number(workspace)});
            QVERIFY(process.waitForStarted());
            // The kill happens only after the child has printed a line, so it lands while the
            // child is writing. The extra wait is random, from 20 to 419 ms.
            QVERIFY(waitUntil([&] { return process.canReadLine(); }, std::chrono::seconds(30)));
            spin(std::chrono::milliseconds(20 + random.bounded(400)));
            process.kill();
            QVERIFY(process.waitForFinished(10000));
            // CrashExit confirms the process died from the kill rather than finishing.
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);

            // Only lines flushed before the kill are here. "event N" keeps the last event id seen.
            // "page N" is a zero-based page index, so "page 3" means 4 pages committed.
            const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
            for (const QByteArray &line : lines) {
                if (line.startsWith("event "))
                    reportedEvent = line.mid(6).toLongLong();
                else if (line.startsWith("page "))
                    reportedPages = line.mid(5).toLongLong() + 1;
            }

            SecureMirrorKeyVault vault(&keychain);
            // The store is reopened with the same vault, account and four-column schema as the
            // child, so any torn write would show here.
            auto store = await(MirrorStore::open(
                    dir.path(),
                    &vault,
                    account,
                    workspace,
                    MirrorStore::OpenOptions{{}, MirrorSchema::parseNow(fourColumnDescriptor())}));
            QCOMPARE(store->integrityCheck(), u"ok"_s);
            const MirrorQueryResult newest = queryNow(
                    *store, u"SELECT coalesce(max(eventID), 0) FROM processed_events"_s);
            // The cursor must equal the newest row in processed_events, never running ahead of or
            // behind it.
            QCOMPARE(store->lastEventID(), newest.rows.first().first().toInteger());
            // Everything reported as committed survived.
            QVERIFY2(store->lastEventID() >= reportedEvent, qPrintable(QString::number(reportedEvent)));
            // With no pagesWritten meta, the count is treated as 0.
            const qint64 pages = store->meta(u"pagesWritten"_s).value_or(u"0"_s).toLongLong();
            QVERIFY(pages >= reportedPages);
            // Pages are whole: 500 rows for every counted page and none beyond.
            const MirrorQueryResult perPage = queryNow(
                    *store,
                    u"SELECT json_extract(dataJson, '$.page') AS page, count(*) AS n FROM records "
                    "WHERE sourceID < 1000000 GROUP BY page HAVING n != 500 OR page >= "_s
                            + QString::number(pages));
            QVERIFY2(perPage.rows.isEmpty(), perPage.toCompactJson().constData());
            const MirrorQueryResult total = queryNow(
                    *store, u"SELECT count(*) FROM records WHERE sourceID < 1000000"_s);
            QCOMPARE(total.rows.first().first().toInteger(), pages * 500);
            store->close();
        }
        qInfo("reached event %lld and %lld pages", static_cast<long long>(reportedEvent),
              static_cast<long long>(reportedPages));
        // Across all rounds the child must have committed at least one event and more than one
        // page.
        QVERIFY(reportedEvent > 0 && reportedPages > 1);
        await(keychain.remove(SecureMirrorKeyVault::kService, SecureMirrorKeyVault::itemKey(account, workspace)));
    }
};

ORVANE_TEST_MAIN(TestMirrorCrashSafety)
#include "tst_mirrorcrashsafety.moc"
