// The session service with the fake agent (tests/fakes/fakeagent, session mode): connecting,
// models and effort, crashes and their restarts, the health check, the permission mode kept in
// the keychain, the action wrapper and the shutdown (its order among the account's other
// services: tests/account/tst_accountgraph.cpp).
#include "sessionfakes.h"
#include "sessionharness.h"

#include <core/securerandom.h>
#include <core/securestore.h>

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TestCodexService final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Set before any test runs, so every discovery in this process finds the fake agent through
    // the override.
    void initTestCase() { qputenv("ORVANE_CODEX_BINARY", ORVANE_FAKE_AGENT_PATH); }

    void initializeConnectsTheAgentAndReadsAccountAndModels();
    void modelListAndSelection_data();
    void modelListAndSelection();
    void effortFollowsTheSelectedModel_data();
    void effortFollowsTheSelectedModel();
    void choosingModelEffortAndMode();
    void firstCrashWaitsTwoSeconds();
    void crashesRestartWithGrowingPausesAndStopAfterTheFourth();
    void restartDueDuringTheUsersReconnectIsNotRepeated();
    void crashRestartIsOwedUntilItRuns_data();
    void crashRestartIsOwedUntilItRuns();
    void healthCheckSkipsWhileBusyAndReconnectsWhenItFails();
    void choicesSurviveARestartInTheKeychain();
    void unreadableConnectionStateIsLoadedOnceAndNotOverwritten();
    void startupErrorsStayUntilTheUserActs();
    void actionWrapperRules();
    void shutdownDuringAStartLeavesNoChild();
};

// A conversation is saved before the service exists, to show that initialize loads it. After the
// agent's handshake, the cloud sync is called once with no value, the outbox is replayed once and
// the profile is published once.
void TestCodexService::initializeConnectsTheAgentAndReadsAccountAndModels()
{
    test::ScriptedConnectionSync sync;
    Harness h;
    const Conversation kept{u"thread-1"_s,
                            u"Eski"_s,
                            u"2026-01-01T00:00:00.000Z"_s,
                            u"2026-01-01T00:00:00.000Z"_s,
                            u"open"_s,
                            11,
                            2};
    test::await(h.conversations.save({kept}));
    CodexService &service = h.make();
    service.setCloudSync(&sync);
    QSignalSpy changed(&service, &CodexService::changed);
    test::await(service.initialize(), 30s);

    QVERIFY2(service.connected(), qPrintable(service.lastError().value_or(u"?"_s)));
    QCOMPARE(service.lastError(), std::nullopt);
    QCOMPARE(service.account(), std::optional<QJsonObject>(chatGptAccount()));
    QCOMPARE(service.conversations(), QList<Conversation>{kept});
    QVERIFY(service.canAct());
    // Health checks are scheduled only once the connection has come up.
    QVERIFY(test::sessionPart<AgentConnection>(service)->healthChecksScheduled());
    QVERIFY(changed.size() > 0);
    // Start, tool check, account, models; then the cloud record and the outbox.
    QCOMPARE(h.agent.requests(u"initialize"_s).size(), 1);
    QCOMPARE(h.agent.requests(u"mcpServerStatus/list"_s).size(), 1);
    // The account is read without asking the agent to refresh its token.
    QCOMPARE(h.agent.requests(u"account/read"_s).first().value(u"params"_s).toObject(),
             (QJsonObject{{u"refreshToken"_s, false}}));
    // synced records the argument of each sync call. Exactly one call was made, and it passed no
    // value.
    QCOMPARE(sync.synced, QList<std::optional<qint64>>{std::nullopt});
    QCOMPARE(sync.replays, 1);
    QCOMPARE(sync.profilePublications, 1);
}

