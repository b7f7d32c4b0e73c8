// A download whose process is killed (SIGKILL) at random points completes by resumption and
// verifies: the partial file and the state file survive every kill.
#include "updatetesting.h"

#include <update/artifactverifier.h>

#include <devcloudfixture.h>
#include <testsupport.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

} // namespace

class TestUpdateDownloadKill : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void killedDownloadsResumeAndVerify();
};

void TestUpdateDownloadKill::killedDownloadsResumeAndVerify()
{
    QTemporaryDir dir;
    test::DevCloudFixture cloud;
    QVERIFY(cloud.start());
    test::UpdateCloudAdmin admin(cloud);
    const QString package = test::makeDebianPackage(dir.path(), key("2.0.0"), 24 * 1024 * 1024);
    const QJsonObject artifact = admin.publish({{key("file"), package},
                                                {key("version"), key("2.0.0")},
                                                {key("architecture"), key("universal")}})
                                         .value(key("artifact"))
                                         .toObject();
    const qint64 size = artifact.value(key("sizeBytes")).toInteger();
    // Slow enough that a kill lands inside the transfer.
    admin.configure({{key("downloadBytesPerSecond"), 16 * 1024 * 1024}});
    const QString updates = dir.filePath(key("updates"));
    const QString part = updates
                         + QStringLiteral("/artifact-%1.part")
                                   .arg(artifact.value(key("id")).toInteger());

    QRandomGenerator random(QRandomGenerator::global()->generate());
    qint64 previous = 0;
    const int kills = 4;
    for (int round = 0; round <= kills; ++round) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QString::fromUtf8(ORVANE_UPDATE_CHILD), {cloud.baseUrl(), updates});
        QVERIFY(child.waitForStarted(5000));
        // Kill at a random point of this round's own fifth of the file, so that enough is left
        // for the kill to land inside the transfer even when the progress lines arrive late.
        const qint64 threshold = std::max(previous + 1,
                                          qint64(size * (round + 0.1 + 0.5 * random.generateDouble())
                                                 / (kills + 1)));
        bool killed = false;
        QVERIFY2(test::waitUntil(
                         [&] {
                             while (child.canReadLine()) {
                                 const QList<QByteArray> fields = child.readLine().trimmed().split(
                                         ' ');
                                 if (round < kills && fields.value(0) == "progress"
                                     && fields.value(1).toLongLong() >= threshold) {
                                     child.kill(); // SIGKILL
                                     killed = true;
                                 }
                             }
                             return child.state() == QProcess::NotRunning;
                         },
                         60s),
                 "the child did not end");
        if (round < kills) {
            QVERIFY2(killed,
                     qPrintable(QStringLiteral("round %1 finished before the kill").arg(round)));
            const qint64 onDisk = QFileInfo(part).size();
            QVERIFY2(onDisk >= previous && onDisk < size,
                     qPrintable(QStringLiteral("round %1: %2 bytes on disk after %3")
                                        .arg(round)
                                        .arg(onDisk)
                                        .arg(previous)));
            previous = onDisk;
        } else {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
        }
    }

    // Every run after the first resumed where the previous one left off.
    const QJsonArray downloads = cloud.requests(key("/api/desktop/updates/download"));
    QCOMPARE(downloads.size(), kills + 1);
    int resumed = 0;
    for (const QJsonValue &request : downloads) {
        for (const QJsonValue &header : request.toObject().value(key("headers")).toArray()) {
            if (header.toArray().at(0).toString().compare(key("range"), Qt::CaseInsensitive) == 0)
                ++resumed;
        }
    }
    QVERIFY2(resumed >= kills - 1, qPrintable(QString::number(resumed)));

    const QString installer = updates
                              + QStringLiteral("/artifact-%1.deb")
                                        .arg(artifact.value(key("id")).toInteger());
    QCOMPARE(QFileInfo(installer).size(), size);
    QCOMPARE(ArtifactVerifier::sha256OfFile(installer), ArtifactVerifier::sha256OfFile(package));
}

ORVANE_TEST_MAIN(TestUpdateDownloadKill)
#include "tst_updatedownloadkill.moc"
