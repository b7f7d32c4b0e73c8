// The update service against the local cloud: the whole road from check to installer, the
// tamper matrix and resumption.
#include "updateservicefixture.h"

#include <core/json.h>
#include <update/artifactverifier.h>

#include <testsupport.h>

#include <QCborMap>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// Turns a Latin-1 C string into a QString for JSON keys, paths and versions.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Paths of the update endpoints; request counts and recorded requests are keyed by these exact
// strings.
const QString kDownload = QStringLiteral("/api/desktop/updates/download");
const QString kCheck = QStringLiteral("/api/desktop/updates/check");
const QString kReport = QStringLiteral("/api/desktop/updates/report");

// Where a refusal happens.
enum class Stage { Check, Download, Verification, Native };

// Gives arm64 when the running architecture is x64 and x64 otherwise, so on x64 and arm64 machines
// it differs from the running one.
QString otherArchitecture()
{
    return DesktopUpdateService::runningArchitecture() == QLatin1String("x64") ? key("arm64")
                                                                               : key("x64");
}

} // namespace

// Registers Stage with the meta-type system, which QTest needs to use it as a data column.
Q_DECLARE_METATYPE(Stage)

class TestDesktopUpdateService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void verifiedReleaseIsInstalledAndJudgedAtNextStart();
    void tamperedReleasesAreRefusedBeforeTheInstaller_data();
    void tamperedReleasesAreRefusedBeforeTheInstaller();
    void universalArtifactIsAcceptedAndAReadyUpdateStaysReadyAcrossChecks();
    void resumptionRules_data();
    void resumptionRules();
    void verifiedFileThatWasDeletedIsDownloadedAgain();
    void progressIsReportedPerChunk();

private:
    // Recreated in init for each test and dropped in cleanup.
    std::unique_ptr<test::UpdateServiceFixture> m_fx;
};

void TestDesktopUpdateService::init()
{
    m_fx = std::make_unique<test::UpdateServiceFixture>();
    QVERIFY(m_fx->start());
}

void TestDesktopUpdateService::cleanup()
{
    m_fx.reset();
}

