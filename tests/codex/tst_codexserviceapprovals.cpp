// Approvals on the fake agent: each question is shown in turn and answered to the agent child
// that asked it, in the form its method needs; full access answers at once; a question whose
// child is gone (crash, restart) or whose workspace was left is dropped and never answered to
// another child; business-action confirmations queue with the agent's questions.
#include "turnharness.h"

#include <codex/approvalqueue.h>

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The three agent methods that ask for approval. Each expects its answer in a different shape.
const QString kCommand = u"item/commandExecution/requestApproval"_s;
const QString kFileChange = u"item/fileChange/requestApproval"_s;
const QString kPermissions = u"item/permissions/requestApproval"_s;

// Used both as the requested permission set and as the expected grant: a granted permissions
// request echoes it back together with a scope.
const QJsonObject kPermissionSet{
        {u"network"_s, QJsonObject{{u"enabled"_s, true}}},
        {u"fileSystem"_s, QJsonObject{{u"write"_s, QJsonArray{u"/tmp/x"_s}}}}};

// Started without being awaited, this coroutine suspends at the co_await, so the test can look at
// the queue while the confirmation waits. When the service decides, it writes the answer and sets
// done. Both pointers must stay valid until then.
QCoro::Task<void> confirm(
        CodexService *service, QString title, QString detail, bool *answer, bool *done)
{
    *answer = co_await service->requestCapabilityApproval(title, detail);
    *done = true;
}

} // namespace

class TestCodexServiceApprovals final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every test here runs the fake agent instead of the real CLI.
    void initTestCase() { qputenv("ORVANE_CODEX_BINARY", ORVANE_FAKE_AGENT_PATH); }

    void answersInTheFormOfTheRequest_data();
    void answersInTheFormOfTheRequest();
    void fullAccessAnswersAtOnce_data();
    void fullAccessAnswersAtOnce();
    void twoApprovalsInARowAreShownInTurn();
    void approvalOfACrashedAgentIsNeverGivenToItsSuccessor();
    void approvalOfAReplacedAgentIsDropped();
    void leavingTheWorkspaceWithdrawsItsApprovals();
    void capabilityConfirmationsQueueAndTimeOut();
};

