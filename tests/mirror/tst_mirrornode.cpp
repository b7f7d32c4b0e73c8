// This installation as the workspace's agent node, and the cloud's records of agent work:
// against devcloud, plus the job filter as a table.
#include "mirrorsyncbed.h"

#include <core/buildconfig.h>
#include <core/json.h>
#include <mirror/mirrorjobfilter.h>
#include <mirror/nodeinstanceid.h>
#include <testsupport.h>

#include <QCborArray>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kWorkspace = MirrorSyncBed::kWorkspace;
// Registration route, used both for request counts and for reading the request bodies.
const QString kRegister = u"/api/desktop/ai-agent/nodes/register"_s;

QJsonObject bodyOf(const QJsonValue &request)
{
    // The request log keeps the body as JSON text, so it is parsed back here. A body that is not
    // an object yields an empty object.
    return QJsonDocument::fromJson(request[u"body"_s].toString().toUtf8()).object();
}

bool keyMatches(const QJsonObject &body, const QString &prefix)
{
    // Idempotency keys have the form prefix, workspace 11, then 24 hex digits, for example
    // "claim-42-11-" plus the hex. Only requests for kWorkspace can match.
    return QRegularExpression(u"^"_s + QRegularExpression::escape(prefix) + u"-11-[0-9a-f]{24}$"_s)
            .match(body.value(u"idempotencyKey"_s).toString())
            .hasMatch();
}

QByteArray jobJson(const QByteArray &members)
{
    // Wraps job members in the body that the jobs/add admin route takes, with accessID fixed at
    // 11.
    return "{\"accessID\":11,\"job\":{" + members + "}}";
}

} // namespace

class TestMirrorNode final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void instanceIdIsMadeOnceAndReused();
    void displayNameFromTheHostName_data();
    void displayNameFromTheHostName();
    void registrationStoresPresenceAndWakesTheJobRunner();
    void lateRegistrationAfterASwitchWritesNothing();
    void failedRegistrationKeepsTheMirrorSyncedAndTheHeartbeatRetries();
    void jobFilter_data();
    void jobFilter();
    void queuedJobsPageThroughTheCloudAndStopOnABrokenFeed();
    void jobAndProfileCallsNeedARegisteredNode();
    void runRecordsCarryTheirKeys();

private:
    std::unique_ptr<MirrorSyncBed> m_bed;
};

void TestMirrorNode::init()
{
    // A fresh bed per test keeps request logs, injected faults and settings from leaking between
    // tests.
    m_bed = std::make_unique<MirrorSyncBed>();
    QVERIFY(m_bed->start());
}

void TestMirrorNode::cleanup()
{
    m_bed.reset();
}

void TestMirrorNode::instanceIdIsMadeOnceAndReused()
{
    QTemporaryDir dir;
    const QString directory = dir.filePath(u"nested/mirror"_s);
    // The nested directory does not exist yet. The QFile write into it later relies on
    // readOrCreate having created it.
    const QString id = NodeInstanceID::readOrCreate(directory, 42);
    QVERIFY(QRegularExpression(u"^desktop-42-[0-9a-f]{24}$"_s).match(id).hasMatch());
    QCOMPARE(NodeInstanceID::readOrCreate(directory, 42), id);
    QCOMPARE(NodeInstanceID::readOrCreate(directory, 43), id); // the file, not the account, decides

    // A file with surrounding blanks is read trimmed; a blank one is replaced.
    QFile file(directory + u"/node_instance_id"_s);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The padded id is read back trimmed and not checked against the generated form: "abc" is not
    // 24 hex digits.
    file.write("  desktop-42-abc \n");
    file.close();
    QCOMPARE(NodeInstanceID::readOrCreate(directory, 42), u"desktop-42-abc"_s);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(" \n");
    file.close();
    // A blank file gets a new id, and later calls return that new one.
    const QString replaced = NodeInstanceID::readOrCreate(directory, 42);
    QVERIFY(replaced != id && replaced.startsWith(u"desktop-42-"_s));
    QCOMPARE(NodeInstanceID::readOrCreate(directory, 42), replaced);
}