void TestDesktopUpdateService::verifiedReleaseIsInstalledAndJudgedAtNextStart()
{
    // publish returns the release and artifact objects; the artifact id names the files in the
    // updates directory.
    const QJsonObject published = m_fx->publish(key("2.0.0"));
    const qint64 artifactID
            = published.value(key("artifact")).toObject().value(key("id")).toInteger();
    auto service = m_fx->service(key("1.0.0"));
    QSignalSpy quit(service.get(), &DesktopUpdateService::quitRequested);

    test::await(service->checkNow(true));
    QCOMPARE(service->status().phase, DesktopUpdatePhase::Ready);
    QCOMPARE(service->status().version, key("2.0.0"));
    QCOMPARE(service->status().releaseNotes.value_or(QString()),
             QStringLiteral("Daha hızlı eşitleme ve düzeltmeler."));
    // At Ready the progress shows the whole package received.
    QCOMPARE(service->status().receivedBytes, service->status().totalBytes);
    // The native package check ran exactly once, before the update was shown as Ready.
    QCOMPARE(m_fx->platform->nativeChecks, 1);
    // The verified bytes were moved, not copied, under the name the package check accepts.
    const QString installer = m_fx->updatesDirectory()
                              + QStringLiteral("/artifact-%1.deb").arg(artifactID);
    QVERIFY(QFileInfo(installer).isFile());
    QVERIFY(!QFile::exists(m_fx->updatesDirectory()
                           + QStringLiteral("/artifact-%1.part").arg(artifactID)));
    const QJsonObject pending = m_fx->stateFile().value(key("pending")).toObject();
    QCOMPARE(pending.value(key("verified")), QJsonValue(true));
    QCOMPARE(pending.value(key("filePath")).toString(), installer);
    QCOMPARE(pending.value(key("fromVersion")).toString(), key("1.0.0"));
    QCOMPARE(m_fx->admin().reportStates(),
             (QStringList{key("download_started"), key("downloaded")}));
    // A report goes out with its members in their fixed order.
    QStringList members;
    // The body is parsed into a QCborMap, which keeps keys in the order they were read, because a
    // QJsonObject would sort them and hide the order.
    const QString sent = m_fx->cloud().requests(kReport).first()[key("body")].toString();
    for (const QCborValue &name : json::parseExact(sent.toUtf8()).toMap().keys())
        members.append(name.toString());
    QCOMPARE(members,
             (QStringList{key("clientEventID"),
                          key("nodeID"),
                          key("releaseID"),
                          key("artifactID"),
                          key("state"),
                          key("fromVersion"),
                          key("installedVersion"),
                          key("errorCode")}));

    // What the check sent.
    const QJsonArray checks = m_fx->cloud().requests(kCheck);
    // Rebuilds the check query from its [name, value] pairs; nodeID is sent as the string "7".
    QJsonObject query;
    for (const QJsonValue &pair : checks.last().toObject().value(key("query")).toArray())
        query.insert(pair.toArray().at(0).toString(), pair.toArray().at(1));
    QCOMPARE(query,
             (QJsonObject{{key("currentVersion"), key("1.0.0")},
                          {key("platform"), key("linux")},
                          {key("architecture"), DesktopUpdateService::runningArchitecture()},
                          {key("channel"), key("stable")},
                          {key("nodeID"), key("7")}}));

    // Installing opens the verified file once, asks for one quit through both the signal and the
    // fixture, and leaves the phase at Installing.
    test::await(service->install());
    QCOMPARE(m_fx->opened, QStringList{installer});
    QCOMPARE(quit.count(), 1);
    QCOMPARE(m_fx->quits, 1);
    QCOMPARE(service->status().phase, DesktopUpdatePhase::Installing);
    QCOMPARE(service->status().message.value_or(QString()),
             QStringLiteral("Doğrulanmış yükleyici açılıyor…"));
    // The record says an install started before anything was opened, so the next start can
    // judge it even if the process ends right away.
    QCOMPARE(m_fx->stateFile().value(key("pending")).toObject().value(key("installStarted")),
             QJsonValue(true));
    QCOMPARE(m_fx->admin().reportStates().last(), key("install_started"));
    // Destroying the service stands for the app quitting for the installer.
    service.reset();

    // The next start runs the new version: "installed", the file is gone, nothing pending.
    auto restarted = m_fx->service(key("2.0.0"));
    // The newest report is the judgement made when the service started as 2.0.0: installed, with
    // the same artifact id and the version it came from.
    const QJsonObject installed = m_fx->admin().reports().last().toObject();
    QCOMPARE(installed.value(key("state")).toString(), key("installed"));
    QCOMPARE(installed.value(key("installedVersion")).toString(), key("2.0.0"));
    QCOMPARE(installed.value(key("fromVersion")).toString(), key("1.0.0"));
    QCOMPARE(installed.value(key("artifactID")).toInteger(), artifactID);
    QVERIFY(installed.value(key("errorCode")).isNull());
    QVERIFY(!QFile::exists(installer));
    QVERIFY(m_fx->stateFile().value(key("pending")).isNull());
    // Success clears the pending record and leaves no report waiting in the state file.
    QCOMPARE(m_fx->stateFile().value(key("reports")).toArray().size(), 0);
    QVERIFY(!restarted->pending());
}

