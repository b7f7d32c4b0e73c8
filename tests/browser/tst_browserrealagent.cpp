// End to end: the real agent CLI, offline with the scripted model, starts the real tool bridge,
// which relays browser.open and browser.inspect through the loopback tool server to the browser
// workspace; the inspected page's text reaches the model.

#include "browserfixture.h"

#include <browser/testsitemain.h>
#include <codex/codexruntime.h>
#include <mirror/mirrortoolserver.h>

#include <codex/codexagenthome.h>
#include <codex/fakechatgptbackend.h>
#include <codex/realcodex.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace orvane;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Test case for the agent CLI path: the CLI runs with the model backend the test hosts, and its
// tool bridge reaches the browser workspace through a MirrorToolServer. Both servers live for the
// whole case and are started once in initTestCase.
class TestBrowserRealAgent final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void agentOpensAndInspectsAConnectedSite();

private:
    // Local test site shared by the one test function; BrowserFixture connects it as the
    // workspace's single site.
    test::TestSiteServer m_server;
    // Held by pointer so it is only made after the skip checks pass; modelRequests() is read at
    // the end to see what the model was sent.
    std::unique_ptr<test::FakeChatGptBackend> m_backend;
};

void TestBrowserRealAgent::initTestCase()
{
    // Both checks skip the whole case, so no server is started when the CLI or the Secret Service
    // is missing.
    if (test::realcodex::binary().isEmpty())
        QSKIP("the agent CLI is not installed (scripts/setup installs it under tools/npm)");
    if (!test::realcodex::waitForSecretService())
        QSKIP("needs a Secret Service: run inside scripts/lib/test-session");
    // Done before any CodexRuntime exists, since the runtime made in the test function is meant to
    // use the real binary.
    test::realcodex::useForRuntime();
    m_server.start();
    m_backend = std::make_unique<test::FakeChatGptBackend>();
    m_backend->start();
}

