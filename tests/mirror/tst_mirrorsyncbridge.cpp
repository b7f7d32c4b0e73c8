// End to end: records the cloud sends reach the agent's query tool unchanged. devcloud serves
// them, the sync stores them, and the real tool bridge asks the real loopback tool server.
#include "mirrorsyncbed.h"

#include <mirror/mirrorsynctoolbackend.h>
#include <mirror/mirrortoolserver.h>

#include <bridgeclient.h>
#include <testsupport.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

class TestMirrorSyncBridge final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void queryToolReadsTheSyncedRowsWithTheirNumberForms();
};

// Product 7 is written with floats in the 3.0 and 1.0 form, and the checks look for those exact
// forms in the tool's answer, so any step between devcloud, the store and the tool server that
// turned them into 3 or 1 fails here.
void TestMirrorSyncBridge::queryToolReadsTheSyncedRowsWithTheirNumberForms()
{
    MirrorSyncBed bed;
    QVERIFY(bed.start());
    bed.seed(MirrorSyncBed::kWorkspace, 200);
    bed.upsertRow(MirrorSyncBed::kWorkspace,
                  u"products"_s,
                  7,
                  R"({"name":"Dolma kalem","category":"Yazı gereçleri","unitPrice":3.0,"stock":12,)"
                  R"("attributes":{"renk":"lacivert","desi":1.0,"barkod":null}})");
    auto service = bed.makeService();
    // The workspace is fully synced before the backend is built, so the tool reads a finished
    // store.
    await(service->selectWorkspace(MirrorSyncBed::kWorkspace));

    MirrorSyncToolBackend backend(service.get());
    MirrorToolServer server(&backend, nullptr);
    await(server.start());
    BridgeClient bridge;
    // The client is started with the arguments the server gives for reaching it.
    QVERIFY(bridge.start(server.bridgeArguments()));
    // The initialize request goes first, before any of the tool calls below.
    QVERIFY(bridge.request(
            u"initialize"_s,
            {{u"protocolVersion"_s, u"2025-06-18"_s},
             {u"capabilities"_s, QJsonObject()},
             {u"clientInfo"_s, QJsonObject{{u"name"_s, u"test"_s}, {u"version"_s, u"1"_s}}}}));

    const auto answer = bridge.callTool(
            u"query_orvane_data"_s,
            {{u"sql"_s,
              u"SELECT sourceID, name, unitPrice, stock, attributes, dataJson FROM products WHERE sourceID = 7"_s}});
    QVERIFY(answer);
    const QJsonObject result = answer->value(u"result"_s).toObject();
    QCOMPARE(result.value(u"isError"_s).toBool(true), false);
    const QString text = result.value(u"content"_s)[0][u"text"_s].toString();
    // The model reads 3.0 where the cloud wrote 3.0, in the declared column and in the JSON ones.
    QVERIFY2(text.contains(u"\"unitPrice\":3.0"_s), qPrintable(text));
    // attributes comes back as a JSON string inside the row, so its quotes are escaped and 1.0 is
    // looked for in that escaped form.
    QVERIFY2(text.contains(u"\\\"desi\\\":1.0"_s), qPrintable(text));
    // The trailing comma makes sure 12 is the whole value, not the start of 12.0 or 120.
    QVERIFY2(text.contains(u"\"stock\":12,"_s), qPrintable(text));
    const QJsonObject structured = result.value(u"structuredContent"_s).toObject();
    QCOMPARE(structured.value(u"workspaceID"_s).toInteger(), MirrorSyncBed::kWorkspace);
    QCOMPARE(structured.value(u"freshness"_s).toString(), u"synced"_s);
    QCOMPARE(structured.value(u"rows"_s).toArray().size(), 1);
    QCOMPARE(structured.value(u"rows"_s)[0][u"name"_s].toString(), u"Dolma kalem"_s);

    // Every product the cloud holds is there for the agent.
    const auto count = bridge.callTool(u"query_orvane_data"_s,
                                       {{u"sql"_s, u"SELECT count(*) AS n FROM products"_s}});
    QVERIFY(count);
    // count(*) over the mirror must equal the number of products devcloud's admin route lists for
    // access 11.
    QCOMPARE(count->value(u"result"_s)[u"structuredContent"_s][u"rows"_s][0][u"n"_s].toInt(),
             bed.admin("GET", u"mirror/rows?accessID=11"_s)
                     .value(u"tables"_s)
                     .toMap()
                     .value(u"products"_s)
                     .toArray()
                     .size());
    await(server.close());
}

ORVANE_TEST_MAIN(TestMirrorSyncBridge)
#include "tst_mirrorsyncbridge.moc"