void TestCodexServiceApprovals::answersInTheFormOfTheRequest_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<bool>("approve");
    QTest::addColumn<bool>("forSession");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QJsonObject>("result");

    // Each row pairs a request with the title and detail the user sees and the exact result sent
    // back. approve and forSession pick the decision.
    const QJsonObject command{{u"command"_s, u"ls -la"_s}, {u"reason"_s, u"listele"_s}};
    QTest::newRow("command once") << kCommand << command << true << false
                                  << u"Komut çalıştırma izni"_s << u"ls -la"_s
                                  << QJsonObject{{u"decision"_s, u"accept"_s}};
    // Approving for the session turns the decision into acceptForSession. A decline stays a plain
    // decline even when forSession is true.
    QTest::newRow("command for the session")
            << kCommand << command << true << true << u"Komut çalıştırma izni"_s << u"ls -la"_s
            << QJsonObject{{u"decision"_s, u"acceptForSession"_s}};
    QTest::newRow("command declined")
            << kCommand << command << false << true << u"Komut çalıştırma izni"_s << u"ls -la"_s
            << QJsonObject{{u"decision"_s, u"decline"_s}};
    // A null command falls back to a generic detail text.
    QTest::newRow("command without text")
            << kCommand << QJsonObject{{u"command"_s, QJsonValue::Null}} << true << false
            << u"Komut çalıştırma izni"_s << u"Codex bir komut çalıştırmak istiyor."_s
            << QJsonObject{{u"decision"_s, u"accept"_s}};
    // The command is 5 plus 1300, so 1305 characters. It must be shown whole, unlike confirmation
    // details, which are cut at 6000 characters.
    const QString longCommand = u"echo "_s + QString(1300, u'x');
    // What is granted is never cut.
    QTest::newRow("long command whole")
            << kCommand << QJsonObject{{u"command"_s, longCommand}} << true << false
            << u"Komut çalıştırma izni"_s << longCommand
            << QJsonObject{{u"decision"_s, u"accept"_s}};
    // With grantRoot, the detail names the folder. With no fields at all, a generic text is shown
    // and a decline is sent.
    QTest::newRow("file change by grant root")
            << kFileChange << QJsonObject{{u"grantRoot"_s, u"/srv/data"_s}} << true << false
            << u"Dosya değişikliği izni"_s << u"Yazma izni istenen klasör: /srv/data"_s
            << QJsonObject{{u"decision"_s, u"accept"_s}};
    QTest::newRow("file change, nothing said")
            << kFileChange << QJsonObject{} << false << false << u"Dosya değişikliği izni"_s
            << u"Codex dosyalarda değişiklik yapmak istiyor."_s
            << QJsonObject{{u"decision"_s, u"decline"_s}};
    // A granted permissions request returns the requested set with scope turn when forSession is
    // false. The detail lists write paths and network state, one per line.
    QTest::newRow("permissions granted for the turn")
            << kPermissions << QJsonObject{{u"permissions"_s, kPermissionSet}} << true << false
            << u"Ek erişim izni"_s << u"Yazma: /tmp/x\nAğ erişimi: açık"_s
            << QJsonObject{{u"permissions"_s, kPermissionSet}, {u"scope"_s, u"turn"_s}};
    // Write access to the special root path, a glob read, a scan depth, network off and one
    // unknown key. The expected detail renders each known part in words on its own line and the
    // unknown key as compact JSON.
    const QJsonObject wide{
            {u"fileSystem"_s,
             QJsonObject{
                     {u"entries"_s,
                      QJsonArray{QJsonObject{{u"access"_s, u"write"_s},
                                             {u"path"_s,
                                              QJsonObject{{u"type"_s, u"special"_s},
                                                          {u"value"_s,
                                                           QJsonObject{{u"kind"_s, u"root"_s}}}}}},
                                 QJsonObject{{u"access"_s, u"read"_s},
                                             {u"path"_s,
                                              QJsonObject{{u"type"_s, u"glob_pattern"_s},
                                                          {u"pattern"_s, u"**/*.env"_s}}}}}},
                     {u"globScanMaxDepth"_s, 3}}},
            {u"network"_s, QJsonObject{{u"enabled"_s, false}}},
            {u"yeni"_s, QJsonObject{{u"x"_s, 1}}}};
    QTest::newRow("permissions in words, the unknown as JSON")
            << kPermissions << QJsonObject{{u"permissions"_s, wide}} << true << false
            << u"Ek erişim izni"_s
            << u"Yazma: bütün dosya sistemi (/)\nOkuma: desen **/*.env\n"
               u"Desen tarama derinliği: 3\nAğ erişimi: kapalı\nDiğer: yeni = {\"x\":1}"_s
            << QJsonObject{{u"permissions"_s, wide}, {u"scope"_s, u"turn"_s}};
    // A declined permissions request returns an empty set, but the scope still follows forSession:
    // session here.
    QTest::newRow("permissions declined")
            << kPermissions
            << QJsonObject{{u"permissions"_s, kPermissionSet}, {u"reason"_s, u"ağ gerekli"_s}}
            << false << true << u"Ek erişim izni"_s << u"Yazma: /tmp/x\nAğ erişimi: açık"_s
            << QJsonObject{{u"permissions"_s, QJsonObject()}, {u"scope"_s, u"session"_s}};
}

void TestCodexServiceApprovals::answersInTheFormOfTheRequest()
{
    QFETCH(QString, method);
    QFETCH(QJsonObject, params);
    QFETCH(bool, approve);
    QFETCH(bool, forSession);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    QFETCH(QJsonObject, result);

    // ask delivers a request with id 41 from the fake agent. The service must turn it into the
    // pending approval.
    TurnHarness h;
    CodexService &service = h.ready();
    h.ask(41, method, params);
    QVERIFY(test::waitUntil([&] { return service.pendingApproval().has_value(); }));
    const CodexApproval shown = *service.pendingApproval();
    // The id keeps its JSON type: a number here, a string in fullAccessAnswersAtOnce.
    QCOMPARE(shown.id, QJsonValue(41));
    QCOMPARE(shown.method, method);
    QCOMPARE(shown.title, title);
    QCOMPARE(shown.detail, detail);
    // The agent's words come apart from what is granted.
    QCOMPARE(shown.reason, params.value(u"reason"_s).toString());
    // The request-id and generation keys are bookkeeping and must not appear in the params shown
    // to the user.
    QVERIFY(!shown.params.contains(u"_requestId"_s) && !shown.params.contains(u"_generation"_s));
    QVERIFY(!shown.isCapability());

    // Resolving clears the pending approval at once. The answer reaches the agent asynchronously,
    // so the test waits for it.
    test::await(service.resolveApproval(approve, forSession));
    QCOMPARE(service.pendingApproval(), std::nullopt);
    QVERIFY(test::waitUntil([&] { return h.answers().size() == 1; }));
    // The answer carries the request's own id and the result in the row's shape.
    QCOMPARE(h.answers().first(), (QJsonObject{{u"id"_s, 41}, {u"result"_s, result}}));
}

void TestCodexServiceApprovals::fullAccessAnswersAtOnce_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("result");
    QTest::newRow("command") << kCommand << QJsonObject{{u"decision"_s, u"acceptForSession"_s}};
    QTest::newRow("permissions") << kPermissions
                                 << QJsonObject{{u"permissions"_s, kPermissionSet},
                                                {u"scope"_s, u"session"_s}};
}

