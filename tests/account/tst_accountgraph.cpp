// The account's graph: one notification for the session and the services the screens show,
// and one ordered stop over the parts (the session service on the fake agent, tests/fakes/
// fakeagent in session mode; the services it drives recorded).
#include <codex/sessionfakes.h>
#include <codex/sessionharness.h>

#include <account/accountgraph.h>

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TestAccountGraph final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qputenv("ORVANE_CODEX_BINARY", ORVANE_FAKE_AGENT_PATH); }

    void stopStopsEverythingInOrder();
};

void TestAccountGraph::stopStopsEverythingInOrder()
{
    QStringList order;
    test::RecordingUpdates updates(&order);
    test::RecordingBrowser browser(&order, true);
    test::RecordingMirror mirror(&order);
    Harness h;
    CodexServiceParts parts;
    parts.browser = &browser;
    parts.mirror = &mirror;
    CodexService &service = h.started(std::move(parts));
    QVERIFY(service.connected());
    h.toolServer.setExplicitIntent(true);
    test::await(h.toolServer.start());

    // The graph owns the session service; the recorded services and the harness's tool server
    // join its notification and its stop as parts built elsewhere.
    AccountParts owned;
    owned.session = std::move(h.service);
    AccountGraph graph(u"42"_s, std::move(owned));
    using Stage = AccountGraph::Stage;
    graph.watch(&updates, &RecordingUpdates::changed);
    graph.watch(&browser, &RecordingBrowser::changed);
    graph.watch(&mirror, &RecordingMirror::changed);
    graph.addStopStep(Stage::ToolServer, u"tool server"_s, [&h] { return h.toolServer.close(); });
    graph.addStopStep(Stage::Mirror, u"mirror"_s, [&mirror] { return mirror.dispose(); });
    graph.addStopStep(Stage::Browser, u"browser workspace"_s, [&browser] {
        return browser.disposeService();
    });
    graph.addStopStep(Stage::Updates, u"update service"_s, [&updates]() -> QCoro::Task<void> {
        updates.disposeService();
        co_return;
    });

    QSignalSpy changed(&graph, &AccountGraph::changed);
    QSignalSpy said(&service, &CodexService::sayItem);
    Q_EMIT mirror.changed();
    QCOMPARE(changed.size(), 1);
    test::DiagnosticCapture log;
    test::await(graph.stop(), 30s);
    QCOMPARE(order, (QStringList{u"updates"_s, u"browser"_s, u"mirror"_s}));
    QVERIFY(log.contains(u"browser workspace failed"_s));
    QVERIFY(!h.toolServer.explicitIntent());
    QVERIFY(!h.runtime.isRunning());
    QCOMPARE(h.agent.events(u"exit"_s).size(), 1);
    QVERIFY(service.disposed());

    // Nothing is notified or spoken any more, and nothing starts.
    Q_EMIT mirror.changed();
    test::sessionPart<SpokenOutput>(service)->markLocalTurn(u"t"_s);
    test::sessionPart<SpokenOutput>(service)->setSayEnabled(1, true);
    test::sessionPart<SpokenOutput>(service)->speak(u"t"_s, 1, {u"Merhaba."_s});
    test::await(service.reconnect(), 5s);
    test::await(graph.stop(), 5s);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(said.size(), 0);
    QCOMPARE(h.agent.starts(), 1);
    QCOMPARE(order.size(), 3);
}

ORVANE_TEST_MAIN(TestAccountGraph)
#include "tst_accountgraph.moc"
