// The tool bridge as the agent runs it: a separate process on stdin/stdout, relaying tool calls
// to a loopback peer.

#include "bridgeclient.h"
#include "scriptedtoolserver.h"
#include "testsupport.h"

#include <core/orvanetools.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvane;
using namespace orvane::test;

namespace {

// The token holds '-', '_' and '=', and each relayed request must carry it back exactly.
const QString kToken = QStringLiteral("A-token_with=padding-and-44-characters-xxxx=");

QJsonObject parseObject(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Lets the expected rows be written without the token, which is checked on its own.
QJsonObject withoutToken(QJsonObject request)
{
    request.remove(QStringLiteral("token"));
    return request;
}

QString firstText(const QJsonObject &result)
{
    // Gives an empty string when there is no first content item or it has no text.
    return result.value(QLatin1String("content")).toArray().at(0).toObject().value(QLatin1String("text")).toString();
}

} // namespace

// Each test starts its own bridge process through BridgeClient and, where calls are made, its own
// ScriptedToolServer.
class TestMcpBridge final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handshakeAndToolList();
    void toolCallBecomesOneLoopbackRequest_data();
    void toolCallBecomesOneLoopbackRequest();
    void loopbackOutcomeBecomesToolResult_data();
    void loopbackOutcomeBecomesToolResult();
    void resultNumbersReachTheAgentAsWritten();
    void badMessagesGetJsonRpcErrorsAndTheBridgeCarriesOn_data();
    void badMessagesGetJsonRpcErrorsAndTheBridgeCarriesOn();
    void concurrentCallsAreAnsweredAsTheyFinish();
    void manyCallsInOneSessionAreEachAnsweredOnce();
    void cancelledCallIsDroppedWithoutAnswer();
    void endOfInputExitsOnceCallsInFlightAreAnswered();
    void refusesToStartWithoutPortAndToken();
};

void TestMcpBridge::handshakeAndToolList()
{
    BridgeClient bridge;
    // Port 1 is enough here because no tool call is made, so the bridge never connects to it.
    QVERIFY(bridge.start(1, kToken));

    const auto initialize = bridge.request(QStringLiteral("initialize"),
                                           {{QStringLiteral("protocolVersion"), QStringLiteral("2025-06-18")},
                                            {QStringLiteral("capabilities"), QJsonObject{}},
                                            {QStringLiteral("clientInfo"),
                                             QJsonObject{{QStringLiteral("name"), QStringLiteral("codex-mcp-client")},
                                                         {QStringLiteral("version"), QStringLiteral("0.177.3")}}}});
    QVERIFY(initialize);
    const QJsonObject result = initialize->value(QLatin1String("result")).toObject();
    QCOMPARE(result.value(QLatin1String("protocolVersion")).toString(), QStringLiteral("2025-06-18"));
    QVERIFY(result.value(QLatin1String("capabilities")).toObject().contains(QLatin1String("tools")));
    QCOMPARE(initialize->value(QLatin1String("jsonrpc")).toString(), QStringLiteral("2.0"));

    // A version the bridge does not know is answered with the newest one it speaks.
    const auto unknownVersion = bridge.request(QStringLiteral("initialize"),
                                               {{QStringLiteral("protocolVersion"), QStringLiteral("1999-01-01")}});
    QVERIFY(unknownVersion);
    QCOMPARE(unknownVersion->value(QLatin1String("result")).toObject().value(QLatin1String("protocolVersion")).toString(),
             QStringLiteral("2025-11-25"));

    // A notification, so nothing is waited for; the next request shows the bridge is still
    // reading.
    bridge.send({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                 {QStringLiteral("method"), QStringLiteral("notifications/initialized")}});
    const auto ping = bridge.request(QStringLiteral("ping"));
    QVERIFY(ping);
    QCOMPARE(ping->value(QLatin1String("result")).toObject(), QJsonObject{});

    const auto list = bridge.request(QStringLiteral("tools/list"),
                                     {{QStringLiteral("_meta"), QJsonObject{{QStringLiteral("progressToken"), 0}}}});
    QVERIFY(list);
    const QJsonArray tools = list->value(QLatin1String("result")).toObject().value(QLatin1String("tools")).toArray();
    QCOMPARE(tools.size(), qsizetype(tools::kTools.size()));
    // Tools come back in the same order as kTools and are compared by index.
    for (qsizetype i = 0; i < tools.size(); ++i) {
        const QJsonObject tool = tools.at(i).toObject();
        const QString name = tool.value(QLatin1String("name")).toString();
        QCOMPARE(name, QString::fromUtf8(tools::kTools[size_t(i)].name.data(),
                                         qsizetype(tools::kTools[size_t(i)].name.size())));
        QVERIFY2(tool.value(QLatin1String("description")).toString().size() > 20, qPrintable(name));
        const QJsonObject schema = tool.value(QLatin1String("inputSchema")).toObject();
        QCOMPARE(schema.value(QLatin1String("type")).toString(), QStringLiteral("object"));
        const QJsonObject properties = schema.value(QLatin1String("properties")).toObject();
        // Every required argument must also be declared as a property.
        for (const QJsonValue &required : schema.value(QLatin1String("required")).toArray())
            QVERIFY2(properties.contains(required.toString()), qPrintable(name + u' ' + required.toString()));
        // Every browser tool except browser.open must take a tabID.
        if (tools::kTools[size_t(i)].browser && name != u"browser.open")
            QVERIFY2(properties.contains(QLatin1String("tabID")), qPrintable(name));
    }
}