// pages holds one model/list response per entry. stored is the preferred model in the saved state,
// and the last three columns are the expected ids, chosen model and effort.
void TestCodexService::modelListAndSelection_data()
{
    QTest::addColumn<QJsonArray>("pages");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("effort");

    // Hidden models are removed and the model marked as default is chosen with that model's
    // default effort.
    QTest::newRow("pages, hidden removed, default chosen")
            << modelPages() << QString() << QStringList{u"gpt-a"_s, u"gpt-b"_s, u"gpt-c"_s}
            << u"gpt-b"_s << u"high"_s;
    QTest::newRow("stored model still offered")
            << modelPages() << u"gpt-c"_s << QStringList{u"gpt-a"_s, u"gpt-b"_s, u"gpt-c"_s}
            << u"gpt-c"_s << u"minimal"_s;
    // A stored model the agent no longer offers is dropped in favour of the default.
    QTest::newRow("stored model gone")
            << modelPages() << u"gpt-old"_s << QStringList{u"gpt-a"_s, u"gpt-b"_s, u"gpt-c"_s}
            << u"gpt-b"_s << u"high"_s;
    // No model is marked as default, so the first one listed is chosen.
    QTest::newRow("no default: the first")
            << QJsonArray{QJsonArray{model(u"gpt-x"_s, false, false, u"ultra"_s)},
                          QJsonArray{model(u"gpt-y"_s)}}
            << QString() << QStringList{u"gpt-x"_s, u"gpt-y"_s} << u"gpt-x"_s << u"low"_s;
    // With every model hidden, nothing is chosen, even though a model is stored, and no reasoning
    // options are offered.
    QTest::newRow("all hidden") << QJsonArray{QJsonArray{model(u"gpt-h"_s, true, true)},
                                              QJsonArray{}}
                                << u"gpt-h"_s << QStringList{} << QString() << QString();
}

void TestCodexService::modelListAndSelection()
{
    QFETCH(QJsonArray, pages);
    QFETCH(QString, stored);
    QFETCH(QStringList, models);
    QFETCH(QString, model);
    QFETCH(QString, effort);

    Harness h;
    h.agent.set(u"models"_s, pages);
    // Saved state is written only for rows that name a stored model, always with "high" as the
    // stored effort.
    if (!stored.isEmpty()) {
        ConnectionState state;
        state.preferredModel = stored;
        state.preferredEffort = u"high"_s;
        test::await(h.connectionState.write(state));
    }
    CodexService &service = h.started();
    QVERIFY(service.connected());
    QCOMPARE(modelIds(service.models()), models);
    QCOMPARE(service.model().value_or(QString()), model);
    QCOMPARE(service.effort().value_or(QString()), effort);
    // Reasoning options are empty exactly when no model was chosen.
    QCOMPARE(service.reasoningOptions().isEmpty(), model.isEmpty());

    // Every page was asked for with the cursor of the one before, 100 at a time.
    const QList<QJsonObject> requests = h.agent.requests(u"model/list"_s);
    QCOMPARE(requests.size(), pages.size());
    for (qsizetype i = 0; i < requests.size(); ++i) {
        QJsonObject expected{{u"limit"_s, 100}};
        if (i > 0)
            expected.insert(u"cursor"_s, u"page-%1"_s.arg(i));
        QCOMPARE(requests.at(i).value(u"params"_s).toObject(), expected);
    }
}

void TestCodexService::effortFollowsTheSelectedModel_data()
{
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<QString>("defaultEffort");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("effort");
    QTest::newRow("wanted and supported")
            << QStringList{u"low"_s, u"high"_s} << u"low"_s << u"high"_s << u"high"_s;
    QTest::newRow("unsupported: the default")
            << QStringList{u"low"_s, u"high"_s} << u"high"_s << u"ultra"_s << u"high"_s;
    QTest::newRow("default unsupported: the first")
            << QStringList{u"low"_s, u"high"_s} << u"max"_s << u"ultra"_s << u"low"_s;
    QTest::newRow("nothing wanted: the default")
            << QStringList{u"low"_s, u"high"_s} << u"high"_s << QString() << u"high"_s;
    QTest::newRow("no candidates") << QStringList{} << u"high"_s << u"high"_s << QString();
}