void TestDesktopUpdateService::tamperedReleasesAreRefusedBeforeTheInstaller_data()
{
    // tamper picks how the release is spoilt, stage is where the service must refuse it, code is
    // the error code of the verification report, and message is what the status must show.
    QTest::addColumn<QString>("tamper");
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    // Every Check-stage row expects these same two values; those rows never get as far as a
    // report.
    const QString manifest = key("update_manifest_invalid");
    const QString unverified = QStringLiteral("Güncelleme güvenlik bildirimi doğrulanamadı.");
    QTest::newRow("bit flip") << key("bitFlip") << Stage::Verification
                              << key("update_sha256_mismatch")
                              << QStringLiteral("Güncelleme paketinin özeti doğrulanamadı.");
    // A short download and a single extra byte share one code but not one message: the short one
    // is continued later.
    QTest::newRow("truncated")
            << key("truncate") << Stage::Download << key("update_size_mismatch")
            << QStringLiteral("Güncelleme paketi eksik indirildi; daha sonra devam edilecek.");
    QTest::newRow("one byte too many")
            << key("extraByte") << Stage::Download << key("update_size_mismatch")
            << QStringLiteral("Güncelleme paketinin boyutu doğrulanamadı.");
    QTest::newRow("wrong content type")
            << key("contentType") << Stage::Download << key("update_content_type_invalid")
            << QStringLiteral("Güncelleme paketi beklenen dosya biçiminde gelmedi.");
    QTest::newRow("206 with a wrong content-range")
            << key("contentRange") << Stage::Download << key("update_range_invalid")
            << QStringLiteral("Güncelleme indirmesi güvenli biçimde devam ettirilemedi.");
    QTest::newRow("signed with another key")
            << key("foreignSigner") << Stage::Check << manifest << unverified;
    QTest::newRow("wrong signing key in the reply")
            << key("replyKey") << Stage::Check << manifest << unverified;
    QTest::newRow("signature of another release")
            << key("otherSignature") << Stage::Verification << key("update_signature_invalid")
            << QStringLiteral("Güncelleme imzası doğrulanamadı.");
    QTest::newRow("undecodable signature")
            << key("undecodableSignature") << Stage::Verification << key("update_signature_invalid")
            << QStringLiteral("Güncelleme imzası geçersiz.");
    QTest::newRow("wrong platform") << key("platform") << Stage::Check << manifest << unverified;
    QTest::newRow("wrong architecture")
            << key("architecture") << Stage::Check << manifest << unverified;
    QTest::newRow("retired release") << key("retired") << Stage::Check << manifest << unverified;
    QTest::newRow("unpublished release")
            << key("unpublished") << Stage::Check << manifest << unverified;
    QTest::newRow("downgrade") << key("downgrade") << Stage::Check << manifest << unverified;
    QTest::newRow("download path with a host")
            << key("pathHost") << Stage::Check << manifest << unverified;
    QTest::newRow("download path with an extra parameter")
            << key("pathParameter") << Stage::Check << manifest << unverified;
    QTest::newRow("package of another version")
            << key("packageVersion") << Stage::Native << key("update_native_signature_invalid")
            << QStringLiteral("Güncellemenin işletim sistemi imzası doğrulanamadı.");
}