void TestMcpBridge::toolCallBecomesOneLoopbackRequest_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QJsonObject>("expected");

    // For non-browser tools the bridge adds an operation field and copies the tool's arguments to
    // the top level of the request.
    QTest::newRow("query") << QStringLiteral("query_orvane_data") << parseObject(R"({"sql":"SELECT 1"})")
                           << parseObject(R"({"operation":"query","sql":"SELECT 1"})");
    // A non-text sql is passed on unchanged, so the tool server, not the bridge, rejects it.
    QTest::newRow("query keeps a non-text sql for the server to judge")
            << QStringLiteral("query_orvane_data") << parseObject(R"({"sql":5})")
            << parseObject(R"({"operation":"query","sql":5})");
    // For the query tool only sql is copied: the token, operation and capabilityID sent as
    // arguments do not reach the request.
    QTest::newRow("arguments cannot replace token or operation")
            << QStringLiteral("query_orvane_data")
            << parseObject(R"({"sql":"SELECT 1","token":"stolen","operation":"execute","capabilityID":"x"})")
            << parseObject(R"({"operation":"query","sql":"SELECT 1"})");
    QTest::newRow("capabilities") << QStringLiteral("list_orvane_capabilities") << QJsonObject{}
                                  << parseObject(R"({"operation":"capabilities"})");
    QTest::newRow("memories") << QStringLiteral("list_orvane_memories") << QJsonObject{}
                              << parseObject(R"({"operation":"memories"})");
    QTest::newRow("policy") << QStringLiteral("get_orvane_workspace_policy") << QJsonObject{}
                            << parseObject(R"({"operation":"workspace_policy"})");
    QTest::newRow("automations") << QStringLiteral("list_orvane_social_automations") << QJsonObject{}
                                 << parseObject(R"({"operation":"automations"})");
    // All three execute arguments pass through, including nested input and non-ASCII text.
    QTest::newRow("execute")
            << QStringLiteral("execute_orvane_action")
            << parseObject(R"({"capabilityID":"social.comment.reply","input":{"commentID":5,"text":"Teşekkürler!"},"responseClass":"thanks"})")
            << parseObject(R"({"operation":"execute","capabilityID":"social.comment.reply","input":{"commentID":5,"text":"Teşekkürler!"},"responseClass":"thanks"})");
    // Browser tools nest the whole arguments object, with unknown keys too, under arguments next
    // to the tool name.
    QTest::newRow("browser tool carries its name and all arguments")
            << QStringLiteral("browser.click") << parseObject(R"({"tabID":"tab-1","elementRef":"e:3:0","extra":true})")
            << parseObject(R"({"operation":"browser","tool":"browser.click","arguments":{"tabID":"tab-1","elementRef":"e:3:0","extra":true}})");
    QTest::newRow("browser tool without arguments")
            << QStringLiteral("browser.current_url") << QJsonObject{}
            << parseObject(R"({"operation":"browser","tool":"browser.current_url","arguments":{}})");
}

