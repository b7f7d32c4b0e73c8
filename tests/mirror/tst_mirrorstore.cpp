/*
 * Tests the encrypted local mirror store end to end against real database files in a temporary
 * directory. Each test opens a store through openTestStore with a shared in-memory key store,
 * writes through the store's API, and then checks the result two ways: through the store's own
 * queries, and by opening the file directly with the test key through rawRows. The tests cover
 * encryption and WAL on disk, schema creation from a descriptor, exact number handling, newer-row
 * conflict rules, record validation, the event cursor with its processed-event window,
 * transactions, meta values, file deletion, and refusal to run on SQLite without encryption.
 */
#include "fakes/memorysecurestore.h"
#include "mirrorfixtures.h"
#include "testsupport.h"

#include <core/diagnostics.h>
#include <core/failure.h>
#include <mirror/mirrorstore.h>
#include <mirror/sqlitedatabase.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>
#include <utility>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Fallback entity type that most tests write to; its table is named the same.
const QString kOrders = QStringLiteral("orders");

// Builds a mirror record whose data object holds only a "note" member, so tests can tell which
// write won by reading $.note back out of dataJson.
QCborMap record(qint64 id, const QString &version, const QString &updatedAt, const QString &note)
{
    return mirrorRecord(id, version, updatedAt, {{QStringLiteral("note"), note}});
}

// Lets tests pass plain literals; each one is read as UTF-8 and forwarded to the QString overload.
QCborMap record(qint64 id, const char *version, const char *updatedAt, const char *note)
{
    return record(id, QString::fromUtf8(version), QString::fromUtf8(updatedAt), QString::fromUtf8(note));
}

} // namespace