void TestMirrorNode::displayNameFromTheHostName_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << u" atolye-mac "_s << u"atolye-mac"_s;
    // The name is cut to 160 characters.
    QTest::newRow("200 characters") << QString(200, u'a') << QString(160, u'a');
    QTest::newRow("blank") << u"  \t"_s << u"Orvane AI Desktop"_s;
    QTest::newRow("empty") << QString() << u"Orvane AI Desktop"_s;
    // 159 letters and an emoji (two UTF-16 units) make 160 characters; nothing is split.
    QTest::newRow("emoji at the cut")
            << QString(159, u'b') + u"😀xyz"_s << QString(159, u'b') + u"😀"_s;
}

void TestMirrorNode::displayNameFromTheHostName()
{
    QFETCH(QString, host);
    QFETCH(QString, name);
    QCOMPARE(NodeInstanceID::displayName(host), name);
}

void TestMirrorNode::registrationStoresPresenceAndWakesTheJobRunner()
{
    // Seeded rows give the first sync something to pull before registration.
    m_bed->seed(kWorkspace, 10);
    auto service = m_bed->makeService();
    QSignalSpy wakes(service.get(), &MirrorSyncService::jobWake);
    QSignalSpy presence(service.get(), &MirrorSyncService::desktopPresenceChanged);
    await(service->selectWorkspace(kWorkspace));

    const DesktopPresenceStatus status = service->desktopPresence();
    QVERIFY(status.nodeID && *status.nodeID > 0);
    QCOMPARE(status.connectionState, u"connected"_s);
    QVERIFY(status.canAcceptRemoteRun);
    QVERIFY(status.lastSeenAt);
    QCOMPARE(service->currentNodeID(), status.nodeID);
    QCOMPARE(service->store()->meta(u"nodeID"_s), QString::number(*status.nodeID));
    QCOMPARE(service->store()->meta(u"nodeConnectionState"_s), u"connected"_s);
    QCOMPARE(service->store()->meta(u"nodeCanAcceptRemoteRun"_s), u"true"_s);
    QCOMPARE(service->store()->meta(u"nodeLastSeenAt"_s), status.lastSeenAt);
    QVERIFY(presence.size() >= 1);
    QCOMPARE(wakes.size(), 1);
    // Exactly one wake follows the selection, carrying the workspace and a poll event.
    QCOMPARE(wakes[0][0].toJsonObject(),
             (QJsonObject{{u"workspaceID"_s, kWorkspace}, {u"eventType"_s, u"poll"_s}}));
    QVERIFY(service->heartbeatRunning());

    // The first registration body carries the instance id made for account 1, a keyed request, and
    // the platform, version and status.
    const QJsonObject body = bodyOf(m_bed->requests(kRegister).first());
    QVERIFY(keyMatches(body, u"node"_s));
    QVERIFY(QRegularExpression(u"^desktop-1-[0-9a-f]{24}$"_s)
                    .match(body.value(u"instanceID"_s).toString())
                    .hasMatch());
    QCOMPARE(body.value(u"platform"_s).toString(), u"linux"_s);
    QCOMPARE(body.value(u"appVersion"_s).toString(), QString::fromLatin1(buildconfig::kVersion));
    QCOMPARE(body.value(u"status"_s).toString(), u"online"_s);
    QVERIFY(!body.value(u"displayName"_s).toString().isEmpty());

    // The heartbeat registers again and wakes the runner; the node keeps its id.
    MirrorSyncTimings timings = MirrorSyncBed::fastTimings();
    // A 30 ms heartbeat makes the repeated registrations below happen within the wait.
    timings.heartbeat = 30ms;
    service->setTimings(timings);
    await(service->selectWorkspace(MirrorSyncBed::kOtherWorkspace));
    // Another workspace, another node.
    QVERIFY(service->desktopPresence().nodeID && service->desktopPresence().nodeID != status.nodeID);
    // Each selection wakes the runner once, so reaching four wakes needs wakes from the heartbeat
    // as well.
    QVERIFY(waitUntil([&] { return wakes.size() >= 4; }));
    QCOMPARE(m_bed->records(MirrorSyncBed::kOtherWorkspace).value(u"nodes"_s).toArray().size(), 1);
    // One node record with two or more registrations shows that the heartbeat registered the same
    // node again instead of adding one.
    QVERIFY(m_bed->records(MirrorSyncBed::kOtherWorkspace)
                    .value(u"nodes"_s)
                    .toArray()
                    .at(0)
                    .toMap()
                    .value(u"registrations"_s)
                    .toInteger()
            >= 2);

    // Clearing the selection stops the heartbeat and resets the presence.
    await(service->selectWorkspace(std::nullopt));
    QVERIFY(!service->heartbeatRunning());
    // Presence returns to its default value and progress to idle.
    QCOMPARE(service->desktopPresence(), DesktopPresenceStatus());
    QCOMPARE(service->progress(), MirrorSyncProgress::idle());
}

