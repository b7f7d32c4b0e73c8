// The session service against the real agent CLI, offline (tests/support/codex): it connects
// and reads the ChatGPT account and the models, the sign-in address the agent returns passes
// the allow-list, and threads and turns started with each permission mode's configuration are
// accepted.
#include "scriptedcloudsession.h"

#include <codex/codexruntime.h>
#include <codex/codexservice.h>
#include <mirror/mirrortoolserver.h>
#include <storage/jsonconversationstore.h>
#include <storage/secureconnectionstatestore.h>

#include <codex/codexagenthome.h>
#include <codex/fakechatgptbackend.h>
#include <codex/realcodex.h>
#include <codex/testtoolbridge.h>
#include <fakes/memorysecurestore.h>
#include <testsupport.h>

#include <QJsonArray>
#include <QTest>

#include <memory>

using namespace orvane;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Stands in for the service's URL opener. It records each address it is asked to open instead of
// launching anything, and reports success so the sign-in flow goes on as if the page had opened.
QCoro::Task<bool> recordUrl(QList<QUrl> *urls, QUrl url)
{
    urls->append(url);
    co_return true;
}

} // namespace

class TestCodexServiceAgent final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Every test below talks to the real agent, so setup stops early when no agent binary is
        // found or no Secret Service comes up.
        if (test::realcodex::binary().isEmpty())
            ORVANE_MISSING_REAL_PART(
                    "the agent CLI is not installed (scripts/setup installs it under tools/npm)");
        if (!test::realcodex::waitForSecretService())
            ORVANE_MISSING_REAL_PART("needs a Secret Service: run inside scripts/lib/test-session");
        // Runs before the runtime is constructed below, so the runtime starts the real binary.
        test::realcodex::useForRuntime();
        // The agent home is built from the running fake backend, so the backend is created and
        // started first.
        m_backend = std::make_unique<test::FakeChatGptBackend>();
        m_backend->start();
        m_home = std::make_unique<test::CodexAgentHome>(*m_backend);
        m_bridge = std::make_unique<test::TestToolBridge>(m_home->root());
        m_runtime = std::make_unique<CodexRuntime>(
                m_home->workingDirectory(), m_home->path(), m_bridge->configuration());
        m_conversations = std::make_unique<JsonConversationStore>(m_home->root()
                                                                  + u"/conversations.json"_s);
        m_connectionState = std::make_unique<SecureConnectionStateStore>(&m_keychain, u"7"_s);
        // Built with null collaborators. None of the tests here calls a tool through it.
        m_toolServer = std::make_unique<MirrorToolServer>(nullptr, nullptr);

        CodexServiceParts parts;
        parts.session = &m_cloud;
        parts.runtime = m_runtime.get();
        parts.conversationStore = m_conversations.get();
        parts.connectionStateStore = m_connectionState.get();
        parts.toolServer = m_toolServer.get();
        parts.workingDirectory = m_home->workingDirectory();
        // Every account counts as current, so no account check stands in the service's way.
        parts.isCurrentAccount = [] { return true; };
        // Whatever login asks to open lands in m_opened, where signInAddressPassesTheAllowList
        // checks it.
        parts.openUrl = [this](QUrl url) { return recordUrl(&m_opened, std::move(url)); };
        m_service = std::make_unique<CodexService>(std::move(parts));
        // Every runtime notification is kept, so tests can poll for one by method, such as login
        // completion or a turn's completion.
        connect(m_runtime.get(),
                &CodexRuntime::eventReceived,
                this,
                [this](const QJsonObject &event) { m_events.append(event); });
        // Initialization starts the agent and reads the account and models. The long timeout
        // leaves room for the real CLI's startup.
        test::await(m_service->initialize(), 120s);
    }

    void cleanupTestCase()
    {
        // Shutdown runs only if setup got as far as constructing the service. The resets then go
        // from the service down to the backend it was built on. Stores, keychain and cloud are
        // left to the object's destruction.
        if (m_service)
            test::await(m_service->shutdown(), 60s);
        m_service.reset();
        m_runtime.reset();
        m_bridge.reset();
        m_home.reset();
        m_backend.reset();
    }

    void connectsAndReadsTheAccountAndTheModels()
    {
        // lastError is printed on failure, so a failed connect shows why.
        QVERIFY2(m_service->connected(), qPrintable(m_service->lastError().value_or(u"?"_s)));
        QCOMPARE(m_service->lastError(), std::nullopt);
        // The account type, email and plan must be exactly what the fake backend serves.
        QCOMPARE(m_service->account()->value(u"type"_s).toString(), u"chatgpt"_s);
        QCOMPARE(m_service->account()->value(u"email"_s).toString(), m_backend->account().email);
        QCOMPARE(m_service->account()->value(u"planType"_s).toString(), m_backend->account().plan);

        QVERIFY(!m_service->models().isEmpty());
        QString defaultModel;
        // Every listed model must be visible, and the service must select the one marked default.
        // If none were marked, defaultModel would stay empty and the comparison would expect an
        // empty model name.
        for (const QJsonObject &model : m_service->models()) {
            QVERIFY(!model.value(u"hidden"_s).toBool());
            if (model.value(u"isDefault"_s).toBool())
                defaultModel = model.value(u"model"_s).toString();
        }
        QCOMPARE(m_service->model(), std::optional(defaultModel));
        QVERIFY(m_service->effort());
        // The selected effort must be one of the offered reasoning options. An empty option list
        // leaves offered false and fails the check.
        bool offered = false;
        for (const QJsonObject &option : m_service->reasoningOptions())
            offered = offered
                      || option.value(u"reasoningEffort"_s).toString() == *m_service->effort();
        QVERIFY(offered);
    }

    void signInAddressPassesTheAllowList()
    {
        // One login call must open exactly one address through openUrl.
        test::await(m_service->login(), 60s);
        QVERIFY2(!m_service->lastError(), qPrintable(m_service->lastError().value_or(QString())));
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.first().scheme(), u"https"_s);
        // The host must be on the configured sign-in host list, and a login id must be held while
        // the sign-in is pending.
        QVERIFY(RuntimeAccount::configuredSignInHosts().contains(m_opened.first().host()));
        QVERIFY(m_service->loginId());

        // Cancelling sets the service's cancel notice as lastError and forgets the login id.
        test::await(m_service->cancelLogin(), 60s);
        QCOMPARE(m_service->lastError(), std::optional(u"Giriş iptal edildi."_s));
        QCOMPARE(m_service->loginId(), std::nullopt);
        // The agent confirms the cancel with an unsuccessful completion; it is not ours any more.
        QVERIFY(test::waitUntil([&] {
            return std::any_of(m_events.cbegin(), m_events.cend(), [](const QJsonObject &event) {
                return event.value(u"method"_s).toString() == u"account/login/completed";
            });
        }));
        // The agent's unsuccessful completion must neither replace the cancel notice nor drop the
        // connection.
        QCOMPARE(m_service->lastError(), std::optional(u"Giriş iptal edildi."_s));
        QVERIFY(m_service->connected());
    }

    void threadsAndTurnsOfEachPermissionMode_data()
    {
        // Each row pairs a permission mode with the sandbox type the agent must report for a
        // thread started with that mode's configuration. Both ask and autoReview expect workspace
        // writes.
        QTest::addColumn<PermissionMode>("mode");
        QTest::addColumn<QString>("sandbox");
        QTest::newRow("ask") << PermissionMode::ask << u"workspaceWrite"_s;
        QTest::newRow("autoReview") << PermissionMode::autoReview << u"workspaceWrite"_s;
        QTest::newRow("fullAccess") << PermissionMode::fullAccess << u"dangerFullAccess"_s;
    }

    void threadsAndTurnsOfEachPermissionMode()
    {
        QFETCH(PermissionMode, mode);
        QFETCH(QString, sandbox);
        m_service->choosePermissionMode(mode);
        QCOMPARE(m_service->permissionMode(), mode);

        // thread/start goes straight through the runtime rather than through the service's
        // conversation flow. Only the mode's configuration and the built instructions are under
        // test.
        QJsonObject params = m_service->threadConfiguration();
        params.insert(u"developerInstructions"_s,
                      m_service->developerInstructions({1, u"Sözleşme."_s}));
        const QJsonObject started = test::await(m_runtime->request(u"thread/start"_s, params), 60s);
        const QString threadId = started.value(u"thread"_s).toObject().value(u"id"_s).toString();
        QVERIFY(!threadId.isEmpty());
        // The agent echoes the sandbox, approvals reviewer, approval policy and working directory.
        // Each must equal what the configuration asked for.
        QCOMPARE(started.value(u"sandbox"_s).toObject().value(u"type"_s).toString(), sandbox);
        QCOMPARE(started.value(u"approvalsReviewer"_s).toString(),
                 params.value(u"approvalsReviewer"_s).toString());
        QCOMPARE(started.value(u"approvalPolicy"_s).toString(),
                 params.value(u"approvalPolicy"_s).toString());
        QCOMPARE(started.value(u"cwd"_s).toString(), m_home->workingDirectory());

        // The turn parameters are the mode's permission configuration plus thread id, one text
        // input, model and effort. model() and effort() are dereferenced, so this needs both to be
        // set, which the first test checks.
        QJsonObject turn = m_service->turnPermissionConfiguration();
        turn.insert(u"threadId"_s, threadId);
        turn.insert(u"input"_s,
                    QJsonArray{QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, u"Merhaba"_s}}});
        turn.insert(u"model"_s, *m_service->model());
        turn.insert(u"effort"_s, *m_service->effort());
        const QString turnId = test::await(m_runtime->request(u"turn/start"_s, turn), 60s)
                                       .value(u"turn"_s)
                                       .toObject()
                                       .value(u"id"_s)
                                       .toString();
        QVERIFY(!turnId.isEmpty());
        QJsonObject completed;
        // Scans all recorded events for the turn/completed that carries this turn's id.
        // Completions from earlier rows' turns are skipped by the id match. The wait allows up to
        // 90 seconds.
        QVERIFY(test::waitUntil(
                [&] {
                    for (const QJsonObject &event : std::as_const(m_events)) {
                        const QJsonObject eventTurn
                                = event.value(u"params"_s).toObject().value(u"turn"_s).toObject();
                        if (event.value(u"method"_s).toString() == u"turn/completed"
                            && eventTurn.value(u"id"_s).toString() == turnId) {
                            completed = eventTurn;
                            return true;
                        }
                    }
                    return false;
                },
                90s));
        // The turn must end as completed, not as failed or interrupted.
        QCOMPARE(completed.value(u"status"_s).toString(), u"completed"_s);
    }

private:
    std::unique_ptr<test::FakeChatGptBackend> m_backend;
    std::unique_ptr<test::CodexAgentHome> m_home;
    std::unique_ptr<test::TestToolBridge> m_bridge;
    std::unique_ptr<CodexRuntime> m_runtime;
    // The keychain and cloud session are declared before the stores and service that point at
    // them, so they are destroyed after them.
    test::MemorySecureStore m_keychain;
    test::ScriptedCloudSession m_cloud;
    std::unique_ptr<JsonConversationStore> m_conversations;
    std::unique_ptr<SecureConnectionStateStore> m_connectionState;
    std::unique_ptr<MirrorToolServer> m_toolServer;
    std::unique_ptr<CodexService> m_service;
    // Addresses passed to openUrl, in order.
    QList<QUrl> m_opened;
    // Every runtime event in arrival order, kept for the whole run. Later tests also see earlier
    // tests' events, which is why the searches match on method and turn id.
    QList<QJsonObject> m_events;
};

ORVANE_TEST_MAIN(TestCodexServiceAgent)
#include "tst_codexserviceagent.moc"