void TestDesktopUpdateService::tamperedReleasesAreRefusedBeforeTheInstaller()
{
    QFETCH(QString, tamper);
    QFETCH(Stage, stage);
    QFETCH(QString, code);
    QFETCH(QString, message);
    test::UpdateCloudAdmin &admin = m_fx->admin();
    // 1.0.0 runs in every row except downgrade, which runs 1.5.0.
    QString currentVersion = key("1.0.0");

    // The first release the stand-in publishes gets artifact id 101.
    QJsonObject published;
    // Each branch publishes 2.0.0 in a spoilt form, except otherSignature, which also publishes
    // 1.5.0, and downgrade, which publishes 1.4.2.
    if (tamper == QLatin1String("foreignSigner")) {
        published = m_fx->publish(
                key("2.0.0"),
                {{key("signWith"), test::makeForeignSigningKey(m_fx->workDirectory())}});
    } else if (tamper == QLatin1String("replyKey")) {
        // The reply names a signing key other than the one the artifact was signed with.
        published = m_fx->publish(
                key("2.0.0"),
                {{key("overrides"),
                  QJsonObject{
                          {key("reply"),
                           QJsonObject{{key("signingPublicKey"),
                                        QString::fromLatin1(QByteArray(32, 'k').toBase64())}}}}}});
    } else if (tamper == QLatin1String("otherSignature")) {
        // A genuine signature of the 1.5.0 release is copied onto the 2.0.0 artifact, so it is
        // valid but covers another release.
        const QJsonObject first = m_fx->publish(key("1.5.0"));
        const QString signature = first.value(key("artifact"))
                                          .toObject()
                                          .value(key("manifestSignature"))
                                          .toString();
        published = m_fx->publish(
                key("2.0.0"),
                {{key("overrides"),
                  QJsonObject{
                          {key("artifact"), QJsonObject{{key("manifestSignature"), signature}}}}}});
    } else if (tamper == QLatin1String("undecodableSignature")) {
        published = m_fx->publish(
                key("2.0.0"),
                {{key("overrides"),
                  QJsonObject{{key("artifact"),
                               QJsonObject{{key("manifestSignature"), key("%%not base64%%")}}}}}});
    } else if (tamper == QLatin1String("platform")) {
        // A release for another platform is not offered on its own; admin.offer makes the cloud
        // offer it anyway, so the refusal has to come from the service.
        published = m_fx->publish(key("2.0.0"), {{key("platform"), key("macos")}});
        admin.offer(published.value(key("release")).toObject().value(key("id")).toInteger());
    } else if (tamper == QLatin1String("architecture")) {
        published = m_fx->publish(key("2.0.0"), {{key("architecture"), otherArchitecture()}});
        admin.offer(published.value(key("release")).toObject().value(key("id")).toInteger());
    } else if (tamper == QLatin1String("retired")) {
        published = m_fx->publish(key("2.0.0"));
        const qint64 id = published.value(key("release")).toObject().value(key("id")).toInteger();
        // Retired first and offered afterwards, so the check still receives a release that is
        // retired.
        admin.retire(id);
        admin.offer(id);
    } else if (tamper == QLatin1String("unpublished")) {
        published = m_fx->publish(key("2.0.0"), {{key("status"), key("draft")}});
        admin.offer(published.value(key("release")).toObject().value(key("id")).toInteger());
    } else if (tamper == QLatin1String("downgrade")) {
        // Properly signed, but older than what runs.
        published = m_fx->publish(key("1.4.2"));
        currentVersion = key("1.5.0");
    } else if (tamper == QLatin1String("pathHost")) {
        // A path starting with "//" is a network-path reference that names a host of its own, so
        // it would resolve away from the cloud the service talks to.
        published = m_fx->publish(
                key("2.0.0"),
                {{key("overrides"),
                  QJsonObject{{key("artifact"),
                               QJsonObject{{key("downloadPath"),
                                            key("//cdn.example.com/api/desktop/updates/"
                                                "download?artifactID=101")}}}}}});
    } else if (tamper == QLatin1String("pathParameter")) {
        published = m_fx->publish(
                key("2.0.0"),
                {{key("overrides"),
                  QJsonObject{{key("artifact"),
                               QJsonObject{{key("downloadPath"),
                                            key("/api/desktop/updates/"
                                                "download?artifactID=101&next=1")}}}}}});
    } else if (tamper == QLatin1String("packageVersion")) {
        // The third argument gives the package inside a version other than the signed manifest's
        // 2.0.0; only the native check can see it.
        published = m_fx->publish(key("2.0.0"), {}, key("2.0.1"));
    } else {
        published = m_fx->publish(key("2.0.0"));
        // Any other tamper name is a kind of damage admin.corrupt applies to the download itself.
        admin.corrupt({{key("kind"), tamper}});
    }
    const qint64 artifactID
            = published.value(key("artifact")).toObject().value(key("id")).toInteger();
    const QString part = m_fx->updatesDirectory()
                         + QStringLiteral("/artifact-%1.part").arg(artifactID);
    // The .part file gets the real first 100 bytes, so the service asks for a range and the bad
    // content-range of the 206 answer is caught.
    if (tamper == QLatin1String("contentRange")) {
        // A resumed download (of the real first bytes), answered from the start under a 206.
        QFile source(m_fx->lastPackage);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QDir().mkpath(m_fx->updatesDirectory());
        QFile file(part);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(source.read(100));
    }

    auto service = m_fx->service(currentVersion);
    test::await(service->checkNow(true));

    // Every row ends Failed with its message, a one-hour retry, nothing opened or launched, a
    // native check only in the Native row, and no verified pending update.
    QCOMPARE(service->status().phase, DesktopUpdatePhase::Failed);
    QCOMPARE(service->status().message, message);
    QCOMPARE(service->scheduledCheckDelay(), std::optional<std::chrono::seconds>(3600s));
    QVERIFY(m_fx->opened.isEmpty());
    QCOMPARE(m_fx->platform->launches, 0);
    QCOMPARE(m_fx->platform->nativeChecks, stage == Stage::Native ? 1 : 0);
    QVERIFY(!service->pending() || !service->pending()->verified);

    const QStringList states = m_fx->admin().reportStates();
    switch (stage) {
    // A refusal at the check leaves nothing pending, makes no download request and sends no
    // report; the row ends here.
    case Stage::Check:
        QVERIFY(!service->pending());
        QCOMPARE(m_fx->cloud().requestCount(kDownload), 0);
        QVERIFY(states.isEmpty());
        return;
    case Stage::Download:
        QCOMPARE(states, QStringList{key("download_started")});
        break;
    case Stage::Verification:
    // Both stages got the whole file before refusing it, so three reports are sent and the last
    // one carries the row's error code.
    case Stage::Native: {
        QCOMPARE(states,
                 (QStringList{
                         key("download_started"), key("downloaded"), key("verification_failed")}));
        QCOMPARE(m_fx->admin().reports().last().toObject().value(key("errorCode")).toString(),
                 code);
        break;
    }
    }
    // "Signature" matches otherSignature and undecodableSignature; these rows and the Native row
    // stop here, while the remaining rows must succeed on the next check.
    if (stage == Stage::Native || tamper.contains(QLatin1String("Signature")))
        return;

    // The spoilt download is behind: the next check completes the release. A short download
    // resumes after the bytes on disk; spoilt bytes are fetched anew.
    test::await(service->checkNow(true));
    QCOMPARE(service->status().phase, DesktopUpdatePhase::Ready);
    QVERIFY(service->pending()->verified);
    // An empty range means the download went out without a Range header, that is from the start.
    const QString range = m_fx->lastDownloadRange();
    // A truncated file resumes after the bytes already on disk, never from zero; a bit-flipped
    // file is fetched whole again.
    if (tamper == QLatin1String("truncate"))
        QVERIFY2(range.startsWith(QLatin1String("bytes=")) && range != QLatin1String("bytes=0-"),
                 qPrintable(range));
    if (tamper == QLatin1String("bitFlip"))
        QCOMPARE(range, QString());
}