void TestMirrorNode::lateRegistrationAfterASwitchWritesNothing()
{
    m_bed->seed(kWorkspace, 10);
    // Remote jobs are off in workspace 12, so switching there registers nothing. Registration in
    // workspace 11 is held back by 400 ms.
    m_bed->settings(MirrorSyncBed::kOtherWorkspace, R"("policy":{"remoteJobsEnabled":false})");
    m_bed->cloud().injectFault({{u"path"_s, kRegister}, {u"delayMs"_s, 400}});
    auto service = m_bed->makeService();
    auto first = service->selectWorkspace(kWorkspace);
    // The switch happens only once the first registration is in flight.
    QVERIFY(waitUntil([&] { return m_bed->cloud().requestCount(kRegister) == 1; }));
    await(service->selectWorkspace(MirrorSyncBed::kOtherWorkspace));
    await(std::move(first));
    // The wait is longer than the 400 ms delay, so the late reply has arrived before the checks.
    spin(600ms); // the registration's answer arrives for a workspace that is gone

    QCOMPARE(service->desktopPresence(), DesktopPresenceStatus());
    QVERIFY(!service->currentNodeID());
    QVERIFY(!service->store()->meta(u"nodeID"_s));
    // Reads the workspace 11 file through its own connection: no node meta was written there after
    // the switch.
    QCOMPARE(m_bed->fileRows(m_bed->livePath(),
                             kWorkspace,
                             u"SELECT count(*) FROM mirror_meta WHERE key LIKE 'node%'"_s)[0][0]
                     .toInt(),
             0);
}

void TestMirrorNode::failedRegistrationKeepsTheMirrorSyncedAndTheHeartbeatRetries()
{
    m_bed->seed(kWorkspace, 10);
    // Every registration answers 503 while this fault is active.
    m_bed->cloud().injectFault({{u"path"_s, kRegister}, {u"status"_s, 503}});
    auto service = m_bed->makeService();
    MirrorSyncTimings timings = MirrorSyncBed::fastTimings();
    timings.heartbeat = 30ms;
    service->setTimings(timings);
    await(service->selectWorkspace(kWorkspace));
    // A refused registration does not stop the sync, which still reaches synced.
    QCOMPARE(service->store()->meta(u"freshness"_s), u"synced"_s);
    QVERIFY(service->progress().phase != MirrorSyncPhase::Failed);
    QVERIFY(!service->currentNodeID());
    QVERIFY(service->heartbeatRunning());
    // The selection left no node, so the node id here can only come from a later heartbeat
    // registration.
    QVERIFY(waitUntil([&] { return service->desktopPresence().nodeID.has_value(); }));
    QCOMPARE(service->currentNodeID(), service->desktopPresence().nodeID);
}