// From the rows: the wanted effort if the model supports it, else the default if supported, else
// the first candidate, and nothing when there are no candidates.
void TestCodexService::effortFollowsTheSelectedModel()
{
    QFETCH(QStringList, candidates);
    QFETCH(QString, defaultEffort);
    QFETCH(QString, wanted);
    QFETCH(QString, effort);
    // Empty text in the rows stands for "no value".
    const auto optional = [](const QString &text) {
        return text.isEmpty() ? std::nullopt : std::optional(text);
    };
    QCOMPARE(ModelSelection::supportedEffort(candidates, optional(defaultEffort), optional(wanted)),
             optional(effort));
}

void TestCodexService::choosingModelEffortAndMode()
{
    test::ScriptedConnectionSync sync;
    Harness h;
    CodexService &service = h.make();
    service.setCloudSync(&sync);
    test::await(service.initialize(), 30s);
    QCOMPARE(service.model(), std::optional(u"gpt-b"_s));
    // Three choices are accepted below (effort low, gpt-a and gpt-c), and each one publishes the
    // profile once, giving published + 3.
    const int published = sync.profilePublications;

    service.chooseEffort(u"low"_s);
    QCOMPARE(service.effort(), std::optional(u"low"_s));
    service.chooseEffort(u"minimal"_s); // not one of gpt-b's
    QCOMPARE(service.effort(), std::optional(u"low"_s));
    // Hidden and unknown models are refused, so the model stays gpt-b.
    service.chooseModel(u"gpt-hidden"_s);
    service.chooseModel(u"gpt-unknown"_s);
    QCOMPARE(service.model(), std::optional(u"gpt-b"_s));
    // A new model starts at its default effort, whatever was chosen before.
    service.chooseModel(u"gpt-a"_s);
    QCOMPARE(service.effort(), std::optional(u"medium"_s));
    service.chooseModel(u"gpt-c"_s);
    QCOMPARE(service.effort(), std::optional(u"minimal"_s));
    QCOMPARE(sync.profilePublications, published + 3);

    // The default ask mode gives workspace-write with on-request approvals in the thread
    // configuration.
    QCOMPARE(service.permissionMode(), PermissionMode::ask);
    QCOMPARE(service.threadConfiguration(),
             (QJsonObject{{u"cwd"_s, h.agent.workingDirectory()},
                          {u"sandbox"_s, u"workspace-write"_s},
                          {u"approvalPolicy"_s, u"on-request"_s},
                          {u"approvalsReviewer"_s, u"user"_s},
                          {u"modelProvider"_s, u"openai"_s},
                          {u"model"_s, u"gpt-c"_s}}));
    // Full access changes the turn configuration to never ask, with a dangerFullAccess sandbox
    // policy.
    service.choosePermissionMode(PermissionMode::fullAccess);
    QCOMPARE(service.turnPermissionConfiguration(),
             (QJsonObject{{u"approvalPolicy"_s, u"never"_s},
                          {u"approvalsReviewer"_s, u"user"_s},
                          {u"sandboxPolicy"_s, QJsonObject{{u"type"_s, u"dangerFullAccess"_s}}}}));

    const QString key = SecureConnectionStateStore::keyFor(u"42"_s);
    // Saving happens asynchronously, so the test polls the in-memory keychain. The substring fixes
    // the order of the three fields in the stored JSON.
    QVERIFY(test::waitUntil([&] {
        const QString stored = h.memoryKeychain->items.value(
                {SecureConnectionStateStore::kService, key});
        return stored.contains(
                uR"("permissionMode":"fullAccess","preferredModel":"gpt-c","preferredEffort":"minimal")"_s);
    }));

    // Nothing is chosen while the agent is not ready.
    h.crashAgent();
    // After a crash the agent is not ready, and the chooseModel call below is ignored.
    QVERIFY(!service.canAct());
    service.chooseModel(u"gpt-a"_s);
    QCOMPARE(service.model(), std::optional(u"gpt-c"_s));
}