void TestDesktopUpdateService::universalArtifactIsAcceptedAndAReadyUpdateStaysReadyAcrossChecks()
{
    // 2.1.0-beta.2 counts as newer than 2.1.0-beta.1, and a universal artifact fits any running
    // architecture.
    m_fx->publish(key("2.1.0-beta.2"), {{key("architecture"), key("universal")}});
    auto service = m_fx->service(key("2.1.0-beta.1"));
    test::await(service->checkNow(true));
    QCOMPARE(service->status().phase, DesktopUpdatePhase::Ready);
    QCOMPARE(service->pending()->architecture, key("universal"));

    // Asked again: the same verified artifact is shown without a download and without
    // passing through "checking".
    QList<DesktopUpdatePhase> phases;
    // Records the phase at each changed signal of the second check.
    connect(service.get(), &DesktopUpdateService::changed, this, [&] {
        phases.append(service->status().phase);
    });
    test::await(service->checkNow(true));
    // The second check emits Ready once and never Checking, and neither the download nor the
    // native check runs again.
    QCOMPARE(phases, QList<DesktopUpdatePhase>{DesktopUpdatePhase::Ready});
    QCOMPARE(m_fx->cloud().requestCount(kDownload), 1);
    QCOMPARE(m_fx->platform->nativeChecks, 1);
}

void TestDesktopUpdateService::resumptionRules_data()
{
    // partial is what sits in the .part file at start, serverTrick an optional damage to the
    // server's answer, and expectedRange the Range header of the download.
    QTest::addColumn<QString>("partial");
    QTest::addColumn<QString>("serverTrick");
    QTest::addColumn<QString>("expectedRange");

    // The real first 100 bytes resume from byte 100.
    QTest::newRow("100 bytes resume at byte 100")
            << key("prefix100") << QString() << key("bytes=100-");
    // 100 wrong bytes also ask for byte 100, but ignoreRange makes the server send the whole body
    // with 200, and the file must be written again from its start.
    QTest::newRow("a 200 reply rewrites the file")
            << key("garbage100") << key("ignoreRange") << key("bytes=100-");
    // A file 50 bytes bigger than the package is emptied first and downloaded with no Range
    // header.
    QTest::newRow("a file larger than announced is emptied first")
            << key("oversized") << QString() << QString();
}