void TestMirrorNode::jobFilter_data()
{
    QTest::addColumn<QByteArray>("job");
    // A 0 in this column becomes nullopt when passed to the filter.
    QTest::addColumn<qint64>("node"); // 0: no registered node
    QTest::addColumn<bool>("eligible");

    // Shared members for user runs. conversationID is the text "6" here, and those rows are still
    // eligible.
    const QByteArray user
            = R"("status":"queued","responseMode":"auto","runID":5,"conversationID":"6","modelProfileID":"gpt-5:medium","input":" Kargoları özetle ")";
    QTest::newRow("mobile run for this node")
            << QByteArray("{" + user + R"(,"requestedBy":"mobile","nodeID":9})") << 9ll << true;
    QTest::newRow("web run without a target node, no node here")
            << QByteArray("{" + user + R"(,"requestedBy":"web"})") << 0ll << true;
    QTest::newRow("run for another node")
            << QByteArray("{" + user + R"(,"requestedBy":"mobile","nodeID":8})") << 9ll << false;
    QTest::newRow("run for a node while none is registered")
            << QByteArray("{" + user + R"(,"requestedBy":"mobile","nodeID":9})") << 0ll << false;
    // A run with no node target is refused when this installation has a node.
    QTest::newRow("untargeted run while a node is registered")
            << QByteArray("{" + user + R"(,"requestedBy":"mobile"})") << 9ll << false;
    QTest::newRow("empty input") << QByteArray(
            R"({"status":"queued","responseMode":"auto","runID":5,"conversationID":6,"modelProfileID":"m","input":"  ","requestedBy":"web"})")
                                 << 0ll << false;
    QTest::newRow("no model profile") << QByteArray(
            R"({"status":"queued","responseMode":"auto","runID":5,"conversationID":6,"input":"x","requestedBy":"web"})")
                                      << 0ll << false;
    // A conversation id of 0 and a textual runID are each refused.
    QTest::newRow("conversation id zero") << QByteArray(
            R"({"status":"queued","responseMode":"auto","runID":5,"conversationID":0,"modelProfileID":"m","input":"x","requestedBy":"web"})")
                                          << 0ll << false;
    QTest::newRow("run id not a number") << QByteArray(
            R"({"status":"queued","responseMode":"auto","runID":"beş","conversationID":6,"modelProfileID":"m","input":"x","requestedBy":"web"})")
                                         << 0ll << false;
    QTest::newRow("claimed already")
            << QByteArray("{" + QByteArray(user).replace("\"queued\"", "\"claimed\"")
                          + R"(,"requestedBy":"web"})")
            << 0ll << false;
    // Asking for approval mode makes the job ineligible, even for a social trigger.
    QTest::newRow("asks for a reply mode")
            << QByteArray(R"({"status":"queued","responseMode":"approval","requestedBy":"system",
        "triggerType":"social_comment_received","triggerEntityType":"social_comments"})")
            << 0ll << false;
    // System jobs are eligible only for the two social triggers, whether or not a node is
    // registered.
    QTest::newRow("system job for a comment")
            << QByteArray(R"({"status":"queued","responseMode":"auto","requestedBy":"system",
        "triggerType":"social_comment_received","triggerEntityType":"social_comments"})")
            << 9ll << true;
    QTest::newRow("system job for a message")
            << QByteArray(R"({"status":"queued","responseMode":"auto","requestedBy":"system",
        "triggerType":"social_message_received","triggerEntityType":"social_messages"})")
            << 0ll << true;
    QTest::newRow("system job for another trigger")
            << QByteArray(R"({"status":"queued","responseMode":"auto","requestedBy":"system",
        "triggerType":"order_created","triggerEntityType":"orders"})")
            << 0ll << false;
    QTest::newRow("requested by someone else")
            << QByteArray(R"({"status":"queued","responseMode":"auto","requestedBy":"desktop",
        "runID":5,"conversationID":6,"modelProfileID":"m","input":"x"})")
            << 0ll << false;
}

void TestMirrorNode::jobFilter()
{
    QFETCH(QByteArray, job);
    QFETCH(qint64, node);
    QFETCH(bool, eligible);
    const QCborMap parsed = json::parseExact(job).toMap();
    QCOMPARE(MirrorJobFilter::eligible(parsed, node ? std::optional<qint64>(node) : std::nullopt),
             eligible);
}

