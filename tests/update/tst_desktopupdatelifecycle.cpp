// The update service across time: the report queue across restarts, the judgement of an
// install at the next start, the check schedule and its triggers, install and defer.
#include "updateservicefixture.h"

#include <cloud/sessionrepository.h>

#include <testsupport.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// Turns a Latin-1 C string into a QString; every JSON member name and literal in these tests goes
// through it, so lookups in QJsonObject and comparisons always use QString keys.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Paths of the cloud's update endpoints; injected failures and request counts are keyed by these
// exact strings, so they must match the paths the service requests.
const QString kCheck = QStringLiteral("/api/desktop/updates/check");
const QString kDownload = QStringLiteral("/api/desktop/updates/download");
const QString kReport = QStringLiteral("/api/desktop/updates/report");

// Collects the "state" member of each report in array order; a report without one adds an empty
// string, so the list stays one-to-one with the array it is compared against.
QStringList statesOf(const QJsonArray &reports)
{
    QStringList states;
    for (const QJsonValue &report : reports)
        states.append(report.toObject().value(key("state")).toString());
    return states;
}

// The query parameters of a recorded request.
QJsonObject queryOf(const QJsonObject &request)
{
    // A recorded query is an array of [name, value] pairs; QJsonObject::insert replaces an
    // existing key, so a repeated name keeps its last value.
    QJsonObject query;
    for (const QJsonValue &pair : request.value(key("query")).toArray())
        query.insert(pair.toArray().at(0).toString(), pair.toArray().at(1));
    return query;
}

} // namespace

// init builds a fresh fixture for each test and cleanup drops it, so cloud state, the state file,
// the clock and the triggers never carry over from one test to the next.
class TestDesktopUpdateLifecycle : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void reportsSurviveRestartAndAreSentInOrder();
    void firstRefusedReportStopsTheReplay_data();
    void firstRefusedReportStopsTheReplay();
    void stateFileKeepsItsMemberOrder();
    void unusableStateFileStartsEmpty_data();
    void unusableStateFileStartsEmpty();
    void previousInstallIsJudgedAtStart_data();
    void previousInstallIsJudgedAtStart();
    void nextCheckFollowsCheckAfterSeconds_data();
    void nextCheckFollowsCheckAfterSeconds();
    void failedCheckIsRetriedAfterAnHour();
    void presenceWakesAndScheduleTriggerChecks();
    void installationWithoutANodeChecksToo();
    void installRechecksTheBytesItHandsOver();
    void installerThatDoesNotOpenIsReported();
    void deferHidesTheUpdateUntilTheNextCheck();
    void disposedServiceIgnoresTriggersAndStaysQuiet();

private:
    // A service with a ready update of 2.0.0 while 1.0.0 runs.
    std::unique_ptr<DesktopUpdateService> readyService();
    // Owns the local cloud, the clock (now), the triggers, the opener flags and the updates
    // directory that the services in this test read and write.
    std::unique_ptr<test::UpdateServiceFixture> m_fx;
};

void TestDesktopUpdateLifecycle::init()
{
    m_fx = std::make_unique<test::UpdateServiceFixture>();
    // A fixture that cannot start aborts the test here, before any test body runs against a
    // half-built cloud.
    QVERIFY(m_fx->start());
}

void TestDesktopUpdateLifecycle::cleanup()
{
    // Services made by a test are locals of its body and are destroyed when it returns, so none of
    // them outlives the fixture reset here.
    m_fx.reset();
}

// Publishes 2.0.0, builds a service that reports running 1.0.0, and forces one check that
// downloads and verifies the package. It only warns when the phase is not Ready, so a test that
// depends on Ready must compare the phase itself.
std::unique_ptr<DesktopUpdateService> TestDesktopUpdateLifecycle::readyService()
{
    m_fx->publish(key("2.0.0"));
    auto service = m_fx->service(key("1.0.0"));
    test::await(service->checkNow(true));
    if (service->status().phase != DesktopUpdatePhase::Ready)
        qWarning("the update did not become ready: %s",
                 qPrintable(service->status().message.value_or(QString())));
    return service;
}

