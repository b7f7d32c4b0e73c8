// The tool bridge started by the real agent CLI (offline, with the runtime's own command line),
// relaying to a running tool server over a real mirror file.

#include <codex/codexruntime.h>
#include <codex/orvanetoolcheck.h>
#include <core/failure.h>
#include <core/json.h>
#include <core/orvanetools.h>
#include <mirror/mirrorstore.h>
#include <mirror/mirrortoolserver.h>
#include <mirror/toolserverstorebackend.h>

#include <codex/codexagenthome.h>
#include <codex/fakechatgptbackend.h>
#include <codex/realcodex.h>

#include <fakes/memorysecurestore.h>
#include <testsupport.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace orvane;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Gives an empty object when the event has no params object.
QJsonObject paramsOf(const QJsonObject &event)
{
    return event.value(u"params"_s).toObject();
}

LocalMcpConfiguration bridgeConfiguration(const QString &executable, const MirrorToolServer &server)
{
    // The executable comes from the test, and the arguments come from the running tool server, so
    // a test can point the agent at a path that does not exist.
    return {executable, server.bridgeArguments()};
}

// The command lines of every process now running, by process id (all users may read these).
QHash<QString, QByteArray> commandLines()
{
    // A process may exit between the directory listing and the open; a failed open just skips that
    // pid.
    QHash<QString, QByteArray> lines;
    const QStringList pids = QDir(u"/proc"_s).entryList({u"[0-9]*"_s}, QDir::Dirs);
    for (const QString &pid : pids) {
        QFile file(u"/proc/"_s + pid + u"/cmdline"_s);
        if (file.open(QIODevice::ReadOnly))
            lines.insert(pid, file.readAll().replace('\0', ' '));
    }
    return lines;
}

} // namespace

// One store, tool backend and tool server are shared by all test functions: they are built once in
// initTestCase, and each test builds its own agent home and runtime on top of them.
class TestBridgeRealAgent final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void agentLoadsTheToolsAndItsQueriesReachTheMirror();
    void toolCheckFailsAfterOneReloadWhenTheBridgeIsMissing();

private:
    std::unique_ptr<test::FakeChatGptBackend> m_backend;
    QTemporaryDir m_mirrorDirectory;
    test::MemorySecureStore m_keychain;
    std::unique_ptr<MirrorStore> m_store;
    // Points into m_store and is used by m_server, so cleanup resets the server first, then this,
    // then the store.
    std::unique_ptr<StoreMirrorToolBackend> m_toolBackend;
    std::unique_ptr<MirrorToolServer> m_server;
};

void TestBridgeRealAgent::initTestCase()
{
    if (test::realcodex::binary().isEmpty())
        ORVANE_MISSING_REAL_PART("the agent CLI is not installed (scripts/setup installs it under tools/npm)");
    if (!test::realcodex::waitForSecretService())
        ORVANE_MISSING_REAL_PART("needs a Secret Service: run inside scripts/lib/test-session");
    // Makes the runtime launch the installed CLI rather than any other binary.
    test::realcodex::useForRuntime();
    m_backend = std::make_unique<test::FakeChatGptBackend>();
    m_backend->start();

    QVERIFY(m_mirrorDirectory.isValid());
    SecureMirrorKeyVault vault(&m_keychain);
    // The workspace number given here is the workspaceID the query result must report later.
    m_store = test::await(MirrorStore::open(m_mirrorDirectory.path(), &vault, u"account-1"_s, 42));
    // Two live customer rows, sourceID 5 and 6; the final count check expects both to survive the
    // DELETE attempt.
    m_store->replaceSnapshotPage(u"customers"_s,
                                 json::parseExact(R"([
                {"sourceID":5,"sourceVersion":"1","sourceUpdatedAt":"2026-01-02T03:04:05.000Z","syncedAt":"2026-01-02T03:04:06.000Z","isDeleted":false,"data":{"name":"Ayşe Yılmaz","phone":"+905550000005"}},
                {"sourceID":6,"sourceVersion":"1","sourceUpdatedAt":"2026-01-02T03:04:05.000Z","syncedAt":"2026-01-02T03:04:06.000Z","isDeleted":false,"data":{"name":"Mehmet Demir"}}
            ])")
                                         .toArray());
    m_toolBackend = std::make_unique<StoreMirrorToolBackend>(m_store.get());
    m_server = std::make_unique<MirrorToolServer>(m_toolBackend.get(), nullptr);
    test::await(m_server->start());
}