void TestMirrorNode::queuedJobsPageThroughTheCloudAndStopOnABrokenFeed()
{
    m_bed->seed(kWorkspace, 10);
    auto service = m_bed->makeService();
    await(service->selectWorkspace(kWorkspace));
    const qint64 node = *service->currentNodeID();
    // 130 jobs with i % 10 == 0 target this node, giving 13. The others target node + 100 and are
    // filtered out.
    for (int i = 0; i < 130; ++i) {
        // Every tenth job is a run for this node; the others are runs for another node.
        const qint64 target = i % 10 == 0 ? node : node + 100;
        m_bed->admin(
                "POST",
                u"jobs/add"_s,
                jobJson(R"("requestedBy":"mobile","runID":1,"conversationID":2,"modelProfileID":"m","input":"iş )"
                        + QByteArray::number(i) + R"(","nodeID":)" + QByteArray::number(target)));
    }
    // The added system message job is eligible, making 14 in total, and it comes last in the
    // result.
    m_bed->admin(
            "POST",
            u"jobs/add"_s,
            jobJson(R"("requestedBy":"system","triggerType":"social_message_received","triggerEntityType":"social_messages")"));
    m_bed->cloud().resetRequests();
    const QJsonArray jobs = await(service->queuedJobs());
    QCOMPARE(jobs.size(), 14);
    QCOMPARE(jobs.last()[u"requestedBy"_s].toString(), u"system"_s);
    // All 131 queued jobs are read over two requests.
    QCOMPARE(m_bed->cloud().requestCount(u"/api/desktop/ai-agent/jobs"_s), 2);

    // A feed that keeps saying hasMore without a next id is read once, not for ever.
    m_bed->settings(kWorkspace, R"("jobsPagingBroken":true)");
    m_bed->cloud().resetRequests();
    DiagnosticCapture log;
    await(service->queuedJobs(), 10s);
    QCOMPARE(m_bed->cloud().requestCount(u"/api/desktop/ai-agent/jobs"_s), 1);
    QVERIFY(log.contains(u"Orvane jobs paging stopped"_s));
}

void TestMirrorNode::jobAndProfileCallsNeedARegisteredNode()
{
    m_bed->seed(kWorkspace, 10);
    // With remote jobs off no node registers, so claim and update fail with the node-not-ready
    // message.
    m_bed->settings(kWorkspace, R"("policy":{"remoteJobsEnabled":false})");
    auto service = m_bed->makeService();
    await(service->selectWorkspace(kWorkspace));
    QVERIFY(!service->currentNodeID());
    QCOMPARE(failureOf([&] { await(service->claimJob(5, 1)); }),
             u"Orvane desktop node hazır değil."_s);
    QCOMPARE(failureOf([&] { await(service->updateJob(1, u"completed"_s)); }),
             u"Orvane desktop node hazır değil."_s);
    m_bed->cloud().resetRequests();
    // Saving profiles without a node returns an empty array and sends no request.
    QCOMPARE(await(service->saveModelProfiles(QJsonArray{QJsonObject{{u"id"_s, u"gpt-5:low"_s}}}))
                     .size(),
             0);
    QCOMPARE(m_bed->cloud().requestCount(u"/api/desktop/ai-agent/nodes/model-profiles/save"_s), 0);

    // Registered, the same calls reach the cloud with their keys.
    m_bed->settings(kWorkspace, R"("policy":{"remoteJobsEnabled":true})");
    // Clearing and reselecting the workspace makes the service register now that the policy allows
    // it.
    await(service->selectWorkspace(std::nullopt));
    await(service->selectWorkspace(kWorkspace));
    const qint64 node = *service->currentNodeID();
    // The admin reply's item id is the job that is then claimed.
    const qint64 job
            = m_bed->admin("POST",
                           u"jobs/add"_s,
                           jobJson(R"("requestedBy":"web","runID":1,"conversationID":2,"modelProfileID":"m","input":"x")"))
                      .value(u"item"_s)
                      .toMap()
                      .value(u"id"_s)
                      .toInteger();
    const QJsonObject claim = await(service->claimJob(2, job));
    QCOMPARE(claim[u"item"_s][u"status"_s].toString(), u"claimed"_s);
    QCOMPARE(claim[u"item"_s][u"nodeID"_s].toInteger(), node);
    // The claim key carries the job id, so a repeated claim of the same job reuses the key.
    QVERIFY(keyMatches(bodyOf(m_bed->requests(u"/api/desktop/ai-agent/jobs/claim"_s).first()),
                       u"claim-%1"_s.arg(job)));
    const QJsonObject update = await(service->updateJob(job, u"completed"_s, u"Tamamlandı"_s));
    QCOMPARE(update[u"item"_s][u"status"_s].toString(), u"completed"_s);
    const QJsonObject updateBody = bodyOf(
            m_bed->requests(u"/api/desktop/ai-agent/jobs/update"_s).first());
    // The update key combines the job id and target status. An error code that was not given is
    // sent as null.
    QVERIFY(keyMatches(updateBody, u"job-%1-completed"_s.arg(job)));
    QVERIFY(updateBody.value(u"errorCode"_s).isNull());

    const QJsonArray saved = await(
            service->saveModelProfiles(QJsonArray{QJsonObject{{u"id"_s, u"gpt-5:low"_s},
                                                              {u"model"_s, u"gpt-5"_s},
                                                              {u"reasoningEffort"_s, u"low"_s}}}));
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved[0][u"model"_s].toString(), u"gpt-5"_s);
    QCOMPARE(saved[0][u"nodeID"_s].toInteger(), node);
    QVERIFY(keyMatches(
            bodyOf(m_bed->requests(u"/api/desktop/ai-agent/nodes/model-profiles/save"_s).first()),
            u"model-profiles"_s));
}

