// The agent connection's serial chain with the fake agent (session mode): restarts asked for
// while a start or a stop runs wait their turn, one child at a time, each child fully started
// before the tool check reaches it; a shutdown during a start leaves no child.
#include "fakeagentsession.h"

#include <codex/agentconnection.h>
#include <codex/codexruntime.h>
#include <core/failure.h>

#include <testsupport.h>

#include <QJsonArray>
#include <QTest>

#include <csignal>

using namespace orvane;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QCoro::Task<void> nothing()
{
    co_return;
}

AgentConnection::Hooks quietHooks()
{
    AgentConnection::Hooks hooks;
    hooks.idle = [] { return false; };
    hooks.actionRunning = [] { return false; };
    hooks.healthProbe = [] { return nothing(); };
    hooks.reconnect = [] { return nothing(); };
    return hooks;
}

// The log's entries per child, in the order the children started.
QList<QList<QJsonObject>> perChild(const QList<QJsonObject> &log)
{
    QList<qint64> pids;
    QList<QList<QJsonObject>> children;
    for (const QJsonObject &entry : log) {
        const qint64 pid = entry.value(u"pid"_s).toInteger();
        qsizetype index = pids.indexOf(pid);
        if (index < 0) {
            pids.append(pid);
            children.append(QList<QJsonObject>());
            index = pids.size() - 1;
        }
        children[index].append(entry);
    }
    return children;
}

QString describe(const QJsonObject &entry)
{
    return entry.value(u"event"_s).toString() + u' ' + entry.value(u"method"_s).toString();
}

} // namespace

class TestAgentConnection final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qputenv("ORVANE_CODEX_BINARY", ORVANE_FAKE_AGENT_PATH); }

    void restartsAskedForDuringAStartOrStopWaitTheirTurn()
    {
        test::FakeAgentSession agent;
        agent.setScenario(
                {{u"delays"_s, QJsonObject{{u"initialize"_s, 250}}}, {u"exitDelay"_s, 250}});
        CodexRuntime runtime(agent.workingDirectory(), agent.agentHome(), agent.bridge());
        AgentConnection connection(&runtime, quietHooks());
        test::await(connection.restart(), 30s);
        QVERIFY(connection.runtimeReady());

        // The second is asked for while the first stops the running child, the third while
        // the first starts the new one.
        auto first = connection.restart();
        QVERIFY(!connection.runtimeReady());
        auto second = connection.restart();
        QVERIFY(test::waitUntil([&] { return agent.requests(u"initialize"_s).size() == 2; }));
        auto third = connection.restart();
        test::await(std::move(first), 30s);
        test::await(std::move(second), 30s);
        test::await(std::move(third), 30s);
        QVERIFY(connection.runtimeReady());

        const QList<QList<QJsonObject>> children = perChild(agent.log());
        QCOMPARE(children.size(), 4);
        for (qsizetype i = 0; i < children.size(); ++i) {
            const QList<QJsonObject> &child = children.at(i);
            QStringList seen;
            for (const QJsonObject &entry : child)
                seen.append(describe(entry));
            // Each child was started after the one before had gone, and got the handshake
            // before the tool check.
            QCOMPARE(child.first().value(u"othersAlive"_s).toArray(), QJsonArray());
            QCOMPARE(seen.mid(0, 4),
                     (QStringList{u"start "_s,
                                  u"request initialize"_s,
                                  u"notification initialized"_s,
                                  u"request mcpServerStatus/list"_s}));
            QCOMPARE(seen.size(), i + 1 < children.size() ? 5 : 4);
            if (i + 1 < children.size())
                QCOMPARE(seen.last(), u"exit "_s);
        }
        test::await(connection.shutdown(), 30s);
        QCOMPARE(agent.events(u"exit"_s).size(), 4);
    }

    // The start in progress is given up at once (not left to the runtime's request time-out),
    // the child is stopped, and nothing starts afterwards.
    void shutdownDuringAStartStopsTheChild()
    {
        test::FakeAgentSession agent;
        agent.setScenario({{u"delays"_s, QJsonObject{{u"initialize"_s, 60000}}}});
        CodexRuntime runtime(agent.workingDirectory(), agent.agentHome(), agent.bridge());
        AgentConnection connection(&runtime, quietHooks());
        auto restart = connection.restart();
        QVERIFY(test::waitUntil([&] { return agent.requests(u"initialize"_s).size() == 1; }));
        const qint64 pid = agent.events(u"start"_s).first().value(u"pid"_s).toInteger();

        test::await(connection.shutdown(), 15s);
        QVERIFY_THROWS_EXCEPTION(CodexFailure, test::await(std::move(restart), 15s));
        QVERIFY(!runtime.isRunning());
        QVERIFY(!connection.runtimeReady());
        QVERIFY(::kill(pid_t(pid), 0) != 0);
        // Nothing starts after a shutdown.
        QVERIFY_THROWS_EXCEPTION(CodexFailure, test::await(connection.restart(), 5s));
        QCOMPARE(agent.starts(), 1);
    }

    // A failed start leaves the chain usable: the next restart runs.
    void failedRestartDoesNotBlockTheNext()
    {
        test::FakeAgentSession agent;
        agent.setScenario({{u"tools"_s, false}});
        CodexRuntime runtime(agent.workingDirectory(), agent.agentHome(), agent.bridge());
        AgentConnection connection(&runtime, quietHooks());
        const QString failure = test::failureOf([&] { test::await(connection.restart(), 30s); });
        QCOMPARE(failure,
                 u"Orvane işlem araçları Codex oturumuna yüklenemedi. Bağlantıyı yenileyin."_s);
        QVERIFY(!connection.runtimeReady());
        agent.set(u"tools"_s, true);
        test::await(connection.restart(), 30s);
        QVERIFY(connection.runtimeReady());
        test::await(connection.shutdown(), 30s);
    }
};

ORVANE_TEST_MAIN(TestAgentConnection)
#include "tst_agentconnection.moc"