void TestDesktopUpdateService::resumptionRules()
{
    QFETCH(QString, partial);
    QFETCH(QString, serverTrick);
    QFETCH(QString, expectedRange);

    const QJsonObject artifact = m_fx->publish(key("2.0.0")).value(key("artifact")).toObject();
    QFile source(m_fx->lastPackage);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    QDir().mkpath(m_fx->updatesDirectory());
    // The .part name uses the artifact id, which is how the service finds the earlier bytes.
    QFile file(m_fx->updatesDirectory()
               + QStringLiteral("/artifact-%1.part").arg(artifact.value(key("id")).toInteger()));
    QVERIFY(file.open(QIODevice::WriteOnly));
    if (partial == QLatin1String("prefix100"))
        file.write(bytes.left(100));
    else if (partial == QLatin1String("garbage100"))
        file.write(QByteArray(100, 'x'));
    else
        file.write(QByteArray(bytes.size() + 50, 'y'));
    file.close();
    if (!serverTrick.isEmpty())
        m_fx->admin().corrupt({{key("kind"), serverTrick}});

    auto service = m_fx->service();
    test::await(service->checkNow(true));
    QCOMPARE(service->status().phase, DesktopUpdatePhase::Ready);
    QCOMPARE(m_fx->lastDownloadRange(), expectedRange);
    QFile verified(service->pending()->filePath);
    QVERIFY(verified.open(QIODevice::ReadOnly));
    // In every row the verified file equals the published package byte for byte.
    QVERIFY(verified.readAll() == bytes);
}

void TestDesktopUpdateService::verifiedFileThatWasDeletedIsDownloadedAgain()
{
    m_fx->publish(key("2.0.0"));
    auto service = m_fx->service();
    test::await(service->checkNow(true));
    QCOMPARE(service->status().phase, DesktopUpdatePhase::Ready);
    // The verified file is deleted behind the service's back.
    QVERIFY(QFile::remove(service->pending()->filePath));

    test::await(service->checkNow(true));
    QCOMPARE(service->status().phase, DesktopUpdatePhase::Ready);
    // The second check makes a second download request, from the start with no Range, and the file
    // exists again.
    QCOMPARE(m_fx->cloud().requestCount(kDownload), 2);
    QCOMPARE(m_fx->lastDownloadRange(), QString());
    QVERIFY(QFileInfo(service->pending()->filePath).isFile());
}

void TestDesktopUpdateService::progressIsReportedPerChunk()
{
    // A 3 MiB package served at 12 MiB per second takes about a quarter of a second, long enough
    // for several progress steps.
    m_fx->publish(key("2.0.0"), {}, {}, 3 * 1024 * 1024);
    m_fx->admin().configure({{key("downloadBytesPerSecond"), 12 * 1024 * 1024}});
    auto service = m_fx->service();
    QList<qint64> received;
    qint64 total = 0;
    // Records the received byte count and the total at each changed signal in the Downloading
    // phase.
    connect(service.get(), &DesktopUpdateService::changed, this, [&] {
        if (service->status().phase == DesktopUpdatePhase::Downloading) {
            received.append(service->status().receivedBytes);
            total = service->status().totalBytes;
        }
    });
    test::await(service->checkNow(true));
    QCOMPARE(service->status().phase, DesktopUpdatePhase::Ready);
    // More than four progress signals arrive, the first at 0 and the last at the total, with
    // counts that never go down.
    QVERIFY2(received.size() > 4, qPrintable(QString::number(received.size())));
    QCOMPARE(received.first(), 0);
    QCOMPARE(received.last(), total);
    QVERIFY(std::is_sorted(received.cbegin(), received.cend()));
}

ORVANE_TEST_MAIN(TestDesktopUpdateService)
#include "tst_desktopupdateservice.moc"
