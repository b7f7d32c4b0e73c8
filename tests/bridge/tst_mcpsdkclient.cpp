// The bridge against the official MCP TypeScript SDK client (tools/npm), relaying to a running
// tool server over a real mirror file.

#include "bridgeclient.h"
#include "testsupport.h"

#include <core/json.h>
#include <core/orvanetools.h>
#include <fakes/memorysecurestore.h>
#include <mirror/mirrorstore.h>
#include <mirror/mirrortoolserver.h>
#include <mirror/toolserverstorebackend.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvane;
using namespace orvane::test;

// Builds an encrypted mirror store that holds one order record and serves it through a
// MirrorToolServer on a local socket. It then runs a node script that drives the bridge executable
// through the SDK client and prints one JSON object that records what the client saw. The test
// parses that object and checks five things: the server name and tools capability, the tool list
// against tools::kTools in order, a successful query whose structured and text content agree, a
// refusal carrying the read-only SELECT message, and the error code for an unknown tool. The
// server must finish starting before node is launched, because its socket path and token file are
// passed as arguments.
class TestMcpSdkClient final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sdkClientListsToolsAndQueriesTheMirror();
};

void TestMcpSdkClient::sdkClientListsToolsAndQueriesTheMirror()
{
    // findExecutable searches PATH and returns an empty string when node is not found.
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString sdk = sourcePath(QStringLiteral("tools/npm/node_modules/@modelcontextprotocol/sdk"));
    // The SDK's package.json marks it as installed; without node or that file the end-to-end run
    // cannot happen.
    if (node.isEmpty() || !QFileInfo::exists(sdk + QStringLiteral("/package.json")))
        ORVANE_MISSING_REAL_PART("needs node and the MCP SDK (scripts/setup installs them)");

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    MemorySecureStore keychain;
    SecureMirrorKeyVault vault(&keychain);
    std::unique_ptr<MirrorStore> store = await(
            MirrorStore::open(directory.path(), &vault, QStringLiteral("account-1"), 42));
    // The record's total is written as 1250.0, so the check on the text content can confirm that
    // the real number survives the whole relay.
    store->upsert(
            QStringLiteral("orders"),
            json::parseExact(
                    R"({"sourceID":31,"sourceVersion":"4","sourceUpdatedAt":"2026-03-01T10:00:00.000Z","syncedAt":"2026-03-01T10:00:01.000Z","isDeleted":false,"data":{"total":1250.0,"status":"paid"}})")
                    .toMap());
    StoreMirrorToolBackend backend(store.get());
    MirrorToolServer server(&backend, nullptr);
    await(server.start());

    QProcess client;
    // The arguments are passed positionally: the script, the SDK directory, the bridge executable,
    // the socket path, the token file and the SQL for the query call.
    client.start(node,
                 {sourcePath(QStringLiteral("tests/bridge/mcp_sdk_client.mjs")),
                  sdk,
                  BridgeClient::executablePath(),
                  server.socketPath(),
                  server.tokenFile(),
                  QStringLiteral("SELECT sourceID, json_extract(dataJson, '$.status') AS status, "
                                 "json_extract(dataJson, '$.total') AS total FROM orders WHERE "
                                 "sourceID = 31")});
    // Waits at most 60 seconds for node to exit. Stdout is read only after the exit, so the whole
    // JSON object is available.
    QVERIFY(waitUntil([&] { return client.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
    const QByteArray output = client.readAllStandardOutput();
    // On a non-zero exit, the client's stderr becomes the failure message.
    QVERIFY2(client.exitCode() == 0, client.readAllStandardError().constData());
    const QJsonObject seen = QJsonDocument::fromJson(output).object();
    // An empty object means stdout did not parse as a JSON object. The raw output is printed to
    // show why.
    QVERIFY2(!seen.isEmpty(), output.constData());

    QCOMPARE(seen.value(QLatin1String("serverInfo"))[QLatin1String("name")].toString(), QStringLiteral("orvane_mirror_mcp"));
    QVERIFY(seen.value(QLatin1String("capabilities")).toObject().contains(QLatin1String("tools")));

    const QJsonArray tools = seen.value(QLatin1String("tools")).toArray();
    // Both the count and the order of the tools must match kTools. The names are rebuilt from data
    // and size as UTF-8.
    QCOMPARE(tools.size(), qsizetype(tools::kTools.size()));
    for (qsizetype i = 0; i < tools.size(); ++i) {
        const auto &expected = tools::kTools[size_t(i)].name;
        QCOMPARE(tools.at(i)[QLatin1String("name")].toString(),
                 QString::fromUtf8(expected.data(), qsizetype(expected.size())));
    }

    const QJsonObject query = seen.value(QLatin1String("query")).toObject();
    // toBool(true) defaults to true, so the check fails if isError is absent; it passes only when
    // isError is present and false.
    QCOMPARE(query.value(QLatin1String("isError")).toBool(true), false);
    const QJsonObject structured = query.value(QLatin1String("structuredContent")).toObject();
    QCOMPARE(structured.value(QLatin1String("workspaceID")).toInteger(), 42);
    // The json_extract aliases in the SQL give the row its status and total keys.
    QCOMPARE(structured.value(QLatin1String("rows")).toArray(),
             (QJsonArray{QJsonObject{{QStringLiteral("sourceID"), 31},
                                     {QStringLiteral("status"), QStringLiteral("paid")},
                                     {QStringLiteral("total"), 1250.0}}}));
    const QString text = query.value(QLatin1String("content"))[0][QLatin1String("text")].toString();
    QCOMPARE(QJsonDocument::fromJson(text.toUtf8()).object(), structured);
    // The text the model reads keeps the real a real, all the way from the cloud's record.
    QVERIFY2(text.contains(QStringLiteral("\"total\":1250.0")), qPrintable(text));

    const QJsonObject refused = seen.value(QLatin1String("refused")).toObject();
    QCOMPARE(refused.value(QLatin1String("isError")).toBool(), true);
    QCOMPARE(refused.value(QLatin1String("content"))[0][QLatin1String("text")].toString(),
             QStringLiteral("Yalnızca tek bir salt okunur SELECT sorgusu kabul edilir."));

    // -32602 is JSON-RPC's invalid-params error code.
    QCOMPARE(seen.value(QLatin1String("unknownTool"))[QLatin1String("code")].toInt(), -32602);
    await(server.close());
}

ORVANE_TEST_MAIN(TestMcpSdkClient)
#include "tst_mcpsdkclient.moc"