void TestBrowserRealAgent::agentOpensAndInspectsAConnectedSite()
{
    test::BrowserFixture browser(m_server);
    // The tool server gets no first argument and the fixture's service, so browser tool calls it
    // receives run in that workspace. It is started before the runtime below is given its bridge
    // arguments.
    MirrorToolServer server(nullptr, &browser.service());
    test::await(server.start());

    test::CodexAgentHome home(*m_backend);
    // The runtime launches bin/orvane_mirror_mcp with the tool server's bridge arguments as its
    // tool bridge, inside the agent home built on the backend.
    CodexRuntime runtime(
            home.workingDirectory(),
            home.path(),
            {test::binaryPath(u"bin/orvane_mirror_mcp"_s), server.bridgeArguments()});
    // Every runtime event is appended in arrival order; toolTurn scans this list by index, so it
    // must never be cleared or reordered while a turn runs.
    QList<QJsonObject> events;
    connect(&runtime, &CodexRuntime::eventReceived, this, [&](const QJsonObject &event) {
        events.append(event);
    });
    const auto call = [&runtime](const QString &method, const QJsonObject &params) {
        return test::await(runtime.request(method, params), 60s);
    };
    test::await(runtime.start(), 60s);
    // Opens one thread with a null model, leaving the choice to the provider's default; the thread
    // id read from result.thread.id is reused for every turn.
    const QString threadId = call(u"thread/start"_s,
                                  {{u"cwd"_s, home.workingDirectory()},
                                   {u"sandbox"_s, u"workspace-write"_s},
                                   {u"approvalPolicy"_s, u"on-request"_s},
                                   {u"approvalsReviewer"_s, u"user"_s},
                                   {u"modelProvider"_s, u"openai"_s},
                                   {u"model"_s, QJsonValue::Null}})
                                     .value(u"thread"_s)[u"id"_s]
                                     .toString();
    QVERIFY(!threadId.isEmpty());

    // One turn in which the model calls one tool; the finished tool item.
    const auto toolTurn = [&](const QString &tool, const QJsonObject &arguments) {
        // Index of the first event of this turn, so items from earlier turns are never mistaken
        // for this one's tool item.
        const qsizetype first = events.size();
        const QString prompt = test::fakemodel::toolCall(tool, arguments);
        const QString turnId = call(u"turn/start"_s,
                                    {{u"threadId"_s, threadId},
                                     {u"input"_s,
                                      QJsonArray{QJsonObject{{u"type"_s, u"text"_s},
                                                             {u"text"_s, prompt}}}}})
                                       .value(u"turn"_s)[u"id"_s]
                                       .toString();
        QJsonObject toolItem;
        // Each poll rescans from `first`; if several tool items complete, the last one seen before
        // this turn's turn/completed is kept. After 120 s without completion an empty object comes
        // back and the comparisons below fail instead of the test hanging.
        const bool done = test::waitUntil(
                [&] {
                    for (qsizetype i = first; i < events.size(); ++i) {
                        const QJsonObject params = events.at(i).value(u"params"_s).toObject();
                        const QString method = events.at(i).value(u"method"_s).toString();
                        const QJsonObject item = params.value(u"item"_s).toObject();
                        if (method == u"item/completed"
                            && item.value(u"type"_s).toString() == u"mcpToolCall")
                            toolItem = item;
                        if (method == u"turn/completed"
                            && params.value(u"turn"_s)[u"id"_s].toString() == turnId)
                            return true;
                    }
                    return false;
                },
                120s);
        return done ? toolItem : QJsonObject();
    };

    // Only the site id is given, so the tab opens on the site's start page "/", whose title the
    // checks below expect.
    const QJsonObject opened = toolTurn(u"browser.open"_s, {{u"siteID"_s, browser.site().siteID}});
    QCOMPARE(opened.value(u"tool"_s).toString(), u"browser.open"_s);
    QCOMPARE(opened.value(u"status"_s).toString(), u"completed"_s);
    const QJsonObject page = opened.value(u"result"_s)[u"structuredContent"_s].toObject();
    const QString tab = page.value(u"tabID"_s).toString();
    QVERIFY2(tab.startsWith(u"tab:"_s), QJsonDocument(opened).toJson().constData());
    QCOMPARE(page.value(u"title"_s).toString(), u"Test Mağazası"_s);
    QCOMPARE(page.value(u"controlState"_s).toString(), u"agent"_s);
    // A tool call from the agent leaves the tab under agent control and marks a run as active.
    QVERIFY(browser.service().runActive());

    const QJsonObject inspected = toolTurn(u"browser.inspect"_s,
                                           {{u"tabID"_s, tab}, {u"maxChars"_s, 2000}});
    QCOMPARE(inspected.value(u"status"_s).toString(), u"completed"_s);
    const QJsonObject result = inspected.value(u"result"_s)[u"structuredContent"_s].toObject();
    const QString pageText = u"Yerel test sitesi: giriş, ürünler, form ve pencere sayfaları."_s;
    QVERIFY2(result.value(u"text"_s).toString().contains(pageText),
             QJsonDocument(inspected).toJson().constData());
    QCOMPARE(browser.service().activity(), u"Görünür sayfa incelendi."_s);

    // What the model was sent after the tool ran carries the page's text.
    bool reachedModel = false;
    // The page text is searched in the compact JSON bytes of every request, so it counts whether
    // it sits in a tool result or anywhere else in the request.
    for (const QJsonObject &request : m_backend->modelRequests()) {
        if (QJsonDocument(request).toJson(QJsonDocument::Compact).contains(pageText.toUtf8()))
            reachedModel = true;
    }
    QVERIFY(reachedModel);

    // An error code reaches the agent as the tool's error text.
    const QJsonObject refused = toolTurn(u"browser.click"_s,
                                         {{u"tabID"_s, tab}, {u"elementRef"_s, u"e:0:0"_s}});
    QVERIFY2(QJsonDocument(refused).toJson().contains("browser_stale_element"),
             QJsonDocument(refused).toJson().constData());

    // The runtime, and with it the bridge, is stopped before the tool server it talks to is
    // closed.
    test::await(runtime.stop(), 30s);
    test::await(server.close());
}

ORVANE_BROWSER_TEST_MAIN(TestBrowserRealAgent)
#include "tst_browserrealagent.moc"