void TestMcpBridge::toolCallBecomesOneLoopbackRequest()
{
    QFETCH(QString, tool);
    QFETCH(QJsonObject, arguments);
    QFETCH(QJsonObject, expected);

    // Uses the default echo responder, so the result holds the request the server saw.
    ScriptedToolServer server;
    BridgeClient bridge;
    QVERIFY(bridge.start(server.port(), kToken));

    const auto response = bridge.callTool(tool, arguments);
    QVERIFY(response);
    // Each call opens exactly one loopback request.
    QCOMPARE(server.requests().size(), 1);
    const QJsonObject request = server.requests().first();
    // The bridge adds the token it was started with.
    QCOMPARE(request.value(QLatin1String("token")).toString(), kToken);
    QCOMPARE(withoutToken(request), expected);

    // The echo server's result comes back as text and as structured content.
    const QJsonObject result = response->value(QLatin1String("result")).toObject();
    // toBool(true) makes a missing isError read as true, so the field must be present and false to
    // pass.
    QCOMPARE(result.value(QLatin1String("isError")).toBool(true), false);
    const QJsonObject echoed{{QStringLiteral("echo"), request}};
    // The text content is the serialized result and the structured content is the same object;
    // both must equal the echo.
    QCOMPARE(QJsonDocument::fromJson(firstText(result).toUtf8()).object(), echoed);
    QCOMPARE(result.value(QLatin1String("structuredContent")).toObject(), echoed);
}

void TestMcpBridge::loopbackOutcomeBecomesToolResult_data()
{
    // "reply" writes replyLine, "close" hangs up without a line, and "refused" points the bridge
    // at a port with no listener.
    QTest::addColumn<QString>("peer"); // "reply", "close", "refused"
    QTest::addColumn<QByteArray>("replyLine");
    QTest::addColumn<bool>("isError");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonObject>("structured");

    QTest::newRow("object result")
            << QStringLiteral("reply") << QByteArray(R"({"ok":true,"result":{"columns":["n"],"rows":[{"n":1}]}})")
            << false << QStringLiteral(R"({"columns":["n"],"rows":[{"n":1}]})")
            << parseObject(R"({"columns":["n"],"rows":[{"n":1}]})");
    // An array result keeps its text as written, while structured content wraps it under items so
    // that it is an object.
    QTest::newRow("list result is wrapped for structured content")
            << QStringLiteral("reply") << QByteArray(R"({"ok":true,"result":[{"capabilityID":"a"}]})") << false
            << QStringLiteral(R"([{"capabilityID":"a"}])") << parseObject(R"({"items":[{"capabilityID":"a"}]})");
    // A server failure becomes isError with the server's message as text and no structured
    // content.
    QTest::newRow("server failure message")
            << QStringLiteral("reply") << QByteArray(R"({"ok":false,"error":"Geçersiz yerel araç işlemi."})") << true
            << QStringLiteral("Geçersiz yerel araç işlemi.") << QJsonObject{};
    // A line that is not JSON becomes the bridge's own error text.
    QTest::newRow("unreadable reply") << QStringLiteral("reply") << QByteArray("<html>") << true
                                      << QStringLiteral("Yerel Orvane araç sunucusunun yanıtı okunamadı.")
                                      << QJsonObject{};
    QTest::newRow("closed without a line")
            << QStringLiteral("close") << QByteArray() << true
            << QStringLiteral("Yerel Orvane araç sunucusu yanıt vermeden bağlantıyı kapattı.") << QJsonObject{};
    QTest::newRow("connection refused") << QStringLiteral("refused") << QByteArray() << true
                                        << QStringLiteral("Yerel Orvane araç sunucusuna bağlanılamadı.")
                                        << QJsonObject{};
}