void TestCodexService::firstCrashWaitsTwoSeconds()
{
    Harness h;
    CodexService &service = h.started();
    // Empty Timings replace the harness's quick ones, so the 2000 ms checked below is the normal
    // first pause.
    service.setTimings({}, RuntimeAccount::kSignInTimeout);
    h.toolServer.setExplicitIntent(true);
    h.toolServer.bindJobAutomation(QJsonObject{{u"automationID"_s, 4}});
    // The end of an earlier child is no crash of the current one.
    h.notifyFromAgent(u"runtime/crashed"_s,
                      {{u"generation"_s, qint64(h.runtime.generation()) - 1}});
    // The notification carries the previous generation, so it is ignored: no crash is counted and
    // the service stays connected.
    QCOMPARE(service.crashCount(), 0);
    QVERIFY(service.connected());
    h.crashAgent();
    QVERIFY(test::waitUntil([&] { return service.crashCount() == 1; }));
    QCOMPARE(test::sessionPart<AgentConnection>(service)->restartDelayMs(), 2000);
    QCOMPARE(service.lastError(),
             std::optional(u"Codex process beklenmedik şekilde kapandı. Yeniden bağlanılıyor…"_s));
    QVERIFY(!service.runtimeReady());
    QCOMPARE(service.account(), std::nullopt);
    // A crash also clears the tool server's explicit intent and job automation.
    QVERIFY(!h.toolServer.explicitIntent());
    QCOMPARE(h.toolServer.jobAutomation(), std::nullopt);
}

void TestCodexService::crashesRestartWithGrowingPausesAndStopAfterTheFourth()
{
    Harness h;
    CodexService &service = h.started();
    for (int crash = 1; crash <= 3; ++crash) {
        h.crashAgent();
        QVERIFY(test::waitUntil([&] { return service.crashCount() == crash; }));
        // With the harness timings, the pause grows by 100 ms per crash: 100, 200, then 300 ms.
        QCOMPARE(test::sessionPart<AgentConnection>(service)->restartDelayMs(), 100 * crash);
        QVERIFY(test::waitUntil([&] { return service.connected() && !service.busy(); }, 10s));
        QCOMPARE(h.agent.starts(), crash + 1);
    }

    h.crashAgent();
    QVERIFY(test::waitUntil([&] { return service.crashCount() == 4; }));
    QCOMPARE(
            service.lastError(),
            std::optional(
                    u"Codex process sürekli kapanıyor. Kurulumu kontrol edip Yeniden bağlan düğmesini kullanın."_s));
    // -1 means no restart is scheduled after the fourth crash.
    QCOMPARE(test::sessionPart<AgentConnection>(service)->restartDelayMs(), -1);
    // Waiting well past any earlier pause shows that no fifth child starts.
    test::spin(600ms);
    QCOMPARE(h.agent.starts(), 4);
    QVERIFY(!service.runtimeReady());

    // The user may still reconnect; the next crash again stays down.
    test::await(service.reconnect(), 30s);
    QVERIFY(service.connected());
    QCOMPARE(service.lastError(), std::nullopt);
    h.crashAgent();
    // The crash count is not reset by the user's reconnect, so this crash is the fifth, and it
    // stays down too.
    QVERIFY(test::waitUntil([&] { return service.crashCount() == 5; }));
    QCOMPARE(test::sessionPart<AgentConnection>(service)->restartDelayMs(), -1);
    test::spin(400ms);
    QCOMPARE(h.agent.starts(), 5);
    // Every start reports no other child still alive, so a new child never overlapped an old one.
    for (const QJsonObject &start : h.agent.events(u"start"_s))
        QCOMPARE(start.value(u"othersAlive"_s).toArray(), QJsonArray());
}

