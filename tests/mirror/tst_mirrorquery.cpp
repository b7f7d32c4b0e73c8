#include "fakes/memorysecurestore.h"
#include "mirrorfixtures.h"
#include "testsupport.h"

#include <core/failure.h>
#include <mirror/mirrorstore.h>

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QString kEndless
        = u"SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
          "SELECT x FROM c)"_s;

// The failure message of a query ("" when it succeeds); sets `done` when it has ended.
QCoro::Task<QString> outcome(const MirrorStore *store, QString sql, bool *done)
{
    QString failure;
    try {
        co_await store->queryReadOnly(sql);
    } catch (const Failure &error) {
        failure = error.message();
    }
    *done = true;
    co_return failure;
}

// Rows 1..n of one column x, made by the query itself.
QString numbers(int n, const QString &select = u"x"_s)
{
    return u"SELECT "_s + select + u" FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "_s
            + QString::number(n) + u") SELECT x FROM c)"_s;
}

} // namespace

class TestMirrorQuery final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    MemorySecureStore m_keys;
    std::unique_ptr<MirrorStore> m_store;

private Q_SLOTS:
    void initTestCase()
    {
        m_store = openTestStore(&m_keys, m_dir.path());
        m_store->replaceSnapshotPage(
                u"orders"_s,
                QCborArray{
                        mirrorRecord(
                                1, u"1"_s, u"t1"_s, {{u"note"_s, u"çay"_s}, {u"total"_s, 1.5}}),
                        mirrorRecord(
                                2, u"1"_s, u"t2"_s, {{u"note"_s, u"kahve"_s}, {u"total"_s, 3}}),
                });
        // As the cloud writes it: reals that happen to be whole numbers.
        m_store->upsert(
                u"order_items"_s,
                exactObject(
                        R"({"sourceID":7,"sourceVersion":"1","sourceUpdatedAt":"t","syncedAt":"t",)"
                        R"("data":{"price":100.0,"big":1e16,"zero":-0.0,"count":100}})"));
        m_store->setMeta(u"freshness"_s, u"synced"_s);
        m_store->setMeta(u"lastSyncAt"_s, u"2024-05-01T10:00:00.000Z"_s);
    }

    void cleanupTestCase() { m_store.reset(); }

    void returnsColumnsRowsAndSyncState()
    {
        const MirrorQueryResult result = queryNow(
                *m_store,
                u"  select sourceID, json_extract(dataJson, '$.note') AS note, "
                u"json_extract(dataJson, '$.total') AS total, "
                "x'00ff10' AS raw, NULL AS empty FROM orders ORDER BY sourceID \n"_s);
        QCOMPARE(result.workspaceID, 42);
        QCOMPARE(result.freshness, u"synced"_s);
        QCOMPARE(result.lastSyncAt, u"2024-05-01T10:00:00.000Z"_s);
        QCOMPARE(result.schemaVersion, std::nullopt);
        QCOMPARE(result.columns, QStringList({u"sourceID"_s, u"note"_s, u"total"_s, u"raw"_s, u"empty"_s}));
        QCOMPARE(result.truncated, false);
        QCOMPARE(result.rows.size(), 2);
        QCOMPARE(result.rows.at(0), (QCborArray{1, u"çay"_s, 1.5, u"AP8Q"_s, nullptr}));

        // The text form keeps the member order of the result and of each row.
        const QByteArray text = result.toCompactJson();
        QVERIFY(text.startsWith("{\"workspaceID\":42,\"freshness\":\"synced\",\"lastSyncAt\":\"2024-05-01T10:00:00.000Z\","
                                "\"schemaVersion\":null,\"columns\":[\"sourceID\",\"note\",\"total\",\"raw\",\"empty\"],"
                                "\"rows\":[{\"sourceID\":1,\"note\":\"çay\",\"total\":1.5,\"raw\":\"AP8Q\",\"empty\":null},"));
        QVERIFY(text.endsWith("],\"truncated\":false}"));
        QVERIFY(QJsonDocument::fromJson(text).isObject());
    }

    void realsStayRealsInTheResult()
    {
        // Stored (the record's data text, read back by json_extract) and computed values alike.
        const MirrorQueryResult result = queryNow(
                *m_store,
                u"SELECT json_extract(dataJson, '$.price') AS price, json_extract(dataJson, "
                u"'$.big') AS big, "
                "json_extract(dataJson, '$.zero') AS zero, json_extract(dataJson, '$.count') AS "
                "count, "
                "3.0 AS literal, 1e16 AS literalBig, -0.0 AS literalZero, dataJson FROM order_items"_s);
        const QByteArray text = result.toCompactJson();
        const QByteArray expected
                = "\"rows\":[{\"price\":100.0,\"big\":10000000000000000.0,\"zero\":-0.0,\"count\":"
                  "100,"
                  "\"literal\":3.0,\"literalBig\":10000000000000000.0,\"literalZero\":-0.0,"
                  "\"dataJson\":\"{\\\"price\\\":100.0,\\\"big\\\":10000000000000000.0,"
                  "\\\"zero\\\":-0.0,\\\"count\\\":100}\"}]";
        QVERIFY2(text.contains(expected), text.constData());
    }

    void repeatedColumnNamesStayApart()
    {
        // Every column keeps its value under a name of its own (SQLite's numbering of a
        // subquery's repeated names), so the row objects never repeat a member.
        const MirrorQueryResult joined = queryNow(
                *m_store,
                u"SELECT o.sourceID, i.sourceID, 5 AS SOURCEID FROM orders o JOIN order_items i WHERE o.sourceID = 1"_s);
        QCOMPARE(joined.columns, QStringList({u"sourceID"_s, u"sourceID:1"_s, u"SOURCEID:2"_s}));
        const QByteArray expected = "\"rows\":[{\"sourceID\":1,\"sourceID:1\":7,\"SOURCEID:2\":5}]";
        QVERIFY2(joined.toCompactJson().contains(expected), joined.toCompactJson().constData());
        QCOMPARE(QJsonDocument::fromJson(joined.toCompactJson())[u"rows"_s][0].toObject().size(),
                 3);
    }

    void limitsRowsAndSize_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("truncated");
        QTest::newRow("250 short rows") << numbers(250) << 200 << true;
        QTest::newRow("exactly 200 rows") << numbers(200) << 200 << false;
        QTest::newRow("3 rows of 30 KiB") << numbers(3, u"x, printf('%.*c', 30000, 'a') AS pad"_s) << 2 << true;
        // 65,536 characters of row text are still fine; the count is in characters, not bytes.
        QTest::newRow("2 rows of 32 KiB of two-byte letters")
                << numbers(2, u"printf('%.*c', 32760, 'ş') AS p"_s) << 2 << false;
    }

    void limitsRowsAndSize()
    {
        QFETCH(QString, sql);
        QFETCH(int, rows);
        QFETCH(bool, truncated);
        const MirrorQueryResult result = queryNow(*m_store, sql);
        QCOMPARE(result.rows.size(), rows);
        QCOMPARE(result.truncated, truncated);
    }

    void limitsQueryLength()
    {
        const QString head = u"SELECT '"_s;
        const QString exact = head + QString(4000 - head.size() - 1, u'a') + u'\'';
        QCOMPARE(exact.size(), 4000);
        QCOMPARE(queryNow(*m_store, u"  \n"_s + exact + u"\t "_s).rows.size(), 1);
        const QString tooLong = head + QString(4000 - head.size(), u'a') + u'\'';
        QCOMPARE(failureOf([&] { queryNow(*m_store, tooLong); }), u"Sorgu boş veya çok uzun."_s);
        QCOMPARE(failureOf([&] { queryNow(*m_store, u" \n\t "_s); }),
                 u"Sorgu boş veya çok uzun."_s);
    }

    void schemaMismatchNamesTheKnownColumns_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("message");
        const QString orders = u"orders(sourceID, sourceVersion, sourceUpdatedAt, syncedAt, isDeleted, dataJson)"_s;
        QTest::newRow("unknown column of orders")
                << u"SELECT customerName FROM orders"_s
                << u"SQL şema uyuşmazlığı: no such column: customerName. Kullanılabilir kolonlar: "_s + orders + u'.';
        QTest::newRow("table named in upper case")
                << u"SELECT nope FROM ORDERS"_s
                << u"SQL şema uyuşmazlığı: no such column: nope. Kullanılabilir kolonlar: "_s + orders + u'.';
        QTest::newRow("two known tables")
                << u"SELECT o.nope FROM orders o JOIN order_items i ON i.sourceID = o.sourceID"_s
                << u"SQL şema uyuşmazlığı: no such column: o.nope. Kullanılabilir kolonlar: "_s + orders
                           + u"; order_items(sourceID, sourceVersion, sourceUpdatedAt, syncedAt, isDeleted, dataJson)."_s;
        QTest::newRow("the catalogue") << u"SELECT risk FROM capabilities"_s
                                       << u"SQL şema uyuşmazlığı: no such column: risk. Kullanılabilir kolonlar: capabilities("_s;
        QTest::newRow("a name inside a longer word is no match")
                << u"SELECT * FROM orders_archive"_s << u"SQL şema uyuşmazlığı: no such table: orders_archive."_s;
        QTest::newRow("no known table") << u"SELECT * FROM invoices"_s
                                        << u"SQL şema uyuşmazlığı: no such table: invoices."_s;
    }

    void schemaMismatchNamesTheKnownColumns()
    {
        QFETCH(QString, sql);
        QFETCH(QString, message);
        const QString actual = failureOf([&] { queryNow(*m_store, sql); });
        if (message.endsWith(u'('))
            QVERIFY2(actual.startsWith(message) && actual.endsWith(u"updatedAt)."_s), qPrintable(actual));
        else
            QCOMPARE(actual, message);
    }

    void endsQueriesThatRunTooLongWithoutHoldingTheEventLoop()
    {
        bool done = false;
        QCoro::Task<QString> query = outcome(m_store.get(), kEndless, &done);
        // The query works on its own thread: the event loop goes on meanwhile.
        bool doneWhenTheLoopRan = true;
        QMetaObject::invokeMethod(
                qApp, [&] { doneWhenTheLoopRan = done; }, Qt::QueuedConnection);
        QCOMPARE(await(std::move(query)), u"Sorgu zaman sınırını aştı."_s);
        QCOMPARE(doneWhenTheLoopRan, false);
        // The store is fine afterwards.
        QCOMPARE(queryNow(*m_store, u"SELECT count(*) FROM orders"_s)
                         .rows.first()
                         .first()
                         .toInteger(),
                 2);
    }

    void closingOrDestroyingTheStoreEndsRunningQueries_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("close") << false;
        QTest::newRow("destroy") << true;
    }

    void closingOrDestroyingTheStoreEndsRunningQueries()
    {
        QFETCH(bool, destroy);
        QTemporaryDir dir;
        auto store = openTestStore(&m_keys, dir.path());
        bool running = false;
        bool queued = false;
        QCoro::Task<QString> first = outcome(store.get(), kEndless, &running);
        QCoro::Task<QString> second = outcome(store.get(), u"SELECT 1"_s, &queued);
        spin(std::chrono::milliseconds(50));
        if (destroy)
            store.reset();
        else
            store->close();
        QCOMPARE(await(std::move(first)), u"database is closed"_s);
        QCOMPARE(await(std::move(second)), u"database is closed"_s);
        if (store)
            QCOMPARE(failureOf([&] { queryNow(*store, u"SELECT 1"_s); }), u"database is closed"_s);
    }
};

ORVANE_TEST_MAIN(TestMirrorQuery)
#include "tst_mirrorquery.moc"