void TestMcpBridge::loopbackOutcomeBecomesToolResult()
{
    QFETCH(QString, peer);
    QFETCH(QByteArray, replyLine);
    QFETCH(bool, isError);
    QFETCH(QString, text);
    QFETCH(QJsonObject, structured);

    ScriptedToolServer server;
    // peer and replyLine are captured by value, so the responder holds its own copies.
    server.setResponder([peer, replyLine](QTcpSocket *socket, const QJsonObject &) {
        if (peer == u"close")
            socket->disconnectFromHost();
        else
            ScriptedToolServer::reply(socket, replyLine);
    });
    quint16 port = server.port();
    // closed listens just long enough to reserve a free port. It goes out of scope at the end of
    // this block, so nothing listens on that port when the bridge connects.
    if (peer == u"refused") {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress(QHostAddress::LocalHost), 0));
        port = closed.serverPort();
    }

    BridgeClient bridge;
    QVERIFY(bridge.start(port, kToken));
    const auto response = bridge.callTool(QStringLiteral("list_orvane_capabilities"), {});
    QVERIFY(response);
    const QJsonObject result = response->value(QLatin1String("result")).toObject();
    QCOMPARE(result.value(QLatin1String("isError")).toBool(), isError);
    QCOMPARE(firstText(result), text);
    QCOMPARE(result.value(QLatin1String("structuredContent")).toObject(), structured);

    // A failed call leaves the bridge working.
    QVERIFY(bridge.request(QStringLiteral("ping")));
    QCOMPARE(bridge.process().state(), QProcess::Running);
}

void TestMcpBridge::resultNumbersReachTheAgentAsWritten()
{
    // Reals that are whole numbers (and a negative zero, and integers beyond 2^53) must not be
    // rewritten on the way: the agent reads 100.0 where the mirror holds a REAL.
    const QByteArray result
            = R"({"rows":[{"price":100.0,"big":1e16,"zero":-0.0,"id":9007199254740993}]})";
    ScriptedToolServer server;
    server.setResponder([&](QTcpSocket *socket, const QJsonObject &) {
        // The reply is spliced from raw bytes, so the peer never parses or rewrites the numbers
        // itself.
        ScriptedToolServer::reply(socket,
                                  QByteArrayLiteral("{\"ok\":true,\"result\":") + result + '}');
    });
    BridgeClient bridge;
    QVERIFY(bridge.start(server.port(), kToken));
    const auto response = bridge.callTool(QStringLiteral("query_orvane_data"),
                                          {{QStringLiteral("sql"), QStringLiteral("SELECT 1")}});
    QVERIFY(response);
    // The text content must match the result byte for byte.
    QCOMPARE(firstText(response->value(QLatin1String("result")).toObject()),
             QString::fromUtf8(result));
    // The raw output line is checked, because parsing it into a QJsonObject here would erase the
    // very forms under test.
    const QByteArray line = bridge.receivedLines().last();
    QVERIFY2(line.contains(QByteArray("\"structuredContent\":" + result)), line.constData());
}