// One QTemporaryDir and one key store serve every test function, so a key made in one test
// persists for the rest of the run, while dir() keeps each test's files apart.
class TestMirrorStore final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Holds the database keys. Reopening a path with this same store finds the key it made before,
    // which is how the reopen and rebuild tests get the same key back.
    MemorySecureStore m_keys;

    // Gives each test function, and each data row within it, its own directory, with spaces in the
    // row tag turned into underscores. Calls made within one test return the same path, so
    // reopening finds the same file. For example, row "9 over 9 overwrites" of
    // upsertKeepsTheNewerRow maps to <temp>/upsertKeepsTheNewerRow9_over_9_overwrites.
    QString dir() const { return m_dir.path() + QStringLiteral("/") + QString::fromLatin1(QTest::currentTestFunction())
                                 + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'); }

private Q_SLOTS:
    // The store opened with no descriptor uses the fallback schema of 20 entity types, stored as
    // workspace_42.db under the test's directory.
    void fallbackStoreIsEncryptedWalAndReopens()
    {
        auto store = openTestStore(&m_keys, dir());
        // The per-type table count is checked here, so the 23 tables checked later are these 20
        // plus three internal ones.
        QCOMPARE(store->entityTypes(), MirrorStore::fallbackEntityTypes());
        QCOMPARE(store->entityTypes().size(), 20);
        QCOMPARE(store->filePath(), dir() + QStringLiteral("/workspace_42.db"));
        // A distinctive non-ASCII note, so the raw-byte scan below can search for its exact UTF-8
        // bytes.
        store->upsert(kOrders, record(1, QStringLiteral("1"), QStringLiteral("t"), QStringLiteral("gizli-işaret")));

        // Neither the file nor its write-ahead log holds readable content.
        for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
            // The "-wal" file must already exist after a single write, or open() fails. This
            // confirms the write is still in the log rather than checkpointed into the main file,
            // so both files get scanned.
            QFile file(store->filePath() + suffix);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            // A plain SQLite file begins with this header text, so its absence shows the page
            // bytes are encrypted.
            QVERIFY(!bytes.startsWith("SQLite format 3"));
            QVERIFY(!bytes.contains(QStringLiteral("gizli-işaret").toUtf8()));
        }

        const QByteArray key = testKey(&m_keys);
        QCOMPARE(rawRows(store->filePath(), key, QStringLiteral("PRAGMA journal_mode")).first().first().toString(),
                 QStringLiteral("wal"));
        const auto tables = rawRows(store->filePath(), key,
                                    QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type='table' ORDER BY rowid"));
        QCOMPARE(tables.size(), 23);
        for (const QVariantList &table : tables)
            QVERIFY2(table.at(1).toString().endsWith(QStringLiteral(") STRICT")), qPrintable(table.at(0).toString()));

        store->setMeta(QStringLiteral("freshness"), QStringLiteral("synced"));
        store->close();
        QVERIFY(!store->isOpen());
        // Once the store is closed, reads fail with a DatabaseError-style message instead of
        // reopening on their own.
        QCOMPARE(failureOf([&] { store->meta(QStringLiteral("freshness")); }), QStringLiteral("database is closed"));

        // A second open with the same key store reads back both the meta value and the row, so the
        // data survived close.
        auto reopened = openTestStore(&m_keys, dir());
        QCOMPARE(reopened->meta(QStringLiteral("freshness")), QStringLiteral("synced"));
        QCOMPARE(queryNow(*reopened, QStringLiteral("SELECT count(*) AS n FROM orders"))
                         .rows.first()
                         .first()
                         .toInteger(),
                 1);
    }

    void wrongKeyFailsWithoutShowingAnyKey()
    {
        auto store = openTestStore(&m_keys, dir());
        store->close();
        const QByteArray rightKey = testKey(&m_keys);

        // Another key for the same workspace (no new key is ever made for an existing file).
        MemorySecureStore otherKeys;
        // A fresh key store has no key for this workspace, so this yields a different key than
        // rightKey.
        const QByteArray wrongKey = testKey(&otherKeys);
        // Collects the diagnostic lines written while it is alive, so every logged line can be
        // searched for key text below.
        DiagnosticCapture log;
        QString message;
        try {
            // The file already exists under another key, so opening must fail with the database
            // engine's own message, not quietly make a new database.
            openTestStore(&otherKeys, dir());
            QFAIL("a foreign key opened the file");
        } catch (const DatabaseError &error) {
            message = error.message();
        }
        QCOMPARE(message, QStringLiteral("file is not a database"));
        // Neither key may appear in the error or in any logged line, whether as lowercase hex,
        // uppercase hex, or URL-safe base64.
        for (const QByteArray &key : {rightKey, wrongKey}) {
            for (const QString &form : {QString::fromLatin1(key.toHex()), QString::fromLatin1(key.toHex().toUpper()),
                                        QString::fromLatin1(key.toBase64(QByteArray::Base64UrlEncoding))}) {
                QVERIFY(!message.contains(form));
                for (const QString &line : log.lines())
                    QVERIFY(!line.contains(form));
            }
        }
    }

    void schemaTablesFollowTheDescriptor()
    {
        // With a descriptor, the tables follow the descriptor rather than the fallback list; here
        // that means exactly "customers" and "order".
        auto store = openTestStore(&m_keys, dir(), MirrorSchema::parseNow(sampleDescriptor()));
        QCOMPARE(store->entityTypes(), QStringList({QStringLiteral("customers"), QStringLiteral("order")}));
        const QByteArray key = testKey(&m_keys);
        // value(0).value(0) turns a missing row into an empty string, so an absent table makes the
        // comparison fail instead of indexing past the end.
        const auto sql = [&](const QString &name) {
            return rawRows(store->filePath(), key, QStringLiteral("SELECT sql FROM sqlite_master WHERE name='") + name + u'\'')
                    .value(0).value(0).toString();
        };
        // The generated DDL quotes every identifier. It fixes sourceID as the integer primary key,
        // makes sourceVersion and sourceUpdatedAt mandatory text, maps descriptor columns by
        // affinity and nullability, and keeps the whole data object in dataJson.
        QCOMPARE(sql(QStringLiteral("customers")),
                 QStringLiteral("CREATE TABLE \"customers\" (\"sourceID\" INTEGER PRIMARY KEY, \"sourceVersion\" TEXT NOT NULL, "
                                "\"sourceUpdatedAt\" TEXT NOT NULL, \"fullName\" TEXT NOT NULL, \"phone\" TEXT, "
                                "\"vip\" INTEGER NOT NULL, \"dataJson\" TEXT NOT NULL) STRICT"));
        QVERIFY(sql(QStringLiteral("order")).contains(QStringLiteral("\"group\" TEXT NOT NULL")));
        // "order" has a composite key over sourceID and the keyword column "group". The newer-row
        // test below depends on this key.
        QVERIFY(sql(QStringLiteral("order")).endsWith(QStringLiteral("PRIMARY KEY (\"sourceID\", \"group\")) STRICT")));
        QCOMPARE(sql(QStringLiteral("customers_phone")),
                 QStringLiteral("CREATE UNIQUE INDEX \"customers_phone\" ON \"customers\" (\"phone\")"));

        // A table named after an SQL keyword, with a keyword column, takes writes and reads.
        const QCborMap row = mirrorRecord(
                3,
                QStringLiteral("1"),
                QStringLiteral("t"),
                {{QStringLiteral("group"), QStringLiteral("g1")}, {QStringLiteral("total"), 12}});
        store->upsert(QStringLiteral("order"), row);
        const MirrorQueryResult result = queryNow(
                *store, QStringLiteral("SELECT \"group\", total FROM \"order\""));
        QCOMPARE(result.columns, QStringList({QStringLiteral("group"), QStringLiteral("total")}));
        QCOMPARE(result.rows.first().at(0).toString(), QStringLiteral("g1"));
        QCOMPARE(result.rows.first().at(1).toDouble(), 12.0);

        // A declared type mismatch is refused by the schema before it reaches the table.
        QCborMap bad = row;
        // Replacing "data" swaps the object that the descriptor columns are read from, so "group"
        // becomes an integer while the TEXT column expects text.
        bad.insert(QStringLiteral("data"),
                   QCborMap{{QStringLiteral("group"), 5}, {QStringLiteral("total"), 1}});
        // The message names table.column, the declared affinity, and the incoming type. Nothing is
        // written.
        QCOMPARE(failureOf([&] { store->upsert(QStringLiteral("order"), bad); }),
                 QStringLiteral("order.group türü descriptor ile uyuşmuyor (beklenen TEXT, gelen integer)."));
    }

    // Each row feeds a raw JSON data object into a descriptor that adds a nullable INTEGER
    // "quantity" and a nullable REAL "total". An empty failure means the upsert must succeed.
    void exactNumbersReachTheDatabase_data()
    {
        QTest::addColumn<QByteArray>("data"); // the record's data as the cloud writes it
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("dataJson"); // what the "json" column holds
        QTest::addColumn<QVariant>("total");   // what the REAL column holds

        const QString integerGotReal
                = u"records.quantity türü descriptor ile uyuşmuyor (beklenen INTEGER, gelen real)."_s;
        // All three spellings are JSON reals, even though 3.0 and -0.0 have whole values and 1e16
        // is integral. An INTEGER column takes only numbers written as integers.
        QTest::newRow("INTEGER column refuses 3.0")
                << QByteArray(R"({"quantity":3.0})") << integerGotReal << QString() << QVariant();
        QTest::newRow("INTEGER column refuses 1e16")
                << QByteArray(R"({"quantity":1e16})") << integerGotReal << QString() << QVariant();
        QTest::newRow("INTEGER column refuses -0.0")
                << QByteArray(R"({"quantity":-0.0})") << integerGotReal << QString() << QVariant();
        // dataJson keeps the real spellings as reals, writes 1e16 in full as 10000000000000000.0,
        // keeps -0.0, and lists members sorted by name. The REAL column "total" gets the double
        // 3.0.
        QTest::newRow("json column keeps the reals")
                << QByteArray(R"({"quantity":3,"total":3.0,"big":1e16,"zero":-0.0})") << QString()
                << uR"({"big":10000000000000000.0,"quantity":3,"total":3.0,"zero":-0.0})"_s
                << QVariant(3.0);
        // A REAL column accepts 1e16 and stores it as a double.
        QTest::newRow("REAL column takes 1e16")
                << QByteArray(R"({"total":1e16})") << QString()
                << uR"({"total":10000000000000000.0})"_s << QVariant(1e16);
    }

    void exactNumbersReachTheDatabase()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, failure);
        QFETCH(QString, dataJson);
        QFETCH(QVariant, total);

        // Adds "quantity" and "total" to the descriptor's "records" table. Each column reads
        // data.<name> with identity encoding and may be null.
        QCborMap descriptor = fourColumnDescriptor();
        QCborMap tables = descriptor.value(u"tables"_s).toMap();
        QCborMap records = tables.value(u"records"_s).toMap();
        QCborMap columns = records.value(u"columns"_s).toMap();
        for (const auto &[name, affinity] :
             {std::pair(u"quantity"_s, u"INTEGER"_s), std::pair(u"total"_s, u"REAL"_s)}) {
            columns.insert(name,
                           QCborMap{{u"affinity"_s, affinity},
                                    {u"sourcePath"_s, QString(u"data."_s + name)},
                                    {u"encoding"_s, u"identity"_s},
                                    {u"nullable"_s, true}});
        }
        // value() and toMap() hand back copies, so each edited level has to be written back into
        // its parent, innermost first, for the change to reach the descriptor.
        records.insert(u"columns"_s, columns);
        tables.insert(u"records"_s, records);
        descriptor.insert(u"tables"_s, tables);
        // The edited descriptor goes through resealed before it is parsed.
        auto store = openTestStore(&m_keys, dir(), MirrorSchema::parseNow(resealed(descriptor)));

        // The record is parsed from JSON text, so the number spellings of the row's data reach
        // upsert exactly as written.
        const QCborMap record = exactObject(QByteArray(
                QByteArray(
                        R"({"sourceID":4,"sourceVersion":"1","sourceUpdatedAt":"t","syncedAt":"t","data":)")
                + data + '}'));
        // failureOf yields "<no failure>" when the call does not throw, which lets the success
        // rows share this comparison.
        QCOMPARE(failureOf([&] { store->upsert(u"records"_s, record); }),
                 failure.isEmpty() ? u"<no failure>"_s : failure);
        const auto rows = rawRows(
                store->filePath(), testKey(&m_keys), u"SELECT dataJson, total FROM records"_s);
        // A refused record must leave the table empty, with no partial row.
        if (!failure.isEmpty()) {
            QCOMPARE(rows.size(), 0);
            return;
        }
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().at(0).toString(), dataJson);
        // The type is compared before the value, so an integer 3 in place of the double 3.0 fails
        // even though the two compare as numerically equal.
        QCOMPARE(rows.first().at(1).typeId(), total.typeId());
        QCOMPARE(rows.first().at(1), total);
    }

    // Without a descriptor, dataJson keeps members in their incoming order (total, big, zero,
    // count), not sorted. It also keeps reals as reals and writes 1e16 in full.
    void fallbackDataTextKeepsOrderAndReals()
    {
        auto store = openTestStore(&m_keys, dir());
        store->upsert(
                kOrders,
                exactObject(
                        R"({"sourceID":4,"sourceVersion":"1","sourceUpdatedAt":"t","syncedAt":"t",)"
                        R"("data":{"total":3.0,"big":1e16,"zero":-0.0,"count":3}})"));
        QCOMPARE(rawRows(store->filePath(), testKey(&m_keys), u"SELECT dataJson FROM orders"_s)
                         .first()
                         .first()
                         .toString(),
                 uR"({"total":3.0,"big":10000000000000000.0,"zero":-0.0,"count":3})"_s);
    }

    // The second upsert of the same id replaces the first only if it counts as newer. When both
    // versions parse as numbers they are compared numerically, and equal versions overwrite.
    // Otherwise sourceUpdatedAt decides, and equal times overwrite.
    void upsertKeepsTheNewerRow_data()
    {
        QTest::addColumn<QString>("storedVersion");
        QTest::addColumn<QString>("storedTime");
        QTest::addColumn<QString>("incomingVersion");
        QTest::addColumn<QString>("incomingTime");
        QTest::addColumn<bool>("overwritten");
        QTest::newRow("7 over 9 is ignored") << u"9"_s << u"2024-01-02"_s << u"7"_s << u"2024-01-09"_s << false;
        // Equal numeric versions overwrite even though the incoming time is older, so time is not
        // consulted here.
        QTest::newRow("9 over 9 overwrites") << u"9"_s << u"2024-01-02"_s << u"9"_s << u"2024-01-01"_s << true;
        // Compared as text, "10" would sort before "9". The overwrite shows the comparison is
        // numeric.
        QTest::newRow("10 over 9 compares numbers") << u"9"_s << u"2024-01-02"_s << u"10"_s << u"2024-01-01"_s << true;
        // "abc" is not a number, so the older incoming time loses.
        QTest::newRow("abc over 9, older time") << u"9"_s << u"2024-01-02"_s << u"abc"_s << u"2024-01-01"_s << false;
        QTest::newRow("abc over 9, newer time") << u"9"_s << u"2024-01-02"_s << u"abc"_s << u"2024-01-03"_s << true;
        QTest::newRow("equal times overwrite") << u"x"_s << u"2024-01-02"_s << u"y"_s << u"2024-01-02"_s << true;
    }

    // Writes the stored row and then the incoming row under id 5. The single resulting row's note
    // tells which one was kept.
    void upsertKeepsTheNewerRow()
    {
        QFETCH(QString, storedVersion);
        QFETCH(QString, storedTime);
        QFETCH(QString, incomingVersion);
        QFETCH(QString, incomingTime);
        QFETCH(bool, overwritten);
        auto store = openTestStore(&m_keys, dir());
        store->upsert(kOrders, record(5, storedVersion, storedTime, QStringLiteral("stored")));
        store->upsert(kOrders, record(5, incomingVersion, incomingTime, QStringLiteral("incoming")));
        const auto rows = queryNow(*store,
                                   QStringLiteral(
                                           "SELECT json_extract(dataJson, '$.note') FROM orders"))
                                  .rows;
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().first().toString(), overwritten ? QStringLiteral("incoming") : QStringLiteral("stored"));
    }

    // Trace: a/9 is stored. b/1 is a separate row. a/7 is older than a/9 and is ignored, so a
    // keeps total 1. b/2 is newer than b/1 and replaces it, giving total 4.
    void newerCheckComparesTheConflictingRow()
    {
        // "order" has the key (sourceID, group): a second group of the same source id is a row
        // of its own, and only a row with the same key can be newer.
        auto store = openTestStore(&m_keys, dir(), MirrorSchema::parseNow(sampleDescriptor()));
        const auto line = [](const char *group, const char *version, double total) {
            return mirrorRecord(3, QString::fromUtf8(version), u"t"_s,
                                {{u"group"_s, QString::fromUtf8(group)}, {u"total"_s, total}});
        };
        store->upsert(u"order"_s, line("a", "9", 1));
        store->upsert(u"order"_s, line("b", "1", 2));
        store->upsert(u"order"_s, line("a", "7", 3));
        store->upsert(u"order"_s, line("b", "2", 4));
        const auto rows
                = queryNow(*store,
                           u"SELECT \"group\", sourceVersion, total FROM \"order\" ORDER BY 1"_s)
                          .rows;
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0), (QCborArray{u"a"_s, u"9"_s, 1.0}));
        QCOMPARE(rows.at(1), (QCborArray{u"b"_s, u"2"_s, 4.0}));
    }

    // Each row breaks one member of an otherwise valid record: an id that is zero, negative,
    // non-numeric, fractional, a whole-valued real, or missing; a missing or non-object data; a
    // null version; or a missing syncedAt.
    void rejectsInvalidRecords_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QCborValue>("value"); // undefined removes the member
        // The id is given as text here, so zero is refused after the text is read as a number.
        QTest::newRow("sourceID 0") << u"sourceID"_s << QCborValue(QStringLiteral("0"));
        QTest::newRow("negative sourceID") << u"sourceID"_s << QCborValue(-4);
        QTest::newRow("sourceID not a number")
                << u"sourceID"_s << QCborValue(QStringLiteral("abc"));
        QTest::newRow("fractional sourceID") << u"sourceID"_s << QCborValue(2.5);
        // Read exactly, 3.0 is a real: its text "3.0" is no integer.
        QTest::newRow("whole-number real sourceID") << u"sourceID"_s << QCborValue(3.0);
        QTest::newRow("no sourceID") << u"sourceID"_s << QCborValue(QCborValue::Undefined);
        QTest::newRow("no data") << u"data"_s << QCborValue(QCborValue::Undefined);
        QTest::newRow("data is a list") << u"data"_s << QCborValue(QCborArray{1});
        QTest::newRow("null version") << u"sourceVersion"_s << QCborValue(QCborValue::Null);
        QTest::newRow("no syncedAt") << u"syncedAt"_s << QCborValue(QCborValue::Undefined);
    }

    // Both entry points must refuse the record. A snapshot page whose first item is valid but
    // whose second is bad must write neither, so the table stays empty.
    void rejectsInvalidRecords()
    {
        QFETCH(QString, member);
        QFETCH(QCborValue, value);
        auto store = openTestStore(&m_keys, dir());
        QCborMap bad = record(8, QStringLiteral("1"), QStringLiteral("t"), QStringLiteral("x"));
        if (value.isUndefined())
            bad.remove(member);
        else
            bad.insert(member, value);
        QCOMPARE(failureOf([&] { store->upsert(kOrders, bad); }), QStringLiteral("Geçersiz mirror öğesi."));
        QCOMPARE(
                failureOf([&] {
                    store->replaceSnapshotPage(kOrders, QCborArray{record(1, "1", "t", "ok"), bad});
                }),
                QStringLiteral("Geçersiz mirror öğesi."));
        QCOMPARE(queryNow(*store, QStringLiteral("SELECT count(*) FROM orders"))
                         .rows.first()
                         .first()
                         .toInteger(),
                 0);
    }

    // A numeric-text id such as "12" is accepted and stored as the integer 12. Items in a page
    // that are not maps (5, "x", null) are skipped rather than refused.
    void acceptsTextualIdsAndSkipsNonObjects()
    {
        auto store = openTestStore(&m_keys, dir());
        QCborMap textual = record(1, "1", "t", "a");
        textual.insert(QStringLiteral("sourceID"), QStringLiteral("12"));
        // The last argument marks the record deleted. It is stored with isDeleted 1 and an empty
        // data object, not dropped.
        QCborMap deleted = mirrorRecord(13, u"1"_s, u"t"_s, {}, true);
        store->replaceSnapshotPage(
                kOrders, QCborArray{textual, 5, QStringLiteral("x"), QCborValue(nullptr), deleted});
        const auto rows
                = queryNow(*store,
                           QStringLiteral(
                                   "SELECT sourceID, isDeleted, dataJson FROM orders ORDER BY 1"))
                          .rows;
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).at(0).toInteger(), 12);
        QCOMPARE(rows.at(1).at(1).toInteger(), 1);
        QCOMPARE(rows.at(1).at(2).toString(), QStringLiteral("{}"));
    }

    // A name outside the store's entity types is refused with std::invalid_argument by every entry
    // point, even when the text looks like SQL. deleteAllRows refuses the internal mirror_meta
    // table as well.
    void unknownEntityTypeIsAnInvalidArgument()
    {
        auto store = openTestStore(&m_keys, dir());
        const QString foreign = QStringLiteral("orders\"; DROP TABLE mirror_meta; --");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, store->requireEntityType(foreign));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, store->upsert(foreign, record(1, "1", "t", "x")));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, store->replaceSnapshotPage(foreign, {}));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, store->applyEvent(foreign, {}, record(1, "1", "t", "x"), 1));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, store->deleteAllRows(QStringLiteral("mirror_meta")));
        // The cursor still reads 0 afterwards, so nothing was written.
        QCOMPARE(store->lastEventID(), 0);
    }

    // applyEvent writes the record, stores the event under the given id, and moves lastEventID
    // forward, all together.
    void eventsAdvanceTheCursorOnce()
    {
        auto store = openTestStore(&m_keys, dir());
        const auto event = [](qint64 entityID, const QCborValue &version) {
            return QCborMap{
                    {QStringLiteral("entityID"), entityID},
                    {QStringLiteral("entityVersion"), version},
                    {QStringLiteral("occurredAt"), QStringLiteral("2024-05-01T10:00:00.000Z")}};
        };
        store->applyEvent(kOrders, event(4, 1), record(4, "1", "t1", "first"), 5);
        store->applyEvent(kOrders, event(4, 2), record(4, "2", "t2", "second"), 7);
        QCOMPARE(store->lastEventID(), 7);
        // A replayed event changes nothing, not even the cursor.
        store->applyEvent(kOrders, event(4, 3), record(4, "3", "t3", "replayed"), 5);
        QCOMPARE(store->lastEventID(), 7);
        QCOMPARE(queryNow(*store,
                          QStringLiteral("SELECT json_extract(dataJson, '$.note') FROM orders"))
                         .rows.first()
                         .first()
                         .toString(),
                 QStringLiteral("second"));

        // advanceEvent stores an event and moves the cursor without writing any record. Its entity
        // type comes from the event map itself, so a type unknown to this store is accepted.
        store->advanceEvent(QCborMap{{QStringLiteral("entityType"), QStringLiteral("invoices")},
                                     {QStringLiteral("entityID"), 99},
                                     {QStringLiteral("entityVersion"), QStringLiteral("v9")},
                                     {QStringLiteral("occurredAt"),
                                      QStringLiteral("2024-05-02T00:00:00.000Z")}},
                            9);
        QCOMPARE(store->lastEventID(), 9);
        const auto events = queryNow(*store,
                                     QStringLiteral(
                                             "SELECT * FROM processed_events ORDER BY eventID"))
                                    .rows;
        QCOMPARE(events.size(), 3);
        // Rows are eventID, entityType, entityID, entityVersion, occurredAt. The integer version 1
        // is stored as the text "1".
        QCOMPARE(events.at(0),
                 (QCborArray{5,
                             QStringLiteral("orders"),
                             4,
                             QStringLiteral("1"),
                             QStringLiteral("2024-05-01T10:00:00.000Z")}));
        QCOMPARE(events.at(2),
                 (QCborArray{9,
                             QStringLiteral("invoices"),
                             99,
                             QStringLiteral("v9"),
                             QStringLiteral("2024-05-02T00:00:00.000Z")}));

        // A failing event leaves neither the record, nor the event, nor the cursor behind.
        QCborMap bad = record(6, "1", "t", "x");
        bad.remove(QStringLiteral("data"));
        // The record has no data, so the whole event is refused. Its id 11 stays above the cursor
        // and is not remembered.
        QCOMPARE(failureOf([&] { store->applyEvent(kOrders, event(6, 1), bad, 11); }), QStringLiteral("Geçersiz mirror öğesi."));
        QCOMPARE(store->lastEventID(), 9);
        QCOMPARE(queryNow(*store, QStringLiteral("SELECT count(*) FROM processed_events"))
                         .rows.first()
                         .first()
                         .toInteger(),
                 3);
    }

    // processed_events keeps only ids that are within kProcessedEventWindow of the cursor, and
    // older ones are pruned as the cursor moves.
    void processedEventsKeepARecentWindowBelowTheCursor()
    {
        auto store = openTestStore(&m_keys, dir());
        const qint64 window = MirrorStore::kProcessedEventWindow;
        const auto event = [](qint64 entityID) {
            return QCborMap{
                    {QStringLiteral("entityType"), QStringLiteral("invoices")},
                    {QStringLiteral("entityID"), entityID},
                    {QStringLiteral("entityVersion"), QStringLiteral("1")},
                    {QStringLiteral("occurredAt"), QStringLiteral("2024-05-01T10:00:00.000Z")}};
        };
        const auto remembered = [&] {
            return queryNow(*store,
                            QStringLiteral("SELECT count(*), min(eventID), max(eventID) "
                                           "FROM processed_events"))
                    .rows.first();
        };
        // window + 300 events advance the cursor one by one inside a single transaction. Only the
        // latest window survive, so the count is window and the ids run from 301 to window + 300.
        store->transaction([&] {
            for (qint64 id = 1; id <= window + 300; ++id)
                store->advanceEvent(event(id), id);
        });
        QCOMPARE(remembered(), (QCborArray{window, 301, window + 300}));

        // Applied events and a jump of the cursor keep the window too.
        const qint64 far = 3 * window;
        // Jumping the cursor to 3 * window through applyEvent prunes every earlier entry, leaving
        // only the new event.
        store->applyEvent(kOrders,
                          QCborMap{{QStringLiteral("entityID"), 4},
                                   {QStringLiteral("entityVersion"), 1},
                                   {QStringLiteral("occurredAt"),
                                    QStringLiteral("2024-05-01T10:00:00.000Z")}},
                          record(4, "1", "t1", "first"),
                          far);
        QCOMPARE(remembered(), (QCborArray{1, far, far}));
        QCOMPARE(store->lastEventID(), far);
    }

    void transactionsRollBackAndNest()
    {
        auto store = openTestStore(&m_keys, dir());
        // An exception inside transaction() undoes the work and is rethrown to the caller, so the
        // meta value never appears.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, store->transaction([&] {
            store->setMeta(QStringLiteral("a"), QStringLiteral("1"));
            throw std::runtime_error("stop");
        }));
        QCOMPARE(store->meta(QStringLiteral("a")), std::nullopt);

        // A failed page inside a caller's transaction rolls back only itself.
        QCborMap bad = record(2, "1", "t", "x");
        bad.remove(QStringLiteral("syncedAt"));
        // The page fails on its second record because syncedAt is missing. Only the page's own
        // writes are undone; the outer transaction still commits the meta value "2".
        store->transaction([&] {
            store->setMeta(QStringLiteral("a"), QStringLiteral("2"));
            try {
                store->replaceSnapshotPage(kOrders, QCborArray{record(1, "1", "t", "x"), bad});
            } catch (const FormatError &) {
            }
        });
        QCOMPARE(store->meta(QStringLiteral("a")), QStringLiteral("2"));
        QCOMPARE(queryNow(*store, QStringLiteral("SELECT count(*) FROM orders"))
                         .rows.first()
                         .first()
                         .toInteger(),
                 0);

        // The snapshot reset pieces compose into one transaction.
        store->upsert(kOrders, record(1, "1", "t", "x"));
        // Puts a row in customers and an entry in processed_events, so the reset below has
        // something to clear in each.
        store->applyEvent(QStringLiteral("customers"),
                          QCborMap{{u"entityID"_s, 1}},
                          record(1, "1", "t", "x"),
                          3);
        // Clearing every entity table and processed_events and setting the cursor all run as one
        // transaction. lastEventID reads the "lastEventID" meta value back as 40.
        store->transaction([&] {
            for (const QString &type : store->entityTypes())
                store->deleteAllRows(type);
            store->deleteProcessedEvents();
            store->setMeta(QStringLiteral("lastEventID"), QStringLiteral("40"));
        });
        QCOMPARE(store->lastEventID(), 40);
        QCOMPARE(queryNow(*store,
                          QStringLiteral("SELECT (SELECT count(*) FROM orders) + (SELECT count(*) "
                                         "FROM customers) + "
                                         "(SELECT count(*) FROM processed_events)"))
                         .rows.first()
                         .first()
                         .toInteger(),
                 0);
        // The file stays consistent after these rollbacks and deletions.
        QCOMPARE(store->integrityCheck(), QStringLiteral("ok"));
    }

    // Setting a key twice keeps the last value, and removing it makes it absent. A "lastEventID"
    // value that is not a number reads as cursor 0.
    void metaValues()
    {
        auto store = openTestStore(&m_keys, dir());
        QCOMPARE(store->meta(QStringLiteral("x")), std::nullopt);
        store->setMeta(QStringLiteral("x"), QStringLiteral("1"));
        store->setMeta(QStringLiteral("x"), QStringLiteral("2"));
        QCOMPARE(store->meta(QStringLiteral("x")), QStringLiteral("2"));
        store->removeMeta(QStringLiteral("x"));
        QCOMPARE(store->meta(QStringLiteral("x")), std::nullopt);
        store->setMeta(QStringLiteral("lastEventID"), QStringLiteral("not a number"));
        QCOMPARE(store->lastEventID(), 0);
    }

    void deleteDatabaseFilesKeepsTheKey()
    {
        // Workspace 77 is passed both here and to testKey below, so the test works on that
        // workspace's file and key.
        auto store = openTestStore(&m_keys, dir(), std::nullopt, 77);
        store->upsert(kOrders, record(1, "1", "t", "x"));
        const QString path = store->filePath();
        // The write leaves a WAL file, so the deletion below has more than the main file to
        // remove.
        QVERIFY(QFile::exists(path + QStringLiteral("-wal")));
        // The store is closed before its files are removed.
        store->close();
        const QByteArray key = testKey(&m_keys, 77);
        // deleteDatabaseFiles is asynchronous; await waits for it to finish. It removes the main
        // file together with its -wal and -shm files.
        await(MirrorStore::deleteDatabaseFiles(path));
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QVERIFY(!QFile::exists(path + suffix));
        await(MirrorStore::deleteDatabaseFiles(path)); // nothing left to delete is fine

        // The key in m_keys is unchanged by the deletion, so the rebuilt store opens with the same
        // key and starts empty.
        auto rebuilt = openTestStore(&m_keys, dir(), std::nullopt, 77);
        QCOMPARE(testKey(&m_keys, 77), key);
        QCOMPARE(queryNow(*rebuilt, QStringLiteral("SELECT count(*) FROM orders"))
                         .rows.first()
                         .first()
                         .toInteger(),
                 0);
    }

    // The test reruns itself in a child process with a plain SQLite library preloaded, and expects
    // opening the store there to fail with the store's own message.
    void refusesSqliteWithoutEncryption()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("preloading a second SQLite library does not mix with the address sanitizer");
