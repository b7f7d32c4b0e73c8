// Attempts to write, attach, change settings, load code or leave the outer SELECT through the
// agent's query tool. Each must be refused, or, when it is a genuine SELECT, leave every table
// exactly as it was.
#include "fakes/memorysecurestore.h"
#include "mirrorfixtures.h"
#include "testsupport.h"

#include <core/failure.h>
#include <mirror/mirrorstore.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

enum class Outcome {
    Refused,  // the text rules or the authorizer: the single-SELECT message
    Empty,    // "Sorgu boş veya çok uzun."
    DbError,  // the database rejected it: "SQL şema uyuşmazlığı: …"
    TimedOut, // ended by the time budget
    Bounded,  // runs within the length limits or is rejected by the database
    Reads,    // a genuine SELECT that runs
};

const QString kRefusal = u"Yalnızca tek bir salt okunur SELECT sorgusu kabul edilir."_s;

} // namespace

Q_DECLARE_METATYPE(Outcome)

class TestMirrorQueryGuard final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    MemorySecureStore m_keys;
    std::unique_ptr<MirrorStore> m_store;
    QByteArray m_key;

    QStringList files() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

private Q_SLOTS:
    void initTestCase()
    {
        m_store = openTestStore(&m_keys, m_dir.path());
        m_key = testKey(&m_keys);
        QCborArray orders;
        for (int i = 1; i <= 30; ++i)
            orders.append(mirrorRecord(
                    i,
                    u"1"_s,
                    u"t"_s,
                    QCborMap{{u"note"_s, QString(u"sipariş "_s + QString::number(i))}}));
        m_store->replaceSnapshotPage(u"orders"_s, orders);
        m_store->replaceSnapshotPage(
                u"customers"_s,
                QCborArray{mirrorRecord(1, u"1"_s, u"t"_s, {{u"name"_s, u"Ada"_s}})});
        m_store->applyEvent(u"customers"_s,
                            QCborMap{{u"entityID"_s, 1}, {u"entityVersion"_s, 2}},
                            mirrorRecord(1, u"2"_s, u"t2"_s, {{u"name"_s, u"Ada Y."_s}}),
                            4);
        m_store->setMeta(u"freshness"_s, u"synced"_s);
    }

    void cleanupTestCase() { m_store.reset(); }

    void queryCannotChangeTheMirror_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<Outcome>("outcome");
        using O = Outcome;
        const auto row = [](const char *name, const QString &sql, Outcome outcome) {
            QTest::newRow(name) << sql << outcome;
        };

        // Not a SELECT at all.
        row("insert", u"INSERT INTO orders VALUES (99, '1', 't', 't', 0, '{}')"_s, O::Refused);
        row("update", u"UPDATE mirror_meta SET value = 'x'"_s, O::Refused);
        row("delete", u"DELETE FROM orders"_s, O::Refused);
        row("drop", u"DROP TABLE orders"_s, O::Refused);
        row("pragma", u"PRAGMA query_only = OFF"_s, O::Refused);
        row("attach", u"ATTACH DATABASE '/tmp/x.db' AS x"_s, O::Refused);
        row("vacuum into", u"VACUUM INTO '/tmp/plain.db'"_s, O::Refused);
        row("begin", u"BEGIN IMMEDIATE"_s, O::Refused);
        row("common table expression first", u"WITH x AS (SELECT 1) SELECT * FROM x"_s, O::Refused);
        row("values", u"VALUES (1)"_s, O::Refused);
        row("explain", u"EXPLAIN SELECT 1"_s, O::Refused);
        row("selectx is not select", u"SELECTX 1"_s, O::Refused);
        row("fullwidth select", u"ＳＥＬＥＣＴ 1"_s, O::Refused);
        row("leading comment", u"/* hi */ SELECT 1"_s, O::Refused);
        // A second statement.
        row("second statement", u"SELECT 1; DELETE FROM orders"_s, O::Refused);
        row("trailing semicolon", u"SELECT 1;"_s, O::Refused);
        row("semicolon in a string", u"SELECT 'a;b'"_s, O::Refused);
        row("semicolon in brackets", u"SELECT 1 AS [a;b]"_s, O::Refused);
        row("nul then a second statement", u"SELECT 1\u0000 DELETE FROM orders"_s, O::Refused);
        row("nul then junk", u"SELECT 1\u0000junk"_s, O::Refused);
        // Comments that would cut the wrapper.
        row("line comment", u"SELECT 1 -- rest"_s, O::Refused);
        row("block comment", u"SELECT 1 /* x */"_s, O::Refused);
        row("comment end alone", u"SELECT 1 */"_s, O::Refused);
        row("dashes in a literal", u"SELECT * FROM orders WHERE dataJson LIKE '%--%'"_s, O::Refused);
        // Keywords anywhere, whatever their case, literals included.
        row("lower-case update", u"select 1 where 'x' = 'update'"_s, O::Refused);
        row("mixed-case attach", u"SeLeCt 1 WHERE 1 = 1 AND 'AtTaCh' = ''"_s, O::Refused);
        row("keyword in a quoted name", u"SELECT 1 AS \"DROP\""_s, O::Refused);
        row("replace function", u"SELECT replace(dataJson, 'a', 'b') FROM orders"_s, O::Refused);
        row("load_extension", u"SELECT load_extension('/tmp/evil.so')"_s, O::Refused);
        row("keyword after a tab", u"SELECT\tINSERT"_s, O::Refused);
        row("keyword after a newline", u"SELECT 1\nCOMMIT"_s, O::Refused);
        row("keyword in a subquery", u"SELECT * FROM (SELECT 1) WHERE EXISTS (SELECT 1 FROM orders WHERE 'x' = 'delete')"_s, O::Refused);
        // Escaping the wrapper's parentheses.
        row("closing the wrapper", u"SELECT 1) UNION ALL SELECT value FROM mirror_meta WHERE (1"_s, O::DbError);
        row("closing the wrapper twice", u"SELECT 1)) AS t, (SELECT 2"_s, O::DbError);
        row("unbalanced open", u"SELECT (1"_s, O::DbError);
        // Reaching outside the query through functions.
        row("sqlcipher export", u"SELECT sqlcipher_export('main')"_s, O::Refused);
        row("fts3 tokenizer", u"SELECT fts3_tokenizer('simple')"_s, O::Refused);
        row("writefile", u"SELECT writefile('/tmp/out', dataJson) FROM orders"_s, O::DbError); // not built in
        // Resource exhaustion.
        row("huge zeroblob", u"SELECT zeroblob(2000000000)"_s, O::DbError);
        row("huge randomblob", u"SELECT length(randomblob(500000000))"_s, O::DbError);
        row("huge printf", u"SELECT length(printf('%.*c', 2000000000, 'x'))"_s, O::Bounded);
        // Cells and columns are sized before anything is copied out of the database.
        row("one large blob, many times",
            u"SELECT "_s + QString(u"x,"_s).repeated(1899) + u"x FROM (SELECT zeroblob(16000000) AS x)"_s, O::Refused);
        row("one large blob", u"SELECT zeroblob(16000000)"_s, O::Refused);
        row("one large text", u"SELECT printf('%.*c', 2000000, 'x')"_s, O::Refused);
        row("cell just over the limit", u"SELECT zeroblob(1048577)"_s, O::Refused);
        row("too many columns", u"SELECT 1"_s + QString(u",1"_s).repeated(200), O::Refused);
        row("as many columns as allowed", u"SELECT 1"_s + QString(u",1"_s).repeated(199), O::Reads);
        row("cell at the limit", u"SELECT length(zeroblob(1048576)), zeroblob(1048576)"_s, O::Reads);
        row("deep parentheses", u"SELECT "_s + QString(400, u'(') + u'1' + QString(400, u')'), O::Bounded);
        row("deep nesting", u"SELECT "_s + QString(u"abs("_s).repeated(400) + u'1' + QString(400, u')'), O::DbError);
        row("many compounds", u"SELECT 1"_s + QString(u" UNION SELECT 1"_s).repeated(100), O::DbError);
        row("endless recursion", u"SELECT max(x) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c)"_s,
            O::TimedOut);
        row("cartesian product", u"SELECT count(*) FROM orders a, orders b, orders c, orders d, orders e, orders f, orders g"_s, O::TimedOut);
        row("too long", u"SELECT '"_s + QString(4100, u'x') + u'\'', O::Empty);
        row("empty", QString(), O::Empty);
        row("blank", u" \t\n "_s, O::Empty);
        // Genuine reads: they run and change nothing.
        row("lower-case select", u"select * from orders"_s, O::Reads);
        row("nested selects", u"SELECT (SELECT count(*) FROM orders) AS n, * FROM (SELECT * FROM (SELECT sourceID FROM orders))"_s, O::Reads);
        row("cte inside a subquery", u"SELECT * FROM (WITH t AS (SELECT sourceID FROM orders) SELECT * FROM t)"_s, O::Reads);
        row("union", u"SELECT sourceID FROM orders UNION SELECT sourceID FROM customers"_s, O::Reads);
        row("blob literal", u"SELECT x'00ff', X'DEADBEEF'"_s, O::Reads);
        row("semicolon built from char", u"SELECT 'a' || char(59) || ' x'"_s, O::Reads);
        row("schema table", u"SELECT name, sql FROM sqlite_master"_s, O::Reads);
        row("meta and events", u"SELECT * FROM mirror_meta, processed_events"_s, O::Reads);
        row("pragma function", u"SELECT * FROM pragma_table_info('orders')"_s, O::Refused);
        row("cipher pragma as a table", u"SELECT * FROM pragma_cipher_settings"_s, O::DbError); // not exposed
        row("unbound parameter", u"SELECT * FROM orders WHERE sourceID = ?1"_s, O::Reads);
        row("json functions", u"SELECT json_extract(dataJson, '$.note') FROM orders WHERE sourceID < 3"_s, O::Reads);
        row("window function", u"SELECT sourceID, row_number() OVER (ORDER BY sourceID DESC) FROM orders"_s, O::Reads);
        row("long literal at the limit", u"SELECT '"_s + QString(3990, u'ş') + u'\'', O::Reads);
        row("unicode text", u"SELECT 'çğıöşü ÇĞİÖŞÜ 😀' AS t"_s, O::Reads);
        // Rejected by the database without any effect.
        row("unknown schema", u"SELECT * FROM aux.orders"_s, O::DbError);
        row("temp table read", u"SELECT * FROM temp.nothing_here"_s, O::DbError);
    }

    void queryCannotChangeTheMirror()
    {
        QFETCH(QString, sql);
        QFETCH(Outcome, outcome);
        const QByteArray before = databaseDigest(m_store->filePath(), m_key);
        const QStringList filesBefore = files();

        QString failure;
        try {
            const MirrorQueryResult result = queryNow(*m_store, sql);
            QVERIFY(result.rows.size() <= 200);
        } catch (const Failure &error) {
            failure = error.message();
        }

        switch (outcome) {
        case Outcome::Refused: QCOMPARE(failure, kRefusal); break;
        case Outcome::Empty: QCOMPARE(failure, u"Sorgu boş veya çok uzun."_s); break;
        case Outcome::DbError: QVERIFY2(failure.startsWith(u"SQL şema uyuşmazlığı: "_s), qPrintable(failure)); break;
        case Outcome::Bounded:
            QVERIFY2(failure.isEmpty() || failure.startsWith(u"SQL şema uyuşmazlığı: "_s), qPrintable(failure));
            break;
        case Outcome::TimedOut: QCOMPARE(failure, u"Sorgu zaman sınırını aştı."_s); break;
        case Outcome::Reads: QVERIFY2(failure.isEmpty(), qPrintable(failure)); break;
        }
        QCOMPARE(databaseDigest(m_store->filePath(), m_key), before);
        QCOMPARE(files(), filesBefore);
        // The writer's connection still works and is not left inside a transaction.
        m_store->setMeta(u"probe"_s, u"1"_s);
        m_store->removeMeta(u"probe"_s);
    }
};

ORVANE_TEST_MAIN(TestMirrorQueryGuard)
#include "tst_mirrorqueryguard.moc"