void TestCodexService::restartDueDuringTheUsersReconnectIsNotRepeated()
{
    Harness h;
    CodexService &service = h.started();
    // The 700 ms handshake keeps the reconnect busy while the crash pause runs out.
    h.agent.set(u"delays"_s, QJsonObject{{u"initialize"_s, 700}});
    h.crashAgent();
    QVERIFY(test::waitUntil([&] { return service.crashCount() == 1; }));
    // The user reconnects at once; the crash restart falls due while that runs.
    auto reconnect = service.reconnect();
    QVERIFY(service.busy());
    // -1 shows that the crash restart fell due during the reconnect and was not scheduled again.
    QVERIFY(test::waitUntil(
            [&] { return test::sessionPart<AgentConnection>(service)->restartDelayMs() == -1; },
            5s));
    test::await(std::move(reconnect), 30s);
    QVERIFY(service.connected());
    test::spin(400ms);
    // One child for the user's reconnect, which did what the crash restart owed.
    QCOMPARE(h.agent.starts(), 2);
    QVERIFY(service.connected());
}

void TestCodexService::crashRestartIsOwedUntilItRuns_data()
{
    // What keeps the restart from running when it falls due, and what runs it afterwards.
    QTest::addColumn<QString>("blocker");
    QTest::newRow("an action runs: its end") << u"action"_s;
    QTest::newRow("no action may start: the health check") << u"account"_s;
}

// The restart falls due but cannot run, either because a sign-in is in progress or because the
// account is not current. It stays owed until the blocker goes away, with the crash message still
// shown.
void TestCodexService::crashRestartIsOwedUntilItRuns()
{
    QFETCH(QString, blocker);
    Harness h;
    CodexService &service = h.make();
    AgentConnection::Timings timings = quickTimings();
    if (blocker == u"account")
        timings.healthInterval = 150ms;
    service.setTimings(timings, RuntimeAccount::kSignInTimeout);
    test::await(service.initialize(), 30s);
    QVERIFY(service.connected());
    AgentConnection *connection = test::sessionPart<AgentConnection>(service);

    std::optional<QCoro::Task<void>> action;
    if (blocker == u"action") {
        // The sign-in waits for the browser well past the crash's pause.
        h.browser.delay = 1500ms;
        action.emplace(service.login());
        QVERIFY(test::waitUntil([&] { return h.browser.urls.size() == 1; }));
    } else {
        h.currentAccount = false;
    }
    h.crashAgent();
    QVERIFY(test::waitUntil([&] { return service.crashCount() == 1; }));
    QVERIFY(test::waitUntil([&] { return connection->restartDelayMs() == -1; }, 5s));
    // After the restart falls due, still only the first child exists.
    test::spin(300ms);
    QCOMPARE(h.agent.starts(), 1);
    QVERIFY(connection->restartOwed());
    QCOMPARE(service.lastError(),
             std::optional(u"Codex process beklenmedik şekilde kapandı. Yeniden bağlanılıyor…"_s));

    if (action)
        test::await(std::move(*action), 30s);
    else
        h.currentAccount = true;
    // Either the end of the action or the next health check runs the restart, which clears the
    // debt and the error.
    QVERIFY(test::waitUntil([&] { return service.connected() && !service.busy(); }, 10s));
    QCOMPARE(h.agent.starts(), 2);
    QVERIFY(!connection->restartOwed());
    QCOMPARE(service.lastError(), std::nullopt);
}

void TestCodexService::healthCheckSkipsWhileBusyAndReconnectsWhenItFails()
{
    Harness h;
    CodexService &service = h.make();
    AgentConnection::Timings timings = quickTimings();
    // A 50 ms interval makes three reads after the start show that checks repeat.
    timings.healthInterval = 50ms;
    service.setTimings(timings, RuntimeAccount::kSignInTimeout);
    test::await(service.initialize(), 30s);
    const auto reads = [&] { return h.agent.requests(u"account/read"_s).size(); };
    const qsizetype afterStart = reads();
    QVERIFY(test::waitUntil([&] { return reads() >= afterStart + 3; }, 10s));

    // A long action: no health check while it runs.
    h.agent.set(u"delays"_s, QJsonObject{{u"account/logout"_s, 800}});
    auto logout = service.logout();
    const qsizetype beforeAction = reads();
    test::await(std::move(logout), 30s);
    // At most one extra read is allowed while the logout runs.
    QVERIFY2(reads() <= beforeAction + 1, qPrintable(u"%1 → %2"_s.arg(beforeAction).arg(reads())));
    QVERIFY(test::waitUntil([&] { return reads() >= beforeAction + 3; }, 10s));

    // A failing check reconnects the agent.
    test::DiagnosticCapture log;
    // Failing every account read makes the health check fail, which restarts the child.
    h.agent.set(u"errors"_s,
                QJsonObject{{u"account/read"_s, QJsonObject{{u"message"_s, u"boom"_s}}}});
    QVERIFY(test::waitUntil([&] { return h.agent.starts() >= 2; }, 10s));
    // The error is cleared after the restart, so the new child's own account read succeeds.
    h.agent.set(u"errors"_s, QJsonObject());
    QVERIFY(log.contains(u"Orvane codex health check failed"_s));
    QVERIFY(test::waitUntil([&] { return service.runtimeReady() && !service.busy(); }, 10s));
}