void TestDesktopUpdateLifecycle::reportsSurviveRestartAndAreSentInOrder()
{
    // Fifty 503 answers on the report endpoint keep every report queued while the ready service is
    // built, so both reports are still in the state file afterwards and the cloud has none.
    m_fx->cloud().injectFault({{key("path"), kReport}, {key("status"), 503}, {key("count"), 50}});
    auto service = readyService();
    QCOMPARE(service->status().phase, DesktopUpdatePhase::Ready);
    QCOMPARE(statesOf(m_fx->stateFile().value(key("reports")).toArray()),
             (QStringList{key("download_started"), key("downloaded")}));
    QVERIFY(m_fx->admin().reports().isEmpty());
    // Destroying the service here plays the end of the app; from now on the two queued reports
    // exist only in the state file.
    service.reset();

    // Starting does not wait for the cloud: the reports go out in the background.
    m_fx->cloud().clearFaults();
    // A 400 ms delay on each report answer keeps the replay running long enough to see replaying()
    // true and an empty cloud right after construction.
    m_fx->cloud().injectFault({{key("path"), kReport}, {key("delayMs"), 400}});
    auto restarted = m_fx->service(key("1.0.0"), false);
    QVERIFY(restarted->replaying());
    QVERIFY(m_fx->admin().reports().isEmpty());
    // Waits up to 10 s for the background replay to finish before checking what the cloud
    // received.
    QVERIFY(test::waitUntil([&] { return !restarted->replaying(); }, 10s));
    QCOMPARE(m_fx->admin().reportStates(),
             (QStringList{key("download_started"), key("downloaded")}));
    // A finished replay empties both the queue in the state file and the queue the service holds
    // in memory.
    QCOMPARE(m_fx->stateFile().value(key("reports")).toArray().size(), 0);
    QVERIFY(restarted->reports().isEmpty());
    const QJsonObject first = m_fx->admin().reports().first().toObject();
    // Each clientEventID is "desktop-update-", the state, a dash, 16 digits, a dash and 24
    // lowercase hex characters; the failure message prints the id that did not match.
    QVERIFY2(QRegularExpression(
                     QStringLiteral("^desktop-update-download_started-\\d{16}-[0-9a-f]{24}$"))
                     .match(first.value(key("clientEventID")).toString())
                     .hasMatch(),
             qPrintable(first.value(key("clientEventID")).toString()));
    // The replayed report still carries node 7 and the version that ran when it was queued, even
    // though it was sent by a later service.
    QCOMPARE(first.value(key("nodeID")).toInteger(), 7);
    QCOMPARE(first.value(key("fromVersion")).toString(), key("1.0.0"));
}

void TestDesktopUpdateLifecycle::firstRefusedReportStopsTheReplay_data()
{
    // Each row is one answer body for a report; all three must count as a refusal of that report.
    QTest::addColumn<QJsonObject>("answer");
    QTest::newRow("not accepted") << QJsonObject{
            {key("success"), true}, {key("data"), QJsonObject{{key("accepted"), false}}}};
    // The body says accepted, but under a clientEventID other than the one that was sent, which
    // counts as a refusal.
    QTest::newRow("accepted under another event id") << QJsonObject{
            {key("success"), true},
            {key("data"), QJsonObject{{key("accepted"), true}, {key("clientEventID"), key("x")}}}};
    QTest::newRow("server error") << QJsonObject{{key("success"), false},
                                                 {key("code"), key("busy")}};
}