void TestMcpBridge::badMessagesGetJsonRpcErrorsAndTheBridgeCarriesOn_data()
{
    QTest::addColumn<QByteArray>("line");
    // Codes are JSON-RPC errors: -32700 parse error, -32600 invalid request, -32601 method not
    // found, -32602 invalid params.
    QTest::addColumn<int>("code"); // 0: no answer at all
    QTest::addColumn<QJsonValue>("id");

    // Truncated JSON has no readable id, so the error carries a null id.
    QTest::newRow("not JSON") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,") << -32700 << QJsonValue(QJsonValue::Null);
    QTest::newRow("a list") << QByteArray("[1,2]") << -32600 << QJsonValue(QJsonValue::Null);
    QTest::newRow("a string") << QByteArray("\"ping\"") << -32600 << QJsonValue(QJsonValue::Null);
    // The id is readable even though the method is not text, so the error echoes id 7.
    QTest::newRow("method not text") << QByteArray(R"({"jsonrpc":"2.0","id":7,"method":5})") << -32600 << QJsonValue(7);
    // An object is not a valid id, so the error answers with null.
    QTest::newRow("id an object") << QByteArray(R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})") << -32600
                                  << QJsonValue(QJsonValue::Null);
    QTest::newRow("unknown method") << QByteArray(R"({"jsonrpc":"2.0","id":"r-8","method":"resources/list"})")
                                    << -32601 << QJsonValue(QStringLiteral("r-8"));
    QTest::newRow("unknown tool")
            << QByteArray(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"drop_orvane_data"}})")
            << -32602 << QJsonValue(9);
    QTest::newRow("tool without name") << QByteArray(R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{}})")
                                       << -32602 << QJsonValue(10);
    QTest::newRow("arguments not an object")
            << QByteArray(R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"query_orvane_data","arguments":["SELECT 1"]}})")
            << -32602 << QJsonValue(11);
    QTest::newRow("params not an object") << QByteArray(R"({"jsonrpc":"2.0","id":12,"method":"tools/call","params":[1]})")
                                          << -32602 << QJsonValue(12);
    // Notifications, known or not, and stray responses get no answer at all.
    QTest::newRow("notification") << QByteArray(R"({"jsonrpc":"2.0","method":"notifications/initialized"})") << 0
                                  << QJsonValue();
    QTest::newRow("unknown notification") << QByteArray(R"({"jsonrpc":"2.0","method":"notifications/whatever","params":{}})")
                                          << 0 << QJsonValue();
    QTest::newRow("a response to nothing") << QByteArray(R"({"jsonrpc":"2.0","id":13,"result":{}})") << 0 << QJsonValue();
}

void TestMcpBridge::badMessagesGetJsonRpcErrorsAndTheBridgeCarriesOn()
{
    QFETCH(QByteArray, line);
    QFETCH(int, code);
    QFETCH(QJsonValue, id);

    ScriptedToolServer server;
    BridgeClient bridge;
    QVERIFY(bridge.start(server.port(), kToken));
    // The ping after the bad line proves the bridge read it and kept going; its answer comes after
    // any error reply.
    bridge.sendLine(line);
    const auto ping = bridge.request(QStringLiteral("ping"));
    QVERIFY2(ping, bridge.standardError().constData());

    const QList<QJsonObject> &received = bridge.received();
    // With code 0 only the ping answer arrives; otherwise the error comes first and the ping
    // answer second.
    QCOMPARE(received.size(), code == 0 ? 1 : 2);
    if (code != 0) {
        const QJsonObject error = received.first();
        QCOMPARE(error.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(), code);
        QVERIFY(!error.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString().isEmpty());
        QCOMPARE(error.value(QLatin1String("id")), id);
    }
    // None of these messages may reach the tool server.
    QVERIFY(server.requests().isEmpty());
}