#endif
        // This branch runs only in the child, which the parent marks with this variable.
        if (qEnvironmentVariableIsSet("ORVANE_PLAIN_SQLITE_CHILD")) {
            // Here every sqlite3_* call goes to the plain SQLite library preloaded by the parent.
            const QString message = failureOf([&] { openTestStore(&m_keys, dir()); });
            QCOMPARE(message, QStringLiteral("SQLCipher kullanılamıyor."));
            return;
        }
        const QString plain = QStringLiteral("/usr/lib/x86_64-linux-gnu/libsqlite3.so.0");
        if (!QFile::exists(plain))
            ORVANE_MISSING_REAL_PART("no plain SQLite library on this machine");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LD_PRELOAD makes the child's sqlite3_* symbols resolve to the plain library. The marker
        // variable sends the child into the branch above.
        env.insert(QStringLiteral("LD_PRELOAD"), plain);
        env.insert(QStringLiteral("ORVANE_PLAIN_SQLITE_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        // Passing the function name makes the child run only this test.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("refusesSqliteWithoutEncryption")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput();
        // The child's output is printed if it fails, and the explicit PASS line proves the child
        // actually ran the branch rather than skipping it.
        QVERIFY2(child.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("PASS   : TestMirrorStore::refusesSqliteWithoutEncryption()"), output.constData());
    }
};

ORVANE_TEST_MAIN(TestMirrorStore)
#include "tst_mirrorstore.moc"