void TestCodexServiceApprovals::fullAccessAnswersAtOnce()
{
    QFETCH(QString, method);
    QFETCH(QJsonObject, result);
    TurnHarness h;
    CodexService &service = h.ready();
    // In full access nothing is shown. The params carry both a command and a permission set, so
    // one request shape serves both methods.
    service.choosePermissionMode(PermissionMode::fullAccess);
    h.ask(u"req-1"_s,
          method,
          {{u"command"_s, u"rm -rf build"_s}, {u"permissions"_s, kPermissionSet}});
    // A command gets acceptForSession, and a permissions request gets the requested set for the
    // session, with no approval left pending.
    QVERIFY(test::waitUntil([&] { return h.answers().size() == 1; }));
    QCOMPARE(h.answers().first(), (QJsonObject{{u"id"_s, u"req-1"_s}, {u"result"_s, result}}));
    QCOMPARE(service.pendingApproval(), std::nullopt);
}

void TestCodexServiceApprovals::twoApprovalsInARowAreShownInTurn()
{
    TurnHarness h;
    CodexService &service = h.ready();
    // Two requests arrive back to back. The first is shown, and queuedApprovals counts only the
    // one still waiting behind it.
    h.ask(1, kCommand, {{u"command"_s, u"ls"_s}});
    h.ask(2, kFileChange, {{u"reason"_s, u"rapor yaz"_s}});
    QVERIFY(test::waitUntil([&] { return service.queuedApprovals() == 1; }));
    QCOMPARE(service.pendingApproval()->id, QJsonValue(1));

    // Resolving the first brings the second forward with its own reason, leaving the queue empty.
    test::await(service.resolveApproval(true, false));
    QCOMPARE(service.pendingApproval()->id, QJsonValue(2));
    QCOMPARE(service.pendingApproval()->reason, u"rapor yaz"_s);
    QCOMPARE(service.queuedApprovals(), 0);
    test::await(service.resolveApproval(false, false));
    QCOMPARE(service.pendingApproval(), std::nullopt);
    // Nothing more to answer.
    test::await(service.resolveApproval(true, true));

    QVERIFY(test::waitUntil([&] { return h.answers().size() == 2; }));
    // Answers go out in the order they were resolved, each with its own decision.
    QCOMPARE(h.answers(),
             (QList<QJsonObject>{
                     {{u"id"_s, 1}, {u"result"_s, QJsonObject{{u"decision"_s, u"accept"_s}}}},
                     {{u"id"_s, 2}, {u"result"_s, QJsonObject{{u"decision"_s, u"decline"_s}}}}}));
}

void TestCodexServiceApprovals::approvalOfACrashedAgentIsNeverGivenToItsSuccessor()
{
    TurnHarness h;
    CodexService &service = h.ready();
    h.send(u"Merhaba"_s);
    QVERIFY(service.running());
    // The child's pid tells the crashed agent apart from its successor.
    const qint64 first = h.agentPid();
    // Captures diagnostics from this point, so the drop message can be checked.
    test::DiagnosticCapture log;
    h.ask(7, kCommand, {{u"command"_s, u"make"_s}});
    QVERIFY(test::waitUntil([&] { return service.pendingApproval().has_value(); }));

    // When the child crashes, its pending question is dropped and logged with method and id, and
    // its running turn is failed.
    h.crashAgent();
    QVERIFY(test::waitUntil([&] { return service.crashCount() == 1; }));
    QCOMPARE(service.pendingApproval(), std::nullopt);
    QVERIFY(log.contains(u"Orvane approval dropped (its agent is gone): method="_s + kCommand
                         + u" id=7"_s));
    // The turn of the dead child ended as failed.
    QVERIFY(!service.running());
    QCOMPARE(service.runView()->status, u"failed"_s);

    // The successor asks a question with the same id: only the user's answer to it goes out.
    QVERIFY(test::waitUntil([&] { return service.connected() && h.agentPid() != first; }));
    const qint64 second = h.agentPid();
    // The same id 7 as the dropped question: an answer matched by id alone would wrongly satisfy
    // it.
    h.ask(7, kCommand, {{u"command"_s, u"make test"_s}});
    QVERIFY(test::waitUntil([&] { return service.pendingApproval().has_value(); }));
    QCOMPARE(service.pendingApproval()->detail, u"make test"_s);
    // Gives any automatic answer time to go out. None may reach the successor before the user
    // resolves.
    test::spin(200ms);
    QVERIFY(h.answersTo(second).isEmpty());
    test::await(service.resolveApproval(false, false));
    QVERIFY(test::waitUntil([&] { return h.answersTo(second).size() == 1; }));
    QCOMPARE(h.answersTo(second).first().value(u"result"_s).toObject(),
             (QJsonObject{{u"decision"_s, u"decline"_s}}));
    // The crashed child never receives anything.
    QVERIFY(h.answersTo(first).isEmpty());
}