void TestBridgeRealAgent::cleanupTestCase()
{
    // The server is null when initTestCase stopped early, so close is only awaited when it exists.
    if (m_server)
        test::await(m_server->close());
    m_server.reset();
    m_toolBackend.reset();
    m_store.reset();
    m_backend.reset();
}

void TestBridgeRealAgent::agentLoadsTheToolsAndItsQueriesReachTheMirror()
{
    test::CodexAgentHome home(*m_backend);
    CodexRuntime runtime(home.workingDirectory(), home.path(),
                         bridgeConfiguration(test::binaryPath(u"bin/orvane_mirror_mcp"_s), *m_server));
    QList<QJsonObject> events;
    connect(&runtime, &CodexRuntime::eventReceived, this, [&](const QJsonObject &event) { events.append(event); });
    // Every runtime request waits up to 60 s.
    const auto call = [&runtime](const QString &method, const QJsonObject &params = {}) {
        return test::await(runtime.request(method, params), 60s);
    };
    test::await(runtime.start(), 60s);

    // Right after the start, as the session service checks it.
    {
        test::DiagnosticCapture log;
        // Runs the same tool check the session service does right after start, and expects the
        // ready line in the captured log; on failure the whole log is printed.
        test::await(OrvaneToolCheck::ensure(&runtime), 90s);
        QVERIFY2(log.contains(u"Orvane MCP tools ready: core=14 optional=3/3"_s), qPrintable(log.lines().join(u'\n')));
    }
    const QJsonArray servers = call(u"mcpServerStatus/list"_s, {{u"limit"_s, 100}, {u"detail"_s, u"toolsAndAuthOnly"_s}})
                                       .value(u"data"_s)
                                       .toArray();
    // If no server is named orvane_local, listed stays empty and the size comparison fails.
    QJsonObject listed;
    for (const QJsonValue &server : servers) {
        if (server[u"name"_s].toString() == u"orvane_local")
            listed = server[u"tools"_s].toObject();
    }
    QCOMPARE(listed.size(), qsizetype(tools::kTools.size()));
    for (const tools::ToolInfo &tool : tools::kTools) {
        const QString name = QString::fromUtf8(tool.name.data(), qsizetype(tool.name.size()));
        QVERIFY2(!listed.value(name)[u"description"_s].toString().isEmpty(), qPrintable(name));
    }

    const QString threadId = call(u"thread/start"_s, {{u"cwd"_s, home.workingDirectory()},
                                                      {u"sandbox"_s, u"workspace-write"_s},
                                                      {u"approvalPolicy"_s, u"on-request"_s},
                                                      {u"approvalsReviewer"_s, u"user"_s},
                                                      {u"modelProvider"_s, u"openai"_s},
                                                      {u"model"_s, QJsonValue::Null}})
                                     .value(u"thread"_s)[u"id"_s]
                                     .toString();
    QVERIFY(!threadId.isEmpty());

    // One turn: the model calls a tool, the agent runs it, the model gets its output.
    const auto runToolTurn = [&](const QString &tool, const QJsonObject &arguments) -> std::pair<QJsonObject, QString> {
        // Only events from index first on belong to this turn. Each poll rescans from there, so
        // toolItem and answer end up as the last completed ones seen before this turn's
        // completion.
        const qsizetype first = events.size();
        const QString prompt = test::fakemodel::toolCall(tool, arguments);
        const QString turnId =
                call(u"turn/start"_s, {{u"threadId"_s, threadId},
                                       {u"input"_s, QJsonArray{QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, prompt}}}}})
                        .value(u"turn"_s)[u"id"_s]
                        .toString();
        QJsonObject toolItem;
        QString answer;
        const bool done = test::waitUntil(
                [&] {
                    for (qsizetype i = first; i < events.size(); ++i) {
                        const QJsonObject params = paramsOf(events.at(i));
                        const QString method = events.at(i).value(u"method"_s).toString();
                        const QJsonObject item = params.value(u"item"_s).toObject();
                        if (method == u"item/completed" && item.value(u"type"_s).toString() == u"mcpToolCall")
                            toolItem = item;
                        if (method == u"item/completed" && item.value(u"type"_s).toString() == u"agentMessage")
                            answer = item.value(u"text"_s).toString();
                        if (method == u"turn/completed" && params.value(u"turn"_s)[u"id"_s].toString() == turnId)
                            return true;
                    }
                    return false;
                },
                90s);
        // On timeout the tool item comes back empty, so the field comparisons below fail instead
        // of checking stale data.
        return {done ? toolItem : QJsonObject(), answer};
    };

    const auto [query, queryAnswer] = runToolTurn(
            u"query_orvane_data"_s,
            {{u"sql"_s, u"SELECT sourceID, json_extract(dataJson, '$.name') AS name FROM customers WHERE sourceID = 5"_s}});
    QCOMPARE(query.value(u"server"_s).toString(), u"orvane_local"_s);
    QCOMPARE(query.value(u"tool"_s).toString(), u"query_orvane_data"_s);
    QCOMPARE(query.value(u"status"_s).toString(), u"completed"_s);
    const QJsonObject structured = query.value(u"result"_s)[u"structuredContent"_s].toObject();
    // The workspace number matches the one given to MirrorStore::open in initTestCase.
    QCOMPARE(structured.value(u"workspaceID"_s).toInteger(), 42);
    QCOMPARE(structured.value(u"rows"_s).toArray(),
             (QJsonArray{QJsonObject{{u"sourceID"_s, 5}, {u"name"_s, u"Ayşe Yılmaz"_s}}}));
    // The fake model echoes the tool output it was given.
    QVERIFY2(queryAnswer.contains(u"Ayşe Yılmaz"_s), qPrintable(queryAnswer));

    // The agent runs the bridge now, and no command line on the machine holds the token.
    const QHash<QString, QByteArray> lines = commandLines();
    bool bridgeRuns = false;
    for (auto it = lines.cbegin(); it != lines.cend(); ++it) {
        QVERIFY2(!it.value().contains(m_server->token().toLatin1()), qPrintable(u"pid "_s + it.key()));
        // Both flags must appear in one process's command line; the match works because
        // commandLines turned NUL separators into spaces.
        bridgeRuns = bridgeRuns
                     || (it.value().contains("orvane_mirror_mcp --socket") && it.value().contains("--token-file"));
    }
    QVERIFY(bridgeRuns);

    // A refused statement comes back to the model as a tool error with the store's message.
    const auto [refused, refusedAnswer] =
            runToolTurn(u"query_orvane_data"_s, {{u"sql"_s, u"DELETE FROM customers"_s}});
    QCOMPARE(refused.value(u"tool"_s).toString(), u"query_orvane_data"_s);
    // The same refusal text must reach both the tool call item and the model's echoed answer.
    const QString refusal = u"Yalnızca tek bir salt okunur SELECT sorgusu kabul edilir."_s;
    QVERIFY2(QJsonDocument(refused).toJson().contains(refusal.toUtf8()), QJsonDocument(refused).toJson().constData());
    QVERIFY2(refusedAnswer.contains(refusal), qPrintable(refusedAnswer));
    // The refused DELETE left the data alone: both customer rows are still counted.
    QCOMPARE(test::await(m_toolBackend->queryReadOnly(u"SELECT count(*) AS n FROM customers"_s)).rows.first().at(0).toInteger(),
             2);

    test::await(runtime.stop(), 30s);
}

void TestBridgeRealAgent::toolCheckFailsAfterOneReloadWhenTheBridgeIsMissing()
{
    test::CodexAgentHome home(*m_backend);
    CodexRuntime runtime(home.workingDirectory(), home.path(),
                         bridgeConfiguration(home.root() + u"/missing/orvane_mirror_mcp"_s, *m_server));
    test::await(runtime.start(), 60s);

    test::DiagnosticCapture log;
    // ensure must throw a CodexFailure; returning normally fails the test.
    try {
        test::await(OrvaneToolCheck::ensure(&runtime), 90s);
        QFAIL("the check passed without the bridge");
    } catch (const CodexFailure &failure) {
        QCOMPARE(failure.message(), u"Orvane işlem araçları Codex oturumuna yüklenemedi. Bağlantıyı yenileyin."_s);
    }
    // One line per attempt: the check reloads once after the first miss, then gives up on the
    // second.
    QVERIFY(log.contains(u"Orvane MCP tools missing (attempt 1)"_s));
    QVERIFY(log.contains(u"Orvane MCP tools missing (attempt 2)"_s));
    test::await(runtime.stop(), 30s);
}

ORVANE_TEST_MAIN(TestBridgeRealAgent)
#include "tst_bridgerealagent.moc"