void TestMirrorNode::runRecordsCarryTheirKeys()
{
    m_bed->seed(kWorkspace, 10);
    auto service = m_bed->makeService();
    // A run cannot be created before a workspace is selected.
    QCOMPARE(failureOf([&] { await(service->createRun(2, u"m"_s, u"Merhaba"_s)); }),
             u"Aktif çalışma alanı yok."_s);
    await(service->selectWorkspace(kWorkspace));

    const qint64 run = await(service->createRun(
            2, u"gpt-5:medium"_s, u"Bugünkü siparişler?"_s))[u"item"_s][u"id"_s]
                               .toInteger();
    QVERIFY(run > 0);
    const QJsonObject create = bodyOf(
            m_bed->requests(u"/api/desktop/ai-agent/runs/create"_s).first());
    QVERIFY(keyMatches(create, u"run"_s));
    // A new run is sent with conversation version 0 and automatic reply mode.
    QCOMPARE(create.value(u"expectedConversationVersion"_s).toInt(), 0);
    QCOMPARE(create.value(u"responseMode"_s).toString(), u"auto"_s);
    QCOMPARE(create.value(u"modelProfileID"_s).toString(), u"gpt-5:medium"_s);
    // Without a selected profile the run names none.
    await(service->createRun(2, std::nullopt, u"Profilsiz"_s));
    QVERIFY(bodyOf(m_bed->requests(u"/api/desktop/ai-agent/runs/create"_s).at(1))
                    .value(u"modelProfileID"_s)
                    .isNull());

    RunActivity activity;
    activity.runID = run;
    activity.sequence = 1;
    activity.activityKind = u"conversation.context"_s;
    activity.status = u"completed"_s;
    activity.displayTitle = u"Konuşma bağlamı hazırlandı"_s;
    activity.displayDetail = u"3 önceki mesaj kullanılabilir."_s;
    activity.startedAt = u"2026-05-01T10:00:00.000Z"_s;
    activity.completedAt = activity.startedAt;
    await(service->recordRunActivity(activity));
    const QJsonObject recorded = bodyOf(
            m_bed->requests(u"/api/desktop/ai-agent/runs/activity/record"_s).first());
    // The activity key combines the run, the sequence and the status. An unset count is sent as
    // null.
    QVERIFY(keyMatches(recorded, u"activity-%1-1-completed"_s.arg(run)));
    QVERIFY(recorded.value(u"count"_s).isNull());
    QCOMPARE(recorded.value(u"displayDetail"_s).toString(), u"3 önceki mesaj kullanılabilir."_s);

    const QJsonObject finished = await(
            service->updateRun(run, u"failed"_s, std::nullopt, u"codex_turn_failed"_s));
    QCOMPARE(finished[u"item"_s][u"errorCode"_s].toString(), u"codex_turn_failed"_s);
    const QJsonObject update = bodyOf(
            m_bed->requests(u"/api/desktop/ai-agent/runs/update"_s).first());
    QVERIFY(keyMatches(update, u"run-%1-failed"_s.arg(run)));
    QVERIFY(update.value(u"resultSummary"_s).isNull());
    // The cloud holds exactly the one recorded activity.
    QCOMPARE(m_bed->records(kWorkspace).value(u"activities"_s).toArray().size(), 1);
}

ORVANE_TEST_MAIN(TestMirrorNode)
#include "tst_mirrornode.moc"
