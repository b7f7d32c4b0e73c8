/*
 * Checks how MirrorSchema reads a mirror schema descriptor: the canonical text and hash of its
 * scoped members, the order of tables and columns, the exact failure message for each invalid
 * descriptor, and how one record is bound into a table's column order. The rejection and binding
 * cases start from sampleDescriptor and change it through a Mutation, then may reseal it so the
 * stored hash matches again. A row left unsealed shows which check runs before the hash is
 * compared. In bindsColumnValues records are built from JSON text read exactly, so a real such as
 * 3.0 keeps its form until bind.
 */
#include "mirrorfixtures.h"
#include "testsupport.h"

#include <core/failure.h>
#include <core/json.h>
#include <mirror/mirrorschema.h>

#include <QCborArray>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace orvane;
using namespace orvane::test;

namespace {

using Mutation = std::function<void(QCborMap &)>;

// Fixtures are found under this directory, taken from ORVANE_SOURCE_DIR.
QString sourceRoot()
{
    return qEnvironmentVariable("ORVANE_SOURCE_DIR");
}

// Sets a member at a dotted path of nested objects (creating nothing on the way).
void setAt(QCborMap &map, const QStringList &path, const QCborValue &value)
{
    // An undefined value, as QCborValue() is, removes the member, so set("revision", QCborValue())
    // deletes it while QCborValue::Null would store an explicit null.
    if (path.size() == 1) {
        if (value.isUndefined())
            map.remove(path.first());
        else
            map.insert(path.first(), value);
        return;
    }
    // QCborMap is a value type, so the child is edited as a copy and written back; for
    // tables.customers.primaryKey the change climbs back through customers and tables into the
    // root.
    QCborMap child = map.value(path.first()).toMap();
    setAt(child, path.mid(1), value);
    map.insert(path.first(), child);
}

Mutation set(const QString &path, const QCborValue &value)
{
    // The path is split on dots, so tables.customers.columns.fullName.affinity becomes five keys
    // and no key containing a dot can be reached.
    return [path, value](QCborMap &d) { setAt(d, path.split(QLatin1Char('.')), value); };
}

QCborMap columnSpec(const QString &affinity, const QString &path, const QString &encoding, bool nullable = false)
{
    QCborMap spec;
    spec.insert(QStringLiteral("affinity"), affinity);
    spec.insert(QStringLiteral("sourcePath"), path);
    spec.insert(QStringLiteral("encoding"), encoding);
    // nullable is written only when true, leaving the member absent otherwise.
    if (nullable)
        spec.insert(QStringLiteral("nullable"), true);
    return spec;
}

} // namespace

// Lets QTest data columns hold a Mutation.
Q_DECLARE_METATYPE(Mutation)