void TestMcpBridge::concurrentCallsAreAnsweredAsTheyFinish()
{
    ScriptedToolServer server;
    QList<QPointer<QTcpSocket>> held;
    QList<QJsonObject> heldRequests;
    // Holds every connection without answering, keeping socket and request at the same index.
    server.setResponder([&](QTcpSocket *socket, const QJsonObject &request) {
        held.append(socket);
        heldRequests.append(request);
    });
    BridgeClient bridge;
    QVERIFY(bridge.start(server.port(), kToken));

    const auto call = [&](qint64 id, const QString &sql) {
        bridge.send({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                     {QStringLiteral("id"), id},
                     {QStringLiteral("method"), QStringLiteral("tools/call")},
                     {QStringLiteral("params"),
                      QJsonObject{{QStringLiteral("name"), QStringLiteral("query_orvane_data")},
                                  {QStringLiteral("arguments"), QJsonObject{{QStringLiteral("sql"), sql}}}}}});
    };
    // The slow call is sent first, so an answer in sending order would fail the checks below.
    call(1, QStringLiteral("SELECT 'slow'"));
    call(2, QStringLiteral("SELECT 'fast'"));
    // Both calls are in flight on separate connections before either is answered.
    QVERIFY(waitUntil([&] { return held.size() == 2; }));

    const auto answer = [&](const QString &sql, const QByteArray &result) {
        // The request is found by its sql, since the two connections may arrive in either order.
        for (qsizetype i = 0; i < held.size(); ++i) {
            if (heldRequests.at(i).value(QLatin1String("sql")).toString() == sql)
                ScriptedToolServer::reply(held.at(i), QByteArrayLiteral("{\"ok\":true,\"result\":") + result + '}');
        }
    };
    answer(QStringLiteral("SELECT 'fast'"), QByteArrayLiteral("{\"v\":\"fast\"}"));
    const auto second = bridge.waitForResponse(2);
    QVERIFY(second);
    QCOMPARE(firstText(second->value(QLatin1String("result")).toObject()), QStringLiteral("{\"v\":\"fast\"}"));
    // Only the answer to id 2 has come; id 1 is still waiting on its held socket.
    QCOMPARE(bridge.received().size(), 1); // the slow call is still open

    answer(QStringLiteral("SELECT 'slow'"), QByteArrayLiteral("{\"v\":\"slow\"}"));
    const auto first = bridge.waitForResponse(1);
    QVERIFY(first);
    QCOMPARE(firstText(first->value(QLatin1String("result")).toObject()), QStringLiteral("{\"v\":\"slow\"}"));
}

void TestMcpBridge::manyCallsInOneSessionAreEachAnsweredOnce()
{
    ScriptedToolServer server;
    BridgeClient bridge;
    QVERIFY(bridge.start(server.port(), kToken));

    // 300 calls with text ids in one session, all sent before any answer is read.
    constexpr int kCalls = 300;
    for (int i = 1; i <= kCalls; ++i) {
        bridge.send({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                     {QStringLiteral("id"), QStringLiteral("call-%1").arg(i)},
                     {QStringLiteral("method"), QStringLiteral("tools/call")},
                     {QStringLiteral("params"),
                      QJsonObject{{QStringLiteral("name"), QStringLiteral("query_orvane_data")},
                                  {QStringLiteral("arguments"),
                                   QJsonObject{{QStringLiteral("sql"), QStringLiteral("SELECT %1").arg(i)}}}}}});
    }
    // After reaching the count, a short pause lets any extra or duplicate answer arrive before the
    // exact check.
    QVERIFY(waitUntil([&] { return bridge.received().size() >= kCalls; }));
    spin(std::chrono::milliseconds(100));
    QCOMPARE(bridge.received().size(), kCalls);

    QSet<QString> seen;
    for (const QJsonObject &message : bridge.received()) {
        const QString id = message.value(QLatin1String("id")).toString();
        QVERIFY2(!seen.contains(id), qPrintable(id));
        seen.insert(id);
        // Each answer belongs to its own call.
        const QJsonObject echo = QJsonDocument::fromJson(firstText(message.value(QLatin1String("result")).toObject()).toUtf8())
                                         .object()
                                         .value(QLatin1String("echo"))
                                         .toObject();
        // For "SELECT 42", mid(7) drops the 7-character "SELECT " and gives "42", so the echo must
        // belong to id "call-42".
        QCOMPARE(QStringLiteral("call-") + echo.value(QLatin1String("sql")).toString().mid(7), id);
    }
}

void TestMcpBridge::cancelledCallIsDroppedWithoutAnswer()
{
    ScriptedToolServer server;
    // Never replying keeps the loopback connection open, so the call stays in flight.
    server.setResponder([](QTcpSocket *, const QJsonObject &) {}); // never answers
    BridgeClient bridge;
    QVERIFY(bridge.start(server.port(), kToken));

    bridge.send(parseObject(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"browser.wait","arguments":{"tabID":"t","milliseconds":10000}}})"));
    QVERIFY(waitUntil([&] { return server.openConnections() == 1; }));
    bridge.send(parseObject(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5,"reason":"timeout"}})"));
    // Cancelling request 5 must make the bridge close its connection to the tool server.
    QVERIFY(waitUntil([&] { return server.openConnections() == 0; }));

    QVERIFY(bridge.request(QStringLiteral("ping")));
    // Only the ping is answered; the cancelled call gets no response at all.
    QCOMPARE(bridge.received().size(), 1);
}