void TestCodexService::choicesSurviveARestartInTheKeychain()
{
    // This test uses the real keychain. A random account name keeps its entry apart from other
    // runs, and it is removed at the end.
    KeychainSecureStore keychain;
    const QString account = u"restart-"_s + secureRandomHex(8);
    const QString key = SecureConnectionStateStore::keyFor(account);
    {
        Harness h(&keychain, account);
        CodexService &service = h.started();
        service.choosePermissionMode(PermissionMode::fullAccess);
        service.chooseModel(u"gpt-a"_s);
        service.chooseEffort(u"high"_s);
        QVERIFY(test::waitUntil([&] {
            const auto stored = test::await(
                    keychain.read(SecureConnectionStateStore::kService, key));
            return stored
                   && stored->contains(
                           uR"("permissionMode":"fullAccess","preferredModel":"gpt-a","preferredEffort":"high")"_s);
        }));
    }
    {
        Harness h(&keychain, account);
        CodexService &service = h.started();
        QCOMPARE(service.permissionMode(), PermissionMode::fullAccess);
        QCOMPARE(service.model(), std::optional(u"gpt-a"_s));
        QCOMPARE(service.effort(), std::optional(u"high"_s));
        // Full access read back from the keychain gives the danger-full-access sandbox in the
        // thread configuration.
        QCOMPARE(service.threadConfiguration().value(u"sandbox"_s).toString(),
                 u"danger-full-access"_s);
    }
    // An unknown permission mode in the stored state falls back to ask.
    test::await(keychain.write(
            SecureConnectionStateStore::kService, key, uR"({"permissionMode":"everything"})"_s));
    {
        Harness h(&keychain, account);
        CodexService &service = h.started();
        QCOMPARE(service.permissionMode(), PermissionMode::ask);
    }
    test::await(keychain.remove(SecureConnectionStateStore::kService, key));
}

void TestCodexService::unreadableConnectionStateIsLoadedOnceAndNotOverwritten()
{
    Harness h;
    h.memoryKeychain->failReads = true;
    CodexService &service = h.make();
    // Chosen before the start: the save waits for the load, which fails; nothing is written.
    service.choosePermissionMode(PermissionMode::autoReview);
    test::await(service.initialize(), 30s);
    QVERIFY(service.connected());
    service.chooseModel(u"gpt-a"_s);
    test::spin(200ms);
    // Exactly one read means the load is not retried, and zero writes means the stored state is
    // left as it was. The choice still holds in memory.
    QCOMPARE(h.memoryKeychain->reads, 1);
    QCOMPARE(h.memoryKeychain->writes, 0);
    QCOMPARE(service.permissionMode(), PermissionMode::autoReview);
}

