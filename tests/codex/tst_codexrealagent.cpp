// The runtime against the real agent CLI, offline: signed in to a test ChatGPT account whose
// backend and model are a loopback fake, with the runtime's own command line.

#include <codex/codexruntime.h>
#include <core/orvanetools.h>

#include <codex/codexagenthome.h>
#include <codex/fakechatgptbackend.h>
#include <codex/realcodex.h>
#include <codex/testtoolbridge.h>

#include <testsupport.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace orvane;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Converted with an explicit length, so the names in tools::kTools need no terminating null.
QStringList allToolNames()
{
    QStringList names;
    for (const tools::ToolInfo &tool : tools::kTools)
        names.append(QString::fromUtf8(tool.name.data(), qsizetype(tool.name.size())));
    return names;
}

// Server events carry their payload under "params"; a missing key gives an empty object.
QJsonObject paramsOf(const QJsonObject &event)
{
    return event.value(u"params"_s).toObject();
}

} // namespace

// Each test builds its own agent home and tool bridge; only m_backend is shared across tests.
class TestCodexRealAgent final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Both requirements are checked before m_backend starts.
        if (test::realcodex::binary().isEmpty())
            ORVANE_MISSING_REAL_PART("the agent CLI is not installed (scripts/setup installs it under tools/npm)");
        if (!test::realcodex::waitForSecretService())
            ORVANE_MISSING_REAL_PART("needs a Secret Service: run inside scripts/lib/test-session");
        test::realcodex::useForRuntime();
        m_backend = std::make_unique<test::FakeChatGptBackend>();
        m_backend->start();
    }

    void cleanupTestCase() { m_backend.reset(); }

    // The agent refuses to start on any override it would otherwise ignore, so the runtime's
    // overrides (the seventeen approval modes above all) must all be understood.
    void commandLinePassesStrictConfig()
    {
        // Runs the agent binary directly with the runtime's environment and command line plus
        // --strict-config, under which an override it does not understand stops the start.
        test::CodexAgentHome home(*m_backend);
        const test::TestToolBridge bridge(home.root());
        QProcess agent;
        agent.setProcessEnvironment(CodexRuntime::childEnvironment(
                QProcessEnvironment::systemEnvironment(), home.path()));
        agent.setWorkingDirectory(home.workingDirectory());
        agent.start(test::realcodex::binary(),
                    CodexRuntime::commandLine(bridge.configuration()) << u"--strict-config"_s);
        QVERIFY(agent.waitForStarted(10000));
        // One newline-terminated JSON request on stdin. An answer with id 1 means the agent
        // accepted its command line.
        agent.write(
                R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"orvane_ai","title":"Orvane AI","version":"0.1.0"}}})"
                "\n");
        QByteArray output;
        // Reads until the response to id 1 appears, or until 20 seconds pass with no new output.
        while (!output.contains(R"("id":1)") && agent.waitForReadyRead(20000))
            output += agent.readAllStandardOutput();
        // The error output is kept only to explain a failure in the message below.
        const QByteArray errors = agent.readAllStandardError();
        // Closing stdin lets the agent exit on its own. If it does not within ten seconds, it is
        // killed so no child outlives the test.
        agent.closeWriteChannel();
        if (!agent.waitForFinished(10000)) {
            agent.kill();
            agent.waitForFinished(5000);
        }
        QVERIFY2(output.contains(R"("result")"), QByteArray(output + errors).constData());
    }

    void fullSessionThroughRuntime()
    {
        test::CodexAgentHome home(*m_backend);
        const test::TestToolBridge bridge(home.root());
        CodexRuntime runtime(home.workingDirectory(), home.path(), bridge.configuration());
        QList<QJsonObject> events;
        // Every commandExecution approval is accepted automatically. The request id and generation
        // from the event are sent back with the answer; runDetached runs the answer in the
        // background with the runtime as its context. No other kind of approval is answered.
        QObject::connect(
                &runtime, &CodexRuntime::eventReceived, &runtime, [&](const QJsonObject &event) {
                    events.append(event);
                    if (event.value(u"method"_s).toString()
                        == u"item/commandExecution/requestApproval")
                        runDetached(runtime.respondToServerRequest(
                                            paramsOf(event).value(u"_requestId"_s),
                                            QJsonObject{{u"decision"_s, u"accept"_s}},
                                            quint64(paramsOf(event)
                                                            .value(u"_generation"_s)
                                                            .toInteger())),
                                    &runtime,
                                    u"approval"_s);
                });
        const auto call = [&runtime](const QString &method, const QJsonObject &params = {}) {
            return test::await(runtime.request(method, params), 60s);
        };

        test::await(runtime.start(), 60s);

        // With refreshToken false, the account read reports the stored sign-in; it must match
        // m_backend's account.
        const QJsonObject account = call(u"account/read"_s, {{u"refreshToken"_s, false}})
                                            .value(u"account"_s)
                                            .toObject();
        QCOMPARE(account.value(u"type"_s).toString(), u"chatgpt"_s);
        QCOMPARE(account.value(u"email"_s).toString(), m_backend->account().email);
        QCOMPARE(account.value(u"planType"_s).toString(), m_backend->account().plan);

        const QJsonArray models
                = call(u"model/list"_s, {{u"limit"_s, 100}}).value(u"data"_s).toArray();
        QVERIFY(!models.isEmpty());
        // Exactly one model in the list may be marked as the default.
        QCOMPARE(std::count_if(
                         models.begin(),
                         models.end(),
                         [](const QJsonValue &model) { return model[u"isDefault"_s].toBool(); }),
                 1);

        // The same thread settings the service uses: workspace-write sandbox, approvals on
        // request, reviewed by the user, with the model left to the agent's default.
        const QJsonObject started = call(u"thread/start"_s,
                                         {{u"cwd"_s, home.workingDirectory()},
                                          {u"sandbox"_s, u"workspace-write"_s},
                                          {u"approvalPolicy"_s, u"on-request"_s},
                                          {u"approvalsReviewer"_s, u"user"_s},
                                          {u"modelProvider"_s, u"openai"_s},
                                          {u"model"_s, QJsonValue::Null}});
        QCOMPARE(started.value(u"modelProvider"_s).toString(), u"openai"_s);
        const QString threadId = started.value(u"thread"_s).toObject().value(u"id"_s).toString();
        QVERIFY(!threadId.isEmpty());

        // The bridge starts with the thread; all seventeen tools keep their own names.
        QStringList listed;
        // The bridge's tools can appear only some time after the thread starts. This polls up to
        // 60 times, 500 ms apart (about 30 seconds), until as many tools are listed as
        // tools::kTools holds.
        for (int attempt = 0; attempt < 60 && listed.size() < qsizetype(tools::kTools.size());
             ++attempt) {
            if (attempt > 0)
                test::spin(500ms);
            const QJsonArray servers = call(u"mcpServerStatus/list"_s,
                                            {{u"limit"_s, 100},
                                             {u"detail"_s, u"toolsAndAuthOnly"_s}})
                                               .value(u"data"_s)
                                               .toArray();
            for (const QJsonValue &server : servers) {
                if (server[u"name"_s].toString() == u"orvane_local")
                    listed = server[u"tools"_s].toObject().keys();
            }
        }
        // Both lists are sorted, so only the set of names counts, not the order the agent lists
        // them in.
        QStringList expectedTools = allToolNames();
        expectedTools.sort();
        listed.sort();
        QCOMPARE(listed, expectedTools);

        // Only events from index first on belong to this turn. The pair holds the completed turn,
        // or an empty object on timeout, together with those events.
        const auto runTurn = [&](const QString &text) {
            const qsizetype first = events.size();
            const QJsonObject turn = call(u"turn/start"_s,
                                          {{u"threadId"_s, threadId},
                                           {u"input"_s,
                                            QJsonArray{QJsonObject{{u"type"_s, u"text"_s},
                                                                   {u"text"_s, text}}}}})
                                             .value(u"turn"_s)
                                             .toObject();
            const QString turnId = turn.value(u"id"_s).toString();
            QJsonObject completed;
            const bool done = test::waitUntil(
                    [&] {
                        for (qsizetype i = first; i < events.size(); ++i) {
                            const QJsonObject params = paramsOf(events.at(i));
                            if (events.at(i).value(u"method"_s).toString() == u"turn/completed"
                                && params.value(u"turn"_s).toObject().value(u"id"_s).toString()
                                           == turnId) {
                                completed = params.value(u"turn"_s).toObject();
                                return true;
                            }
                        }
                        return false;
                    },
                    90s);
            return std::make_pair(done ? completed : QJsonObject(), events.mid(first));
        };
        const auto ofMethod = [](const QList<QJsonObject> &list, const QString &method) {
            QList<QJsonObject> found;
            for (const QJsonObject &event : list) {
                if (event.value(u"method"_s).toString() == method)
                    found.append(event);
            }
            return found;
        };

        // A streamed text turn.
        const QString prompt = u"Merhaba, bugün satışlar nasıl?"_s;
        const auto [textTurn, textEvents] = runTurn(prompt);
        QCOMPARE(textTurn.value(u"status"_s).toString(), u"completed"_s);
        QString streamed;
        // The deltas, joined in order, must give exactly the scripted reply.
        for (const QJsonObject &delta : ofMethod(textEvents, u"item/agentMessage/delta"_s))
            streamed += paramsOf(delta).value(u"delta"_s).toString();
        QCOMPARE(streamed, test::fakemodel::textReplyTo(prompt));

        // A command the user approves through respondToServerRequest.
        const QString marker = home.workingDirectory() + u"/approved.txt"_s;
        // An absolute, quoted path, so the check does not depend on the directory the command runs
        // in.
        const auto [shellTurn, shellEvents] = runTurn(
                test::fakemodel::shell(u"echo ORVANE_APPROVED > '"_s + marker + u'\''));
        QCOMPARE(shellTurn.value(u"status"_s).toString(), u"completed"_s);
        const auto approvals = ofMethod(shellEvents, u"item/commandExecution/requestApproval"_s);
        // Exactly one approval is asked, and it carries the request id the handler above answers
        // with.
        QCOMPARE(approvals.size(), 1);
        QVERIFY(paramsOf(approvals.first()).contains(u"_requestId"_s));
        QVERIFY(paramsOf(approvals.first())
                        .value(u"command"_s)
                        .toString()
                        .contains(u"ORVANE_APPROVED"));
        QFile approved(marker);
        QVERIFY(approved.open(QIODevice::ReadOnly));
        QCOMPARE(approved.readAll().trimmed(), QByteArray("ORVANE_APPROVED"));

        // A browser tool runs without any approval: its approval mode reached the agent.
        const auto [toolTurn, toolEvents] = runTurn(test::fakemodel::toolCall(
                u"browser.open"_s, {{u"url"_s, u"https://example.test/"_s}}));
        QCOMPARE(toolTurn.value(u"status"_s).toString(), u"completed"_s);
        QJsonObject toolItem;
        for (const QJsonObject &event : ofMethod(toolEvents, u"item/completed"_s)) {
            const QJsonObject item = paramsOf(event).value(u"item"_s).toObject();
            if (item.value(u"type"_s).toString() == u"mcpToolCall")
                toolItem = item;
        }
        QCOMPARE(toolItem.value(u"tool"_s).toString(), u"browser.open"_s);
        QCOMPARE(toolItem.value(u"status"_s).toString(), u"completed"_s);
        // The bridge records exactly one call, under the tool's own name.
        QCOMPARE(bridge.calledTools(), QStringList{u"browser.open"_s});

        // Nothing of the command line was ignored, and the model calls went to the fake.
        for (const QJsonObject &event : std::as_const(events)) {
            const QString method = event.value(u"method"_s).toString();
            if (method == u"configWarning" || method == u"warning") {
                const QString text = QString::fromUtf8(QJsonDocument(paramsOf(event)).toJson())
                                             .toLower();
                QVERIFY2(!text.contains(u"ignor") && !text.contains(u"unrecognized")
                                 && !text.contains(u"unknown"),
                         qPrintable(text));
            }
        }
        const QList<QJsonObject> modelCalls = m_backend->modelRequests();
        // At least five calls: the text turn; the command and its result; the tool call and its
        // result.
        QVERIFY(modelCalls.size() >= 5); // text; command and its result; tool and its result
        QVERIFY(modelCalls.first()
                        .value(u"headers"_s)
                        .toObject()
                        .value(u"authorization"_s)
                        .toString()
                        .startsWith(u"Bearer"));

        test::await(runtime.stop(), 30s);
        // Stopping through stop() must not be reported as a crash.
        QVERIFY(ofMethod(events, u"runtime/crashed"_s).isEmpty());
    }

    // A command the agent runs in its sandbox without asking must not reach the user's session
    // bus: the Secret Service there hands every stored secret to any client of an unlocked
    // keyring. The agent's sandbox refuses the connection (it knows the bus's address, but
    // cannot connect to it), while the agent itself still signs in through that keyring.
    void commandsItRunsAloneCannotReachTheSessionBus()
    {
        test::CodexAgentHome home(*m_backend);
        const test::TestToolBridge bridge(home.root());
        CodexRuntime runtime(home.workingDirectory(), home.path(), bridge.configuration());
        QList<QJsonObject> events;
        QObject::connect(&runtime, &CodexRuntime::eventReceived, &runtime,
                         [&](const QJsonObject &event) { events.append(event); });
        const auto call = [&runtime](const QString &method, const QJsonObject &params = {}) {
            return test::await(runtime.request(method, params), 60s);
        };
        test::await(runtime.start(), 60s);
        // Confirms the agent signed in through the keyring before probing the bus.
        QCOMPARE(call(u"account/read"_s, {{u"refreshToken"_s, false}}).value(u"account"_s)[u"type"_s].toString(),
                 u"chatgpt"_s);
        const QString threadId = call(u"thread/start"_s, {{u"cwd"_s, home.workingDirectory()},
                                                          {u"sandbox"_s, u"workspace-write"_s},
                                                          {u"approvalPolicy"_s, u"on-request"_s},
                                                          {u"approvalsReviewer"_s, u"user"_s},
                                                          {u"modelProvider"_s, u"openai"_s},
                                                          {u"model"_s, QJsonValue::Null}})
                                         .value(u"thread"_s)[u"id"_s]
                                         .toString();
        QVERIFY(!threadId.isEmpty());

        // The probe prints the bus-related environment, asks the session bus whether the secrets
        // name has an owner, and prints the exit status of that query.
        const QString probe = u"env | grep -E '^(DBUS|XDG_RUNTIME|DISPLAY)' ; dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                              "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                              "string:org.freedesktop.secrets 2>&1; echo bus-probe-exit=$?"_s;
        const qsizetype first = events.size();
        const QString turnId = call(u"turn/start"_s,
                                    {{u"threadId"_s, threadId},
                                     {u"input"_s, QJsonArray{QJsonObject{{u"type"_s, u"text"_s},
                                                                         {u"text"_s, test::fakemodel::sandboxedShell(probe)}}}}})
                                       .value(u"turn"_s)[u"id"_s]
                                       .toString();
        QString output;
        bool approvalAsked = false;
        const bool done = test::waitUntil(
                [&] {
                    for (qsizetype i = first; i < events.size(); ++i) {
                        const QString method = events.at(i).value(u"method"_s).toString();
                        const QJsonObject params = paramsOf(events.at(i));
                        // Any approval request during the turn is remembered; the command must run
                        // unasked, inside the sandbox.
                        approvalAsked = approvalAsked || method.endsWith(u"requestApproval");
                        const QJsonObject item = params.value(u"item"_s).toObject();
                        // Each completed command item replaces the output, so the last one is
                        // kept.
                        if (method == u"item/completed" && item.value(u"type"_s).toString() == u"commandExecution")
                            output = item.value(u"aggregatedOutput"_s).toString();
                        if (method == u"turn/completed" && params.value(u"turn"_s)[u"id"_s].toString() == turnId)
                            return true;
                    }
                    return false;
                },
                90s);
        QVERIFY(done);
        QVERIFY(!approvalAsked);
        // The probe ran to its end, so the two checks below are not passing on empty output.
        QVERIFY2(output.contains(u"bus-probe-exit="_s), qPrintable(output));
        // Neither a "true" reply from the bus nor a successful exit of the query may appear.
        QVERIFY2(!output.contains(u"boolean true"_s), qPrintable(output));
        QVERIFY2(!output.contains(u"bus-probe-exit=0"_s), qPrintable(output));

        test::await(runtime.stop(), 30s);
    }

private:
    // Shared by all tests. It is started in initTestCase and destroyed in cleanupTestCase.
    std::unique_ptr<test::FakeChatGptBackend> m_backend;
};

ORVANE_TEST_MAIN(TestCodexRealAgent)
#include "tst_codexrealagent.moc"