void TestMcpBridge::endOfInputExitsOnceCallsInFlightAreAnswered()
{
    {
        // With no call in flight, closing stdin ends the bridge at once with exit code 0; port 1
        // is never used.
        BridgeClient idle;
        QVERIFY(idle.start(1, kToken));
        idle.closeInput();
        QVERIFY(idle.waitForExit());
        QCOMPARE(idle.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(idle.process().exitCode(), 0);
    }

    ScriptedToolServer server;
    QPointer<QTcpSocket> held;
    server.setResponder([&](QTcpSocket *socket, const QJsonObject &) { held = socket; });
    BridgeClient bridge;
    QVERIFY(bridge.start(server.port(), kToken));
    bridge.send(parseObject(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_orvane_capabilities"}})"));
    QVERIFY(waitUntil([&] { return !held.isNull(); }));
    bridge.closeInput();
    // The bridge must keep running after end of input while a call is still held.
    spin(std::chrono::milliseconds(200));
    QCOMPARE(bridge.process().state(), QProcess::Running);

    // Once the held call is answered, the answer is written and only then does the bridge exit
    // with 0.
    ScriptedToolServer::reply(held, QByteArrayLiteral(R"({"ok":true,"result":[]})"));
    QVERIFY(bridge.waitForResponse(1));
    QVERIFY(bridge.waitForExit());
    QCOMPARE(bridge.process().exitCode(), 0);
}

void TestMcpBridge::refusesToStartWithoutPortAndToken()
{
    QTemporaryDir directory;
    const QString tokenFile = directory.filePath(QStringLiteral("token"));
    {
        QFile file(tokenFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A real token file, so the cases differ only in their arguments.
        file.write(kToken.toUtf8());
    }
    const QString missingFile = directory.filePath(QStringLiteral("missing"));
    const QString socket = directory.filePath(QStringLiteral("tools.sock"));
    struct Case
    {
        QStringList arguments;
        const char *says;
    };
    // Rejected in turn: no arguments, port alone, token file alone, a token on the command line, a
    // port above 65535, --token-file without a value, and port and socket together. The last case
    // has valid flags but a token file that does not exist.
    const QList<Case> cases{
            {{}, "usage"},
            {{QStringLiteral("--port"), QStringLiteral("4000")}, "usage"},
            {{QStringLiteral("--token-file"), tokenFile}, "usage"},
            // The token itself is no longer taken on the command line.
            {{QStringLiteral("--port"), QStringLiteral("4000"), QStringLiteral("--token"), kToken}, "usage"},
            {{QStringLiteral("--port"), QStringLiteral("70000"), QStringLiteral("--token-file"), tokenFile}, "usage"},
            {{QStringLiteral("--port"), QStringLiteral("4000"), QStringLiteral("--token-file")}, "usage"},
            {{QStringLiteral("--port"), QStringLiteral("4000"), QStringLiteral("--socket"), socket,
              QStringLiteral("--token-file"), tokenFile},
             "usage"},
            {{QStringLiteral("--socket"), socket, QStringLiteral("--token-file"), missingFile},
             "cannot read the token file"},
    };
    for (const Case &c : cases) {
        QProcess process;
        process.start(BridgeClient::executablePath(), c.arguments);
        QVERIFY(process.waitForFinished(5000));
        // Every case must exit with code 2 and name its reason on stderr.
        QCOMPARE(process.exitCode(), 2);
        QVERIFY2(process.readAllStandardError().contains(c.says), qPrintable(c.arguments.join(u' ')));
    }
}

ORVANE_TEST_MAIN(TestMcpBridge)
#include "tst_mcpbridge.moc"