// What could not be read at the start is still shown once the agent is connected, until the
// user's next action; a failed connection is told after it.
void TestCodexService::startupErrorsStayUntilTheUserActs()
{
    const QString conversations = u"Konuşma metadata dosyası okunamadı."_s;
    const QString settings = u"Uygulama ayarları güvenli depodan okunamadı."_s;
    {
        Harness h;
        h.memoryKeychain->failReads = true;
        QFile file(h.conversations.filePath());
        QDir().mkpath(QFileInfo(file).absolutePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Truncated JSON makes the conversation metadata file unreadable.
        file.write("[{\"codexThreadID\":");
        file.close();
        CodexService &service = h.started();
        QVERIFY(service.connected());
        // The conversation error comes first, then the settings error, joined by a newline, and
        // both are shown while connected.
        QCOMPARE(service.lastError(), std::optional(conversations + u"\n"_s + settings));
        test::await(service.logout(), 30s);
        // The user's next action, here logout, clears both errors.
        QCOMPARE(service.lastError(), std::nullopt);
    }
    {
        Harness h;
        h.memoryKeychain->failReads = true;
        // The fake agent reports no tools, so the connection fails. The settings error is followed
        // by the tool-load failure message.
        h.agent.set(u"tools"_s, false);
        CodexService &service = h.started();
        QVERIFY(!service.connected());
        QCOMPARE(service.lastError(),
                 std::optional(settings + u"\n"_s
                               + u"Orvane işlem araçları Codex oturumuna yüklenemedi. Bağlantıyı "
                                 u"yenileyin."_s));
    }
}

void TestCodexService::actionWrapperRules()
{
    {
        // Not the current account: nothing starts, nothing is shown.
        Harness h;
        // When this is not the current account, the agent is never started, but the startup read
        // error is still shown.
        h.currentAccount = false;
        QFile file(h.conversations.filePath());
        QDir().mkpath(QFileInfo(file).absolutePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[{\"codexThreadID\":");
        file.close();
        CodexService &service = h.started();
        QCOMPARE(h.agent.starts(), 0);
        QVERIFY(!service.runtimeReady());
        QCOMPARE(service.lastError(), std::optional(u"Konuşma metadata dosyası okunamadı."_s));
    }
    {
        // A cloud failure shows its message and code; a second action while one runs is dropped.
        test::ScriptedConnectionSync sync;
        Harness h;
        // The sync failure's message and code are shown as "message (code)".
        sync.syncFailure = std::make_exception_ptr(
                AuthFailure(u"Bağlantı kaydedilemedi."_s, 500, u"server_error"_s));
        CodexService &service = h.make();
        service.setCloudSync(&sync);
        // The 300 ms handshake keeps initialize running while reconnect and login are tried.
        h.agent.set(u"delays"_s, QJsonObject{{u"initialize"_s, 300}});
        auto initialize = service.initialize();
        QVERIFY(test::waitUntil([&] { return service.busy(); }));
        test::await(service.reconnect(), 5s);
        test::await(service.login(), 5s);
        test::await(std::move(initialize), 30s);
        QCOMPARE(service.lastError(), std::optional(u"Bağlantı kaydedilemedi. (server_error)"_s));
        // One start and no sign-in request show that both extra actions were dropped while
        // initialize ran.
        QCOMPARE(h.agent.starts(), 1);
        QCOMPARE(h.agent.requests(u"account/login/start"_s).size(), 0);
        QVERIFY(!service.busy());
    }
}

// The start is given up at once: the shutdown does not wait for the agent's handshake to time
// out.
void TestCodexService::shutdownDuringAStartLeavesNoChild()
{
    Harness h;
    // The handshake would take a minute, so the shutdown finishing within 15 s shows it did not
    // wait for it.
    h.agent.set(u"delays"_s, QJsonObject{{u"initialize"_s, 60000}});
    CodexService &service = h.make();
    auto initialize = service.initialize();
    QVERIFY(test::waitUntil([&] { return h.agent.requests(u"initialize"_s).size() == 1; }));
    test::await(service.shutdown(), 15s);
    test::await(std::move(initialize), 15s);
    // No child is left running, and only the one child was ever started.
    QVERIFY(!h.runtime.isRunning());
    QVERIFY(!service.runtimeReady());
    QCOMPARE(h.agent.starts(), 1);
}

ORVANE_TEST_MAIN(TestCodexService)
#include "tst_codexservice.moc"