class TestMirrorSchema final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Both fixtures describe the same schema, the second with its members in reverse order.
    void hashMatchesIndependentCanonicalText_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("as written") << QStringLiteral("descriptor_full");
        QTest::newRow("every member order reversed") << QStringLiteral("descriptor_reordered");
    }

    void hashMatchesIndependentCanonicalText()
    {
        QFETCH(QString, fixture);
        const QCborMap descriptor = loadDescriptor(sourceRoot(), fixture);

        // The program's canonical text of the scoped members equals Python's byte for byte.
        QCborMap scoped;
        // Only the keys listed in schemaHashScope enter the hashed text.
        for (const QCborValue &key : descriptor.value(QStringLiteral("schemaHashScope")).toArray())
            scoped.insert(key.toString(), descriptor.value(key.toString()));
        QFile expected(sourceRoot() + QStringLiteral("/tests/mirror/data/") + fixture + QStringLiteral(".canonical"));
        QVERIFY(expected.open(QIODevice::ReadOnly));
        // Matching the stored .canonical bytes for both fixtures shows the canonical text does not
        // depend on member order.
        QCOMPARE(json::canonical(QCborValue(scoped)), expected.readAll());

        const MirrorSchema schema = await(MirrorSchema::parse(QCborValue(descriptor)));
        // The parsed schema reports the hash the descriptor declares.
        QCOMPARE(schema.schemaHash(), descriptor.value(QStringLiteral("schemaHash")).toString());
        QCOMPARE(schema.revision(), 7);
        QVERIFY(schema.table(QStringLiteral("customers")));
        QVERIFY(schema.table(QStringLiteral("order_lines")));
        const MirrorTableSchema *lines = schema.table(QStringLiteral("order_lines"));
        // Composite keys keep the declared order: sourceID, then lineNo.
        QCOMPARE(lines->primaryKey, QStringList({QStringLiteral("sourceID"), QStringLiteral("lineNo")}));
        QCOMPARE(lines->indexes.size(), 1);
        QCOMPARE(lines->indexes.first().columns, QStringList({QStringLiteral("amount"), QStringLiteral("lineNo")}));
    }

    void tableAndColumnOrderFollowTheDescriptor()
    {
        const MirrorSchema schema = MirrorSchema::parseNow(loadDescriptor(sourceRoot(), QStringLiteral("descriptor_full")));
        // Table order follows the members as written, not a sorted order: the reversed fixture
        // lists order_lines first.
        QCOMPARE(schema.tableNames(), QStringList({QStringLiteral("customers"), QStringLiteral("order_lines")}));
        QCOMPARE(schema.table(QStringLiteral("customers"))->columnNames(),
                 QStringList({QStringLiteral("sourceID"), QStringLiteral("sourceVersion"),
                              QStringLiteral("sourceUpdatedAt"), QStringLiteral("fullName"), QStringLiteral("phone"),
                              QStringLiteral("vip"), QStringLiteral("dataJson")}));
        const MirrorSchema reversed
                = MirrorSchema::parseNow(loadDescriptor(sourceRoot(), QStringLiteral("descriptor_reordered")));
        QCOMPARE(reversed.tableNames(), QStringList({QStringLiteral("order_lines"), QStringLiteral("customers")}));
    }

    void changedValueOrLostRealFailsTheHash()
    {
        const QString message = QStringLiteral("Mirror şema hash doğrulaması başarısız.");
        // The tampered fixture fails with the hash message.
        QCOMPARE(failureOf([] { MirrorSchema::parseNow(loadDescriptor(sourceRoot(), QStringLiteral("descriptor_tampered"))); }),
                 message);

        // Qt's JSON reader turns the scoped 1.0 into 1, which changes the canonical text: a
        // descriptor must reach parse through the exact reader.
        QFile file(sourceRoot() + QStringLiteral("/tests/mirror/data/descriptor_full.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject lossy = QJsonDocument::fromJson(file.readAll()).object();
        // The same file read through QJsonDocument reaches parse as a QJsonObject and fails the
        // same check.
        QCOMPARE(failureOf([&] { await(MirrorSchema::parse(lossy)); }), message);
    }

    void rejectsDescriptor_data()
    {
        // reseal recomputes schemaHash after the mutation, so the row reaches the check it
        // targets; rows without it keep the stale hash and show that their check runs before the
        // hash is compared.
        QTest::addColumn<Mutation>("mutation");
        QTest::addColumn<bool>("reseal");
        QTest::addColumn<QString>("message");

        const QString protocol = QStringLiteral("Desteklenmeyen mirror şema protokolü.");
        const QString unsafe = QStringLiteral("Güvensiz mirror şema bildirimi.");
        const QString identity = QStringLiteral("Eksik mirror şema kimliği.");
        const QString badTable = QStringLiteral("Geçersiz mirror tablo bildirimi.");
        const QString customersKey = QStringLiteral("customers primary key bildirimi geçersiz.");
        const QCborMap base = sampleDescriptor();
        const QCborMap customers = base.value(QStringLiteral("tables")).toMap().value(QStringLiteral("customers")).toMap();

        // Engine version 2, or none at all, counts as an unsupported protocol.
        QTest::newRow("engine version 2") << set(QStringLiteral("minimumSchemaEngineVersion"), 2) << true << protocol;
        QTest::newRow("engine version missing")
                << set(QStringLiteral("minimumSchemaEngineVersion"), QCborValue()) << true << protocol;
        // Protocol 2 together with an unsafe encoding and no tables, unsealed, still yields the
        // protocol message, so that check comes first.
        QTest::newRow("protocol checked before everything else")
                << Mutation([](QCborMap &d) {
                       d.insert(QStringLiteral("protocolVersion"), 2);
                       d.insert(QStringLiteral("jsonEncoding"), QStringLiteral("utf8"));
                       d.remove(QStringLiteral("tables"));
                   })
                << false << protocol;
        // utf8 JSON encoding and backend raw SQL are both refused as unsafe.
        QTest::newRow("json encoding utf8") << set(QStringLiteral("jsonEncoding"), QStringLiteral("utf8")) << true << unsafe;
        QTest::newRow("raw sql allowed") << set(QStringLiteral("rawSqlFromBackend"), QStringLiteral("allowed")) << true << unsafe;
        // A scope naming an absent key, an empty scope and an upper-case hash all give the
        // identity message without resealing, so these checks come before the hash comparison.
        QTest::newRow("scope names a missing key")
                << set(QStringLiteral("schemaHashScope"), QCborArray{QStringLiteral("revision"), QStringLiteral("nope")})
                << false << identity;
        QTest::newRow("empty scope") << set(QStringLiteral("schemaHashScope"), QCborArray{}) << false << identity;
        QTest::newRow("uppercase hash")
                << Mutation([](QCborMap &d) {
                       d.insert(QStringLiteral("schemaHash"), d.value(QStringLiteral("schemaHash")).toString().toUpper());
                   })
                << false << identity;
        // 0.9 is cut to revision 0, which the identity check refuses even after resealing.
        QTest::newRow("revision 0.9 truncates to 0") << set(QStringLiteral("revision"), 0.9) << true << identity;
        // Changing revision without resealing leaves schemaHash stale and fails the hash check.
        QTest::newRow("changed after sealing") << set(QStringLiteral("revision"), 4) << false
                                               << QStringLiteral("Mirror şema hash doğrulaması başarısız.");
        QTest::newRow("no tables") << set(QStringLiteral("tables"), QCborMap()) << true
                                   << QStringLiteral("Mirror tablo bildirimi boş.");
        // 65 characters is one past the longest name acceptsLongestNamesAndKeywordNames shows to
        // pass.
        QTest::newRow("table name of 65 characters")
                << set(QStringLiteral("tables.") + QString(65, u'a'), customers) << true << badTable;
        QTest::newRow("table name with a hyphen") << set(QStringLiteral("tables.bad-name"), customers) << true << badTable;
        QTest::newRow("table declaration not an object") << set(QStringLiteral("tables.extra"), 5) << true << badTable;
        // Mirror_Meta and capabilities are refused as table names, the first matching the store's
        // mirror_meta when case is ignored.
        QTest::newRow("table named like the store's metadata")
                << set(QStringLiteral("tables.Mirror_Meta"), customers) << true << badTable;
        QTest::newRow("table named like the catalogue") << set(QStringLiteral("tables.capabilities"), customers) << true
                                                        << badTable;
        // Customers and customers would be one table to SQLite, which ignores case in names.
        QTest::newRow("two tables differing only in case")
                << set(QStringLiteral("tables.Customers"), customers) << true << badTable;
        // An empty primary key counts as an incomplete table, a different message from a malformed
        // key.
        QTest::newRow("empty primary key") << set(QStringLiteral("tables.customers.primaryKey"), QCborArray{}) << true
                                           << QStringLiteral("customers tablo tanımı eksik.");
        QTest::newRow("column key with a hyphen")
                << set(QStringLiteral("tables.customers.columns.full-name"), columnSpec(QStringLiteral("TEXT"), QStringLiteral("data"), QStringLiteral("identity")))
                << true << QStringLiteral("customers kolon tanımı geçersiz.");
        // NUMERIC is refused, and so is TEXT written in lower case.
        QTest::newRow("unknown affinity") << set(QStringLiteral("tables.customers.columns.fullName.affinity"), QStringLiteral("NUMERIC"))
                                          << true << QStringLiteral("customers.fullName descriptor geçersiz.");
        QTest::newRow("lower-case affinity") << set(QStringLiteral("tables.customers.columns.fullName.affinity"), QStringLiteral("text"))
                                             << true << QStringLiteral("customers.fullName descriptor geçersiz.");
        // Source path segments must be non-empty and may not contain a hyphen.
        QTest::newRow("path segment with a hyphen")
                << set(QStringLiteral("tables.customers.columns.fullName.sourcePath"), QStringLiteral("data.full-name"))
                << true << QStringLiteral("customers.fullName descriptor geçersiz.");
        QTest::newRow("empty path segment")
                << set(QStringLiteral("tables.customers.columns.fullName.sourcePath"), QStringLiteral("data..x"))
                << true << QStringLiteral("customers.fullName descriptor geçersiz.");
        // Naming fullName as the key, or dropping dataJson, fails with the customers primary-key
        // message.
        QTest::newRow("primary key column not marked")
                << set(QStringLiteral("tables.customers.primaryKey"), QCborArray{QStringLiteral("fullName")})
                << true << customersKey;
        QTest::newRow("no dataJson column") << set(QStringLiteral("tables.customers.columns.dataJson"), QCborValue())
                                            << true << customersKey;
        QTest::newRow("index not an object") << set(QStringLiteral("tables.customers.indexes"), QCborArray{1})
                                             << true << QStringLiteral("Geçersiz indeks.");
        // An index over a column the table doesn't declare is refused.
        QTest::newRow("index on an undeclared column")
                << Mutation([](QCborMap &d) {
                       QCborMap index;
                       index.insert(QStringLiteral("name"), QStringLiteral("ix"));
                       index.insert(QStringLiteral("columns"), QCborArray{QStringLiteral("nope")});
                       setAt(d, {QStringLiteral("tables"), QStringLiteral("customers"), QStringLiteral("indexes")},
                             QCborArray{index});
                   })
                << true << QStringLiteral("Geçersiz indeks descriptor.");
        // SQLite compares names without regard to case, and table and index names share one
        // namespace per database: such a descriptor would fail at open, or lose an index to
        // "IF NOT EXISTS".
        QTest::newRow("two columns differing only in case")
                << set(QStringLiteral("tables.customers.columns.FULLNAME"),
                       columnSpec(QStringLiteral("TEXT"),
                                  QStringLiteral("data.other"),
                                  QStringLiteral("identity")))
                << true << QStringLiteral("customers kolon tanımı geçersiz.");
        // A key listing sourceID twice is refused like any other malformed key.
        QTest::newRow("primary key naming a column twice")
                << set(QStringLiteral("tables.customers.primaryKey"),
                       QCborArray{QStringLiteral("sourceID"), QStringLiteral("sourceID")})
                << true << customersKey;
        // Appends one single-column index to the named table's indexes, starting an array when the
        // table has none.
        const auto withIndex = [](const QString &table,
                                  const QString &name,
                                  const QString &column) {
            return Mutation([=](QCborMap &d) {
                QCborMap index;
                index.insert(QStringLiteral("name"), name);
                index.insert(QStringLiteral("columns"), QCborArray{column});
                const QStringList path{QStringLiteral("tables"), table, QStringLiteral("indexes")};
                QCborArray indexes = d.value(path.at(0))
                                             .toMap()
                                             .value(table)
                                             .toMap()
                                             .value(path.at(2))
                                             .toArray();
                indexes.append(index);
                setAt(d, path, indexes);
            });
        };
        const QString badIndex = QStringLiteral("Geçersiz indeks descriptor.");
        // Order matches the table name order once case is ignored, though the index belongs to
        // customers.
        QTest::newRow("index named like a later table") << withIndex(
                QStringLiteral("customers"), QStringLiteral("Order"), QStringLiteral("phone"))
                                                        << true << badIndex;
        QTest::newRow("index named like its own table") << withIndex(
                QStringLiteral("customers"), QStringLiteral("customers"), QStringLiteral("phone"))
                                                        << true << badIndex;
        // An index on order whose name matches, up to case, one another table already uses is
        // refused.
        QTest::newRow("index name used again by another table") << withIndex(
                QStringLiteral("order"), QStringLiteral("CUSTOMERS_PHONE"), QStringLiteral("group"))
                                                                << true << badIndex;
        QTest::newRow("index named like the store's metadata") << withIndex(
                QStringLiteral("order"), QStringLiteral("mirror_meta"), QStringLiteral("group"))
                                                               << true << badIndex;
        // SQLite reserves names beginning with sqlite_ for its own objects.
        QTest::newRow("index name reserved by SQLite")
                << withIndex(QStringLiteral("order"),
                             QStringLiteral("sqlite_autoindex_order_1"),
                             QStringLiteral("group"))
                << true << badIndex;
        // Example rows must be marked synthetic and must cover every table.
        QTest::newRow("examples not synthetic") << set(QStringLiteral("exampleRows.synthetic"), false) << true
                                                << QStringLiteral("Mirror doğrulama örnekleri geçersiz.");
        QTest::newRow("example missing for one table")
                << set(QStringLiteral("exampleRows.items.order"), QCborValue()) << true
                << QStringLiteral("order örneği eksik.");
        // Examples are bound during parse, so a string in the boolean column vip fails parse with
        // bind's own message.
        QTest::newRow("example that does not bind")
                << set(QStringLiteral("exampleRows.items.customers.data.vip"), QStringLiteral("yes")) << true
                << QStringLiteral("customers.vip kodlaması boolean bekliyor (gelen string).");
    }

    void rejectsDescriptor()
    {
        QFETCH(Mutation, mutation);
        QFETCH(bool, reseal);
        QFETCH(QString, message);
        QCborMap descriptor = sampleDescriptor();
        mutation(descriptor);
        if (reseal)
            descriptor = resealed(descriptor);
        QCOMPARE(failureOf([&] { await(MirrorSchema::parse(QCborValue(descriptor))); }), message);
    }

    void acceptsLongestNamesAndKeywordNames()
    {
        QCborMap descriptor = sampleDescriptor();
        QCborMap customers = descriptor.value(QStringLiteral("tables"))
                                     .toMap()
                                     .value(QStringLiteral("customers"))
                                     .toMap();
        customers.remove(QStringLiteral("indexes")); // index names are unique per database
        // 64 characters is accepted as a table name.
        const QString longest = QString(64, u'a');
        setAt(descriptor, {QStringLiteral("tables"), longest}, customers);
        // The new table gets the customers example too, since every table needs one.
        setAt(descriptor, {QStringLiteral("exampleRows"), QStringLiteral("items"), longest},
              descriptor.value(QStringLiteral("exampleRows")).toMap().value(QStringLiteral("items")).toMap().value(QStringLiteral("customers")));
        const MirrorSchema schema = MirrorSchema::parseNow(resealed(descriptor));
        QVERIFY(schema.table(longest));
        // order, an SQL keyword, is accepted as a table name.
        QVERIFY(schema.table(QStringLiteral("order")));
    }

    void bindsColumnValues_data()
    {
        QTest::addColumn<QCborMap>("column");
        QTest::addColumn<QByteArray>(
                "input"); // JSON text of the value at data.v; empty = member absent
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<QString>("message");

        // Every column is v at data.v in customers, which is why each message starts with
        // customers.v.
        auto col = [](const char *affinity, const char *encoding, bool nullable = false) {
            return columnSpec(QString::fromLatin1(affinity), QStringLiteral("data.v"), QString::fromLatin1(encoding), nullable);
        };
        const QString prefix = QStringLiteral("customers.v");
        const QString integerGotReal
                = prefix
                  + QStringLiteral(
                          " türü descriptor ile uyuşmuyor (beklenen INTEGER, gelen real).");
        QTest::newRow("boolean false binds 0")
                << col("INTEGER", "boolean_integer") << QByteArray("false") << QVariant(qint64(0))
                << QString();
        QTest::newRow("boolean true binds 1")
                << col("INTEGER", "boolean_integer") << QByteArray("true") << QVariant(qint64(1))
                << QString();
        QTest::newRow("boolean column fed the string true")
                << col("INTEGER", "boolean_integer") << QByteArray("\"true\"") << QVariant()
                << prefix + QStringLiteral(" kodlaması boolean bekliyor (gelen string).");
        // The bound value keeps the JSON number's kind: 3 stays a qint64 in a REAL column and 3.0
        // stays a double.
        QTest::newRow("REAL accepts the integer 3")
                << col("REAL", "identity") << QByteArray("3") << QVariant(qint64(3)) << QString();
        QTest::newRow("REAL accepts 2.5")
                << col("REAL", "identity") << QByteArray("2.5") << QVariant(2.5) << QString();
        QTest::newRow("REAL keeps 3.0 a real")
                << col("REAL", "identity") << QByteArray("3.0") << QVariant(3.0) << QString();
        QTest::newRow("INTEGER rejects 3.5")
                << col("INTEGER", "identity") << QByteArray("3.5") << QVariant() << integerGotReal;
        // Written as reals, whole numbers are still reals.
        QTest::newRow("INTEGER rejects 3.0")
                << col("INTEGER", "identity") << QByteArray("3.0") << QVariant() << integerGotReal;
        // 1e16 and -0.0 are reals too, though each has a whole value.
        QTest::newRow("INTEGER rejects 1e16")
                << col("INTEGER", "identity") << QByteArray("1e16") << QVariant() << integerGotReal;
        QTest::newRow("INTEGER rejects -0.0")
                << col("INTEGER", "identity") << QByteArray("-0.0") << QVariant() << integerGotReal;
        // Without boolean_integer encoding, true is a boolean, not an INTEGER.
        QTest::newRow("INTEGER rejects a boolean without encoding")
                << col("INTEGER", "identity") << QByteArray("true") << QVariant()
                << prefix
                           + QStringLiteral(" türü descriptor ile uyuşmuyor (beklenen INTEGER, "
                                            "gelen boolean).");
        QTest::newRow("TEXT rejects a number")
                << col("TEXT", "identity") << QByteArray("12") << QVariant()
                << prefix
                           + QStringLiteral(" türü descriptor ile uyuşmuyor (beklenen TEXT, gelen "
                                            "integer).");
        // json encoding sorts keys at each depth and writes ş as itself rather than as an escape.
        QTest::newRow("json sorts keys at every level")
                << col("TEXT", "json") << QByteArray(R"({"b":1,"a":{"y":1,"x":"ş"}})")
                << QVariant(QStringLiteral("{\"a\":{\"x\":\"ş\",\"y\":1},\"b\":1}")) << QString();
        // Reals keep a fractional part in the text: 1e16 is written 10000000000000000.0 and -0.0
        // keeps its sign, while 3 stays an integer.
        QTest::newRow("json keeps the form of reals")
                << col("TEXT", "json")
                << QByteArray(R"({"whole":3.0,"big":1e16,"negativeZero":-0.0,"integer":3})")
                << QVariant(QStringLiteral("{\"big\":10000000000000000.0,\"integer\":3,"
                                           "\"negativeZero\":-0.0,\"whole\":3.0}"))
                << QString();
        QTest::newRow("json of a list") << col("TEXT", "json") << QByteArray(R"([1,"a",2.0])")
                                        << QVariant(QStringLiteral("[1,\"a\",2.0]")) << QString();
        // A BLOB comes from an array of values 0 to 255; a single 256 makes the whole array the
        // wrong kind.
        QTest::newRow("BLOB from byte values")
                << col("BLOB", "identity") << QByteArray("[0,127,255]")
                << QVariant(QByteArray("\x00\x7f\xff", 3)) << QString();
        QTest::newRow("BLOB rejects 256")
                << col("BLOB", "identity") << QByteArray("[1,256]") << QVariant()
                << prefix
                           + QStringLiteral(
                                   " türü descriptor ile uyuşmuyor (beklenen BLOB, gelen array).");
        // An absent member binds an invalid QVariant, the null value, when the column allows null.
        QTest::newRow("nullable and absent")
                << col("TEXT", "identity", true) << QByteArray() << QVariant() << QString();
        // Neither an explicit null nor an absent member passes a non-nullable column.
        QTest::newRow("explicit null, not nullable")
                << col("TEXT", "identity") << QByteArray("null") << QVariant()
                << prefix + QStringLiteral(" null olamaz.");
        QTest::newRow("absent, not nullable")
                << col("TEXT", "identity") << QByteArray() << QVariant()
                << prefix + QStringLiteral(" null olamaz.");
    }

    void bindsColumnValues()
    {
        QFETCH(QCborMap, column);
        QFETCH(QByteArray, input);
        QFETCH(QVariant, expected);
        QFETCH(QString, message);

        QCborMap descriptor = sampleDescriptor();
        // The example value is then picked per column: null if nullable, true for boolean_integer,
        // 1 for json, "x" for TEXT, [1] for BLOB, else 1, so a REAL identity column gets 1.
        setAt(descriptor, {QStringLiteral("tables"), QStringLiteral("customers"), QStringLiteral("columns"), QStringLiteral("v")},
              column);
        // The example must bind for parse to succeed; give it a value of the right kind.
        setAt(descriptor, {QStringLiteral("exampleRows"), QStringLiteral("items"), QStringLiteral("customers"), QStringLiteral("data"), QStringLiteral("v")},
              column.value(QStringLiteral("nullable")).isTrue() ? QCborValue(QCborValue::Null)
              : column.value(QStringLiteral("encoding")) == QStringLiteral("boolean_integer") ? QCborValue(true)
              : column.value(QStringLiteral("encoding")) == QStringLiteral("json")           ? QCborValue(1)
              : column.value(QStringLiteral("affinity")) == QStringLiteral("TEXT")           ? QCborValue(QStringLiteral("x"))
              : column.value(QStringLiteral("affinity")) == QStringLiteral("BLOB")           ? QCborValue(QCborArray{1})
                                                                                            : QCborValue(1));
        const MirrorSchema schema = MirrorSchema::parseNow(resealed(descriptor));

        // The record as the cloud's text reads exactly.
        QByteArray data = R"({"fullName":"Ali","vip":true)";
        // Without input v stays absent; with 2.5 the data gains ,"v":2.5, and the }} appended
        // below closes data and then the record.
        if (!input.isEmpty())
            data += ",\"v\":" + input;
        // exactObject reads the text without the loss a QJsonDocument round trip causes, so 3.0
        // arrives as a real.
        const QCborMap record = exactObject(QByteArray(
                QByteArray(
                        R"({"sourceID":5,"sourceVersion":"1","sourceUpdatedAt":"t","syncedAt":"t","data":)")
                + data + "}}"));
        if (!message.isEmpty()) {
            // A failing row stops here; bind's message must match in full.
            QCOMPARE(failureOf([&] { schema.bind(QStringLiteral("customers"), record); }), message);
            return;
        }
        const QVariantList values = schema.bind(QStringLiteral("customers"), record);
        const qsizetype at = schema.table(QStringLiteral("customers"))->columnNames().indexOf(QStringLiteral("v"));
        // bind returns one value per declared column, in column order.
        QCOMPARE(values.size(), schema.table(QStringLiteral("customers"))->columns.size());
        // The type is compared first because qint64(3) and 3.0 could compare equal as QVariants.
        QCOMPARE(values.at(at).typeId(), expected.typeId());
        QCOMPARE(values.at(at), expected);
    }

    void bindFollowsColumnOrderAndPaths()
    {
        const MirrorSchema schema = MirrorSchema::parseNow(sampleDescriptor());
        const QCborMap data{{QStringLiteral("vip"), true},
                            {QStringLiteral("fullName"), QStringLiteral("Ali")},
                            {QStringLiteral("phone"), QStringLiteral("555")}};
        const QVariantList values = schema.bind(QStringLiteral("customers"), mirrorRecord(9, QStringLiteral("2"), QStringLiteral("u"), data));
        // Values follow column order, with vip true bound as 1 and dataJson holding data with its
        // keys sorted.
        QCOMPARE(values, (QVariantList{qint64(9), QStringLiteral("2"), QStringLiteral("u"), QStringLiteral("Ali"),
                                       QStringLiteral("555"), qint64(1),
                                       QStringLiteral("{\"fullName\":\"Ali\",\"phone\":\"555\",\"vip\":true}")}));

        // Records that differ only in member order store identical JSON text.
        QCborMap reordered;
        reordered.insert(QStringLiteral("phone"), QStringLiteral("555"));
        reordered.insert(QStringLiteral("vip"), true);
        reordered.insert(QStringLiteral("fullName"), QStringLiteral("Ali"));
        // The record starts with empty data, and the reordered map is then put in its place.
        QCborMap record = mirrorRecord(9, QStringLiteral("2"), QStringLiteral("u"), {});
        record.insert(QStringLiteral("data"), reordered);
        QCOMPARE(schema.bind(QStringLiteral("customers"), record), values);

        // An unknown table fails, with its name in the message.
        QCOMPARE(failureOf([&] { schema.bind(QStringLiteral("nope"), QCborMap()); }),
                 QStringLiteral("nope tanımlı değil."));
    }
};

ORVANE_TEST_MAIN(TestMirrorSchema)
#include "tst_mirrorschema.moc"