void TestDesktopUpdateLifecycle::firstRefusedReportStopsTheReplay()
{
    QFETCH(QJsonObject, answer);
    // Builds the ready service with its two reports queued, then clears the failures and the
    // request log so only the requests of the replay below are counted.
    m_fx->cloud().injectFault({{key("path"), kReport}, {key("status"), 503}, {key("count"), 50}});
    auto service = readyService();
    m_fx->cloud().clearFaults();
    m_fx->cloud().resetRequests();

    // The HTTP status follows the answer's success flag: 200 for the two success bodies, 500 for
    // the error body.
    m_fx->cloud().injectFault({{key("path"), kReport},
                               {key("status"), answer.value(key("success")).toBool() ? 200 : 500},
                               {key("json"), answer}});
    // defer appends a "deferred" report behind the two queued ones and gives the queue an occasion
    // to be sent.
    test::await(service->defer());
    // One attempt: the first report was refused and nothing behind it was sent.
    QCOMPARE(m_fx->cloud().requestCount(kReport), 1);
    // The refused report and all reports behind it stay in the file, in their original order, with
    // "deferred" last.
    QCOMPARE(statesOf(m_fx->stateFile().value(key("reports")).toArray()),
             (QStringList{key("download_started"), key("downloaded"), key("deferred")}));
    QVERIFY(m_fx->admin().reports().isEmpty());

    // The next occasion sends all of them, in order.
    test::await(service->checkNow(true));
    QCOMPARE(m_fx->admin().reportStates(),
             (QStringList{key("download_started"), key("downloaded"), key("deferred")}));
    QVERIFY(service->reports().isEmpty());
}

