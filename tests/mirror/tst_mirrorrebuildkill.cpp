// A child process rebuilding the mirror for a changed schema is killed (SIGKILL) again and
// again: at each moment of the shadow fill and the swap, and at random times. Whatever it
// leaves behind, the next start must end with a synced, sound store holding the cloud's rows
// and no shadow or rollback file.
#include "mirrorsyncbed.h"

#include <mirror/mirrorfiles.h>
#include <testsupport.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kWorkspace = MirrorSyncBed::kWorkspace;
constexpr int kChosenRounds = 24; // each ends in a kill
constexpr int kRounds = 30;       // the last ones at a random moment
constexpr int kRandomTime = -2;

QStringList leftovers(const QString &directory)
{
    QStringList out;
    for (const QString &name : QDir(directory).entryList(QDir::Files)) {
        if (name.contains(u".shadow.db"_s) || name.contains(u".rollback"_s))
            out.append(name);
    }
    return out;
}

} // namespace

class TestMirrorRebuildKill final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedRebuildsEndInASyncedSoundStore();

private:
    // Runs the child until it ends or is killed; returns its output.
    QByteArray runChild(MirrorSyncBed &bed, int killAt, QRandomGenerator &random, bool *killed);
};

QByteArray TestMirrorRebuildKill::runChild(MirrorSyncBed &bed,
                                           int killAt,
                                           QRandomGenerator &random,
                                           bool *killed)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationDirPath() + u"/mirrorsyncchild"_s,
                {bed.cloud().baseUrl(),
                 bed.mirrorDirectory(),
                 QString::number(kWorkspace),
                 QString::number(killAt == kRandomTime ? -1 : killAt)});
    if (!child.waitForStarted())
        return "not started";
    QByteArray output;
    if (killAt == kRandomTime) {
        // Once the rebuild has begun, a random moment of its fill, verification or swap.
        waitUntil([&] {
            output += child.readAllStandardOutput();
            return output.contains("güvenle yenileniyor") || child.state() == QProcess::NotRunning;
        });
        spin(std::chrono::milliseconds(random.bounded(300)));
        child.kill();
    }
    waitUntil([&] { return child.state() == QProcess::NotRunning; }, 60s);
    output += child.readAllStandardOutput();
    *killed = child.exitStatus() == QProcess::CrashExit;
    return output;
}

void TestMirrorRebuildKill::killedRebuildsEndInASyncedSoundStore()
{
    MirrorSyncBed bed;
    QVERIFY(bed.start());
    bed.seed(kWorkspace, 2500);
    const quint32 seed = qEnvironmentVariableIsSet("ORVANE_CRASH_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("ORVANE_CRASH_SEED"))
                                 : QRandomGenerator::system()->generate();
    qInfo("kill schedule seed %u (set ORVANE_CRASH_SEED to repeat)", seed);
    QRandomGenerator random(seed);

    bool killed = false;
    QVERIFY(runChild(bed, -1, random, &killed).contains("done"));

    // Every rebuild moment three times over, then moments at random.
    const int points[] = {int(MirrorRebuildPoint::OpenShadow),
                          int(MirrorRebuildPoint::ShadowFilled),
                          int(MirrorRebuildPoint::Verify),
                          int(MirrorRebuildPoint::LiveMovedAside),
                          int(MirrorRebuildPoint::LiveCompanionsRemoved),
                          int(MirrorRebuildPoint::ShadowMovedIn),
                          int(MirrorRebuildPoint::ShadowCompanionsRemoved),
                          int(MirrorRebuildPoint::LiveReopened)};
    int kills = 0;
    for (int round = 0; round < kRounds; ++round) {
        bed.changeSchema(kWorkspace);
        bed.mutate(kWorkspace, 20, round + 1);
        const int killAt = round < kChosenRounds ? points[round % 8] : kRandomTime;
        const QByteArray output = runChild(bed, killAt, random, &killed);
        QVERIFY2(killed || output.contains("done"), output.constData());
        QVERIFY2(killed || killAt == kRandomTime, output.constData());
        kills += killed ? 1 : 0;
        // The last good database is at the live path or waiting at the rollback path.
        const QString live = bed.livePath();
        QVERIFY(QFileInfo::exists(live) || QFileInfo::exists(live + u".rollback"_s));
    }
    qInfo("%d of %d rounds ended in SIGKILL", kills, kRounds);
    QVERIFY(kills >= kChosenRounds);

    QVERIFY(runChild(bed, -1, random, &killed).contains("done"));
    const QString live = bed.livePath();
    QCOMPARE(bed.fileRows(live, kWorkspace, u"PRAGMA integrity_check"_s)[0][0].toString(), u"ok"_s);
    QCOMPARE(bed.fileRows(live,
                          kWorkspace,
                          u"SELECT value FROM mirror_meta WHERE key = 'freshness'"_s)[0][0]
                     .toString(),
             u"synced"_s);
    const QString version
            = bed.admin("GET", u"mirror/rows?accessID=11"_s).value(u"schemaVersion"_s).toString();
    QCOMPARE(bed.fileRows(live,
                          kWorkspace,
                          u"SELECT value FROM mirror_meta WHERE key = 'schemaVersion'"_s)[0][0]
                     .toString(),
             version);
    QCOMPARE(bed.storeRows(live, kWorkspace), bed.cloudRows(kWorkspace));
    QCOMPARE(leftovers(bed.mirrorDirectory()), QStringList());
}

ORVANE_TEST_MAIN(TestMirrorRebuildKill)
#include "tst_mirrorrebuildkill.moc"