void TestCodexServiceApprovals::approvalOfAReplacedAgentIsDropped()
{
    TurnHarness h;
    CodexService &service = h.ready();
    const qint64 first = h.agentPid();
    h.ask(3, kCommand, {{u"command"_s, u"make"_s}});
    QVERIFY(test::waitUntil([&] { return service.pendingApproval().has_value(); }));
    // The user reconnects while the question is on screen: the child is replaced.
    test::await(service.reconnect());
    QVERIFY(h.agentPid() != first);
    QCOMPARE(service.pendingApproval(), std::nullopt);
    test::await(service.resolveApproval(true, true));
    test::spin(200ms);
    QVERIFY(h.answers().isEmpty());
}

void TestCodexServiceApprovals::leavingTheWorkspaceWithdrawsItsApprovals()
{
    TurnHarness h;
    CodexService &service = h.ready();
    test::DiagnosticCapture log;
    h.ask(5, kCommand, {{u"command"_s, u"deploy"_s}});
    QVERIFY(test::waitUntil([&] { return service.pendingApproval().has_value(); }));
    bool answer = true;
    bool done = false;
    // A capability confirmation queues behind the agent's question. answer starts true, so a
    // refusal shows as a change to false.
    confirm(&service, u"Onay"_s, u"Yanıt gönder"_s, &answer, &done);
    QCOMPARE(service.queuedApprovals(), 1);

    // Switching to workspace 9 withdraws everything at once: the pending question is dropped and
    // logged, the confirmation is refused, and the asking child gets a decline.
    service.setActiveAccessId(9);
    QCOMPARE(service.pendingApproval(), std::nullopt);
    QVERIFY(log.contains(u"Orvane approval dropped (workspace changed): method="_s + kCommand));
    // The business action is refused; the child that asked is told no, never yes.
    QVERIFY(test::waitUntil([&] { return done; }));
    QVERIFY(!answer);
    QVERIFY(test::waitUntil([&] { return h.answers().size() == 1; }));
    QCOMPARE(
            h.answers().first(),
            (QJsonObject{{u"id"_s, 5}, {u"result"_s, QJsonObject{{u"decision"_s, u"decline"_s}}}}));
    // Coming back shows nothing old, and a late answer changes nothing.
    service.setActiveAccessId(7);
    QCOMPARE(service.pendingApproval(), std::nullopt);
    test::await(service.resolveApproval(true, true));
    test::spin(100ms);
    QCOMPARE(h.answers().size(), 1);
}

void TestCodexServiceApprovals::capabilityConfirmationsQueueAndTimeOut()
{
    TurnHarness h;
    CodexService &service = h.ready();
    h.ask(1, kCommand, {{u"command"_s, u"ls"_s}});
    QVERIFY(test::waitUntil([&] { return service.pendingApproval().has_value(); }));

    bool answer = false;
    bool done = false;
    // 7000 characters, longer than the 6000-character cap checked below.
    const QString detail(7000, u'ç');
    confirm(&service, u"Randevu iptali"_s, detail, &answer, &done);
    // The agent's question was asked first and stays in front. The confirmation waits behind it.
    QCOMPARE(service.pendingApproval()->id, QJsonValue(1));
    test::await(service.resolveApproval(true, false));
    // Once the first is resolved, the confirmation shows with its own method, an id with a fixed
    // prefix, and no params.
    const CodexApproval action = *service.pendingApproval();
    QVERIFY(action.isCapability());
    QCOMPARE(action.method, u"orvane/action/confirmation"_s);
    QVERIFY(action.id.toString().startsWith(u"orvane-action-"_s));
    QCOMPARE(action.title, u"Randevu iptali"_s);
    // The detail is cut to its first 6000 characters, followed by an ellipsis.
    QCOMPARE(action.detail, detail.left(6000) + u"…"_s);
    QVERIFY(action.params.isEmpty());
    test::await(service.resolveApproval(true, false));
    QVERIFY(test::waitUntil([&] { return done; }));
    QVERIFY(answer);

    // Unanswered, a confirmation is withdrawn and refused.
    test::sessionPart<ApprovalQueue>(service)->setCapabilityTimeout(200ms);
    done = false;
    answer = true;
    confirm(&service, u"Onay"_s, u"Gönder"_s, &answer, &done);
    QVERIFY(service.pendingApproval().has_value());
    // Left unanswered, the confirmation times out: the coroutine finishes with false and nothing
    // stays pending.
    QVERIFY(test::waitUntil([&] { return done; }, 5s));
    QVERIFY(!answer);
    QCOMPARE(service.pendingApproval(), std::nullopt);
}

ORVANE_TEST_MAIN(TestCodexServiceApprovals)
#include "tst_codexserviceapprovals.moc"