// The raw bytes are read rather than parsed, since QJsonObject sorts its keys and would hide the
// member order that the file is written in.
void TestDesktopUpdateLifecycle::stateFileKeepsItsMemberOrder()
{
    m_fx->cloud().injectFault({{key("path"), kReport}, {key("status"), 503}, {key("count"), 50}});
    auto service = readyService();
    QFile file(m_fx->statePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The pattern is anchored at the start and ends after the first report, so it pins the compact
    // form and the member order of the pending record and of that report only; nodeID 7, the
    // stable channel, linux, a 64-character sha256 and a .deb path are required.
    const QRegularExpression order(QStringLiteral(
            "^\\{\"pending\":\\{\"nodeID\":7,\"releaseID\":\\d+,\"artifactID\":\\d+,\"version\":"
            "\"2\\.0\\.0\","
            "\"channel\":\"stable\",\"releaseNotes\":\"[^\"]*\",\"platform\":\"linux\","
            "\"architecture\":\"\\w+\","
            "\"sizeBytes\":\\d+,\"sha256\":\"[0-9a-f]{64}\",\"manifestSignature\":\"[^\"]+\","
            "\"signingPublicKey\":\"[^\"]+\",\"filePath\":\"[^\"]+\\.deb\",\"fromVersion\":\"1\\."
            "0\\.0\","
            "\"verified\":true,\"installStarted\":false\\},\"reports\":\\[\\{\"clientEventID\":\"[^"
            "\"]+\","
            "\"nodeID\":7,\"releaseID\":\\d+,\"artifactID\":\\d+,\"state\":\"download_started\","
            "\"fromVersion\":\"1\\.0\\.0\",\"installedVersion\":null,\"errorCode\":null\\},"));
    QVERIFY2(order.match(QString::fromUtf8(text)).hasMatch(), text.constData());
    // No ".tmp" file is left next to the state file after the save.
    QVERIFY(!QFile::exists(m_fx->statePath() + QStringLiteral(".tmp")));
}

void TestDesktopUpdateLifecycle::unusableStateFileStartsEmpty_data()
{
    // Three unusable files: truncated JSON, a pending member that is a list, and one report whose
    // nodeID is the string "7"; in every case the whole file is set aside, not just the bad
    // member.
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("{\"pending\": nul");
    QTest::newRow("pending is a list") << QByteArray("{\"pending\":[],\"reports\":[]}");
    QTest::newRow("a report with a text node id")
            << QByteArray("{\"pending\":null,\"reports\":[{\"clientEventID\":\"a\",\"nodeID\":"
                          "\"7\",\"releaseID\":1,"
                          "\"artifactID\":2,\"state\":\"deferred\",\"fromVersion\":\"1.0.0\","
                          "\"installedVersion\":null,"
                          "\"errorCode\":null}]}");
}

void TestDesktopUpdateLifecycle::unusableStateFileStartsEmpty()
{
    QFETCH(QByteArray, content);
    // The state file lives inside the updates directory, which a new fixture may not have created
    // yet.
    QDir().mkpath(m_fx->updatesDirectory());
    QFile file(m_fx->statePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    auto service = m_fx->service();
    QVERIFY(!service->pending());
    QVERIFY(service->reports().isEmpty());
    // The report read from the third row is never sent, since the file it came from was rejected
    // as a whole.
    QCOMPARE(m_fx->cloud().requestCount(kReport), 0);
    // Replaced by a sound file at the next save.
    m_fx->publish(key("2.0.0"));
    test::await(service->checkNow(true));
    QCOMPARE(m_fx->stateFile().value(key("pending")).toObject().value(key("version")).toString(),
             key("2.0.0"));
}

void TestDesktopUpdateLifecycle::previousInstallIsJudgedAtStart_data()
{
    // versionAtStart is the version the restarted service claims to run; the other columns are the
    // judgement report it must send for the install started before the restart.
    QTest::addColumn<QString>("versionAtStart");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QJsonValue>("installedVersion");
    QTest::addColumn<QJsonValue>("errorCode");
    // Restarting as 2.0.0 means the install took effect: state "installed", installedVersion set,
    // no error code.
    QTest::newRow("the new version runs")
            << key("2.0.0") << key("installed") << QJsonValue(key("2.0.0"))
            << QJsonValue(QJsonValue::Null);
    // Restarting still as 1.0.0 means the install did not take effect: state "failed" with
    // update_version_not_installed and a null installedVersion.
    QTest::newRow("the old version still runs")
            << key("1.0.0") << key("failed") << QJsonValue(QJsonValue::Null)
            << QJsonValue(key("update_version_not_installed"));
}

void TestDesktopUpdateLifecycle::previousInstallIsJudgedAtStart()
{
    QFETCH(QString, versionAtStart);
    QFETCH(QString, state);
    QFETCH(QJsonValue, installedVersion);
    QFETCH(QJsonValue, errorCode);

    auto service = readyService();
    // The installer path is kept before install, since the success row checks after the restart
    // that this file was deleted.
    const QString installer = service->pending()->filePath;
    test::await(service->install());
    // opened holds every path handed to the opener; exactly one, the verified installer, must
    // appear.
    QCOMPARE(m_fx->opened, QStringList{installer});
    service.reset();

    auto restarted = m_fx->service(versionAtStart);
    // The last report the cloud holds is the judgement of the install that was started before the
    // restart; fromVersion is still the 1.0.0 that ran before it.
    const QJsonObject report = m_fx->admin().reports().last().toObject();
    QCOMPARE(report.value(key("state")).toString(), state);
    QCOMPARE(report.value(key("installedVersion")), installedVersion);
    QCOMPARE(report.value(key("errorCode")), errorCode);
    QCOMPARE(report.value(key("fromVersion")).toString(), key("1.0.0"));
    // On success the pending record and the installer file are both gone; on failure the record
    // stays, still verified, with installStarted reset both in memory and in the state file.
    if (state == QLatin1String("installed")) {
        QVERIFY(!restarted->pending());
        QVERIFY(!QFile::exists(installer));
    } else {
        // The update stays and is offered again.
        QVERIFY(restarted->pending());
        QVERIFY(!restarted->pending()->installStarted);
        QVERIFY(restarted->pending()->verified);
        QCOMPARE(m_fx->stateFile().value(key("pending")).toObject().value(key("installStarted")),
                 QJsonValue(false));
        // The kept update is offered again: a forced check brings the service back to Ready.
        test::await(restarted->checkNow(true));
        QCOMPARE(restarted->status().phase, DesktopUpdatePhase::Ready);
    }
}

void TestDesktopUpdateLifecycle::nextCheckFollowsCheckAfterSeconds_data()
{
    // The cloud's checkAfterSeconds is clamped to 900..86400 seconds; an absent value or one that
    // is not a whole number falls back to 21600, and a string holding an integer is accepted.
    QTest::addColumn<QJsonValue>("checkAfterSeconds");
    QTest::addColumn<int>("expected");
    QTest::newRow("60 is raised to 900") << QJsonValue(60) << 900;
    QTest::newRow("999999 is lowered to 86400") << QJsonValue(999999) << 86400;
    QTest::newRow("absent means 21600") << QJsonValue(QJsonValue::Null) << 21600;
    QTest::newRow("integer text counts") << QJsonValue(key("7200")) << 7200;
    QTest::newRow("a fraction is no integer") << QJsonValue(1800.5) << 21600;
}

void TestDesktopUpdateLifecycle::nextCheckFollowsCheckAfterSeconds()
{
    QFETCH(QJsonValue, checkAfterSeconds);
    QFETCH(int, expected);
    m_fx->admin().configure({{key("checkAfterSeconds"), checkAfterSeconds}});
    auto service = m_fx->service();
    test::await(service->checkNow(true));
    // Idle, because nothing is published in these rows and the check finds no update.
    QCOMPARE(service->status().phase, DesktopUpdatePhase::Idle);
    QCOMPARE(service->scheduledCheckDelay(),
             std::optional<std::chrono::seconds>(std::chrono::seconds(expected)));
    // The next check time is the fixture clock plus the delay, for example now + 900 s in the
    // first row; the clock does not move during this test.
    QCOMPARE(service->nextCheckTime(), std::optional<QDateTime>(m_fx->now.addSecs(expected)));
}

void TestDesktopUpdateLifecycle::failedCheckIsRetriedAfterAnHour()
{
    // The check endpoint answers 503 with its own code and message, which the service must turn
    // into a Failed phase with a message.
    m_fx->cloud().injectFault({{key("path"), kCheck},
                               {key("status"), 503},
                               {key("code"), key("maintenance")},
                               {key("message"), QStringLiteral("Bakım çalışması.")}});
    auto service = m_fx->service();
    test::await(service->checkNow(true));
    QCOMPARE(service->status().phase, DesktopUpdatePhase::Failed);
    QVERIFY(service->status().message && !service->status().message->isEmpty());
    // After a failed check the retry comes after 3600 s, not after the 21600 s used when no
    // interval is given.
    QCOMPARE(service->scheduledCheckDelay(), std::optional<std::chrono::seconds>(3600s));
    // The failure does not leave the service stuck as busy.
    QVERIFY(!service->busy());
}

void TestDesktopUpdateLifecycle::presenceWakesAndScheduleTriggerChecks()
{
    // A 900 s interval places the 600 s step below it and the later 901 s step above it.
    m_fx->admin().configure({{key("checkAfterSeconds"), 900}});
    auto service = m_fx->service();
    const auto checks = [&] { return m_fx->cloud().requestCount(kCheck); };
    // Waits until the service is no longer busy, so that each following trigger starts from an
    // idle service.
    const auto settle = [&] { QVERIFY(test::waitUntil([&] { return !service->busy(); }, 10s)); };

    // No check has run yet, so the first presence change checks at once.
    m_fx->triggers.presence();
    QVERIFY(test::waitUntil([&] { return checks() == 1; }, 10s));
    settle();

    // Within the schedule a presence change does nothing; an update notice checks at once.
    m_fx->now = m_fx->now.addSecs(600);
    m_fx->triggers.presence();
    // 300 ms gives a check that should not happen time to show up in the request count.
    test::spin(300ms);
    QCOMPARE(checks(), 1);
    m_fx->triggers.wake();
    QVERIFY(test::waitUntil([&] { return checks() == 2; }, 10s));
    settle();

    // Past the scheduled time a presence change checks.
    m_fx->now = m_fx->now.addSecs(901);
    m_fx->triggers.presence();
    QVERIFY(test::waitUntil([&] { return checks() == 3; }, 10s));
    settle();

    // Without a node a notice still checks, and the check goes without a node id.
    m_fx->triggers.node.reset();
    m_fx->triggers.wake();
    QVERIFY(test::waitUntil([&] { return checks() == 4; }, 10s));
    settle();
    // The nodeID parameter is left out of the query altogether, not sent empty.
    QVERIFY(!queryOf(m_fx->cloud().requests(kCheck).last().toObject()).contains(key("nodeID")));
}

void TestDesktopUpdateLifecycle::installationWithoutANodeChecksToo()
{
    // A desktop whose workspaces run no remote jobs never registers an agent node: its first
    // check comes a while after the start, without a node id, and its records carry none.
    m_fx->triggers.node.reset();
    // No trigger is fired in this test: without a node the service checks on its own after this
    // 100 ms delay.
    m_fx->firstCheckDelay = 100ms;
    m_fx->publish(key("2.0.0"));
    auto service = m_fx->service();
    // 20 s covers the first delay, the check, the download and the verification.
    QVERIFY(test::waitUntil([&] { return service->status().phase == DesktopUpdatePhase::Ready; },
                            20s));
    QCOMPARE(m_fx->cloud().requestCount(kCheck), 1);
    QVERIFY(!queryOf(m_fx->cloud().requests(kCheck).last().toObject()).contains(key("nodeID")));
    QVERIFY(service->scheduledCheckDelay().has_value());
    // Without a node the pending record stores nodeID as JSON null, and so do the reports.
    QVERIFY(m_fx->stateFile().value(key("pending")).toObject().value(key("nodeID")).isNull());
    QCOMPARE(m_fx->admin().reportStates(),
             (QStringList{key("download_started"), key("downloaded")}));
    QVERIFY(m_fx->admin().reports().first().toObject().value(key("nodeID")).isNull());
    service.reset();

    // Such a record is read back at the next start.
    auto restarted = m_fx->service();
    QVERIFY(restarted->pending());
    // A null nodeID is read back as nullopt, not as zero.
    QCOMPARE(restarted->pending()->nodeID, std::nullopt);
    QVERIFY(restarted->pending()->verified);
    restarted.reset();

    // A check skipped (signed out) does not end the schedule: the next one is an hour later.
    test::await(m_fx->session()->logout());
    const int before = m_fx->cloud().requestCount(kCheck);
    auto signedOut = m_fx->service();
    // The skipped check runs on its own after the first delay, so the test waits until the
    // schedule shows the one-hour retry.
    QVERIFY(test::waitUntil(
            [&] {
                return signedOut->scheduledCheckDelay()
                       == std::optional<std::chrono::seconds>(3600s);
            },
            10s));
    QCOMPARE(m_fx->cloud().requestCount(kCheck), before);
}

void TestDesktopUpdateLifecycle::installRechecksTheBytesItHandsOver()
{
    auto service = readyService();
    // The installer path is kept because the failed install deletes this file.
    const QString installer = service->pending()->filePath;
    // Something changes the verified file after the check (same size).
    QFile file(installer);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // peek reads the middle byte without moving the position, so the write replaces that byte in
    // place and the size stays the same.
    QVERIFY(file.seek(file.size() / 2));
    const char byte = file.peek(1).at(0);
    // XOR with 0x40 always changes the byte, for example 0x41 becomes 0x01, so the file no longer
    // matches the verified sha256.
    file.write(QByteArray(1, char(byte ^ 0x40)));
    file.close();

    test::await(service->install());
    QCOMPARE(service->status().phase, DesktopUpdatePhase::Failed);
    QCOMPARE(service->status().message.value_or(QString()),
             QStringLiteral("Güncelleme paketinin özeti doğrulanamadı."));
    // Neither a launch nor an open was attempted, so the bytes were checked again before anything
    // was handed over.
    QCOMPARE(m_fx->platform->launches, 0);
    QVERIFY(m_fx->opened.isEmpty());
    const QJsonArray reports = m_fx->admin().reports();
    // The first two reports come from readyService; mid(2) keeps only the ones the install sent:
    // install_started, then failed.
    QCOMPARE(statesOf(reports).mid(2), (QStringList{key("install_started"), key("failed")}));
    QCOMPARE(reports.last().toObject().value(key("errorCode")).toString(),
             key("update_sha256_mismatch"));
    // The mismatch drops the verified flag and deletes the file, so the update has to be fetched
    // again.
    QVERIFY(!service->pending()->verified);
    QVERIFY(!service->pending()->installStarted);
    QVERIFY(!QFile::exists(installer));
    QVERIFY(!service->busy());

    // The next check fetches the release again.
    test::await(service->checkNow(true));
    QCOMPARE(service->status().phase, DesktopUpdatePhase::Ready);
    // A second download request shows the file was fetched again rather than reused.
    QCOMPARE(m_fx->cloud().requestCount(kDownload), 2);
}

void TestDesktopUpdateLifecycle::installerThatDoesNotOpenIsReported()
{
    auto service = readyService();
    // The platform launch is still counted, but the opener then reports failure.
    m_fx->openSucceeds = false;
    test::await(service->install());
    QCOMPARE(service->status().phase, DesktopUpdatePhase::Failed);
    QCOMPARE(service->status().message.value_or(QString()),
             QStringLiteral("Güncelleme yükleyicisi açılamadı."));
    QCOMPARE(m_fx->platform->launches, 1);
    const QJsonObject last = m_fx->admin().reports().last().toObject();
    QCOMPARE(last.value(key("state")).toString(), key("failed"));
    QCOMPARE(last.value(key("errorCode")).toString(), key("update_installer_launch_failed"));
    // A launch failure keeps the verified file and leaves installStarted false, so unlike a hash
    // mismatch the same file can be installed again without a download.
    QVERIFY(service->pending()->verified);
    QVERIFY(!service->pending()->installStarted);
    QVERIFY(!service->busy());

    // Nothing was spent: the user can try again.
    m_fx->openSucceeds = true;
    test::await(service->install());
    // opened records both attempts, the failed one and the retried one.
    QCOMPARE(m_fx->opened.size(), 2);
}

void TestDesktopUpdateLifecycle::deferHidesTheUpdateUntilTheNextCheck()
{
    auto service = readyService();
    test::await(service->defer());
    // Deferring returns the service to Idle and sends a "deferred" report, but keeps the verified
    // file on disk.
    QCOMPARE(service->status().phase, DesktopUpdatePhase::Idle);
    QCOMPARE(m_fx->admin().reportStates().last(), key("deferred"));
    QVERIFY(QFileInfo(service->pending()->filePath).isFile());

    test::await(service->checkNow(true));
    QCOMPARE(service->status().phase, DesktopUpdatePhase::Ready);
    // The next forced check shows the kept file as Ready again; the download count stays at the
    // single request made by readyService.
    QCOMPARE(m_fx->cloud().requestCount(kDownload), 1);
}

void TestDesktopUpdateLifecycle::disposedServiceIgnoresTriggersAndStaysQuiet()
{
    // A 4 MiB package served at 2 MiB per second takes about two seconds, which keeps the service
    // in Downloading while it is disposed.
    m_fx->publish(key("2.0.0"), {}, {}, 4 * 1024 * 1024);
    m_fx->admin().configure({{key("downloadBytesPerSecond"), 2 * 1024 * 1024}});
    auto service = m_fx->service();
    int changes = 0;
    // changes counts every changed signal, to show the disposed service emits no more of them.
    connect(service.get(), &DesktopUpdateService::changed, this, [&] { ++changes; });
    m_fx->triggers.wake();
    QVERIFY(test::waitUntil(
            [&] { return service->status().phase == DesktopUpdatePhase::Downloading; }, 10s));

    // After disposeService a wake must neither emit changed nor start a check, so the check count
    // stays at the one made by the first wake.
    service->disposeService();
    const int before = changes;
    m_fx->triggers.wake();
    test::spin(500ms);
    QCOMPARE(changes, before);
    QCOMPARE(m_fx->cloud().requestCount(kCheck), 1);
    // Destroying it mid-download is harmless.
    service.reset();
    test::spin(200ms);
}

ORVANE_TEST_MAIN(TestDesktopUpdateLifecycle)
#include "tst_desktopupdatelifecycle.moc"
