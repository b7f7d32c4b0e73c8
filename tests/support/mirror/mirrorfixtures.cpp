/*
 * Builds mirror schema descriptors and mirrored records for tests, in memory or from fixture
 * files, and opens, keys and inspects encrypted mirror databases. Every in-memory descriptor
 * passes through envelope, which adds the fixed protocol fields and the example rows and then
 * calls resealed, so schemaHash matches the hashed fields. A test that edits a descriptor
 * afterwards must call resealed again, or the hash goes stale. The store helpers block on
 * asynchronous calls with await. rawRows and databaseDigest each open their own read-only
 * connection and apply the key before preparing any statement.
 */
#include "mirrorfixtures.h"

#include "testsupport.h"

#include <core/json.h>
#include <mirror/mirrorstoreinternals.h>
#include <mirror/sqlitedatabase.h>

#include <QCborArray>
#include <QCryptographicHash>
#include <QFile>
#include <QStringList>

namespace orvane::test {
namespace {

// Builds one column spec. The encoding defaults to "identity", and primaryKey and nullable are
// written only when true, so a false flag leaves that key out of the map entirely.
QCborMap column(const char *affinity, const char *path, const char *encoding = "identity",
                bool primaryKey = false, bool nullable = false)
{
    QCborMap spec;
    spec.insert(QStringLiteral("affinity"), QString::fromLatin1(affinity));
    spec.insert(QStringLiteral("sourcePath"), QString::fromLatin1(path));
    spec.insert(QStringLiteral("encoding"), QString::fromLatin1(encoding));
    if (primaryKey)
        spec.insert(QStringLiteral("primaryKey"), true);
    if (nullable)
        spec.insert(QStringLiteral("nullable"), true);
    return spec;
}

// Wraps the tables and example rows in the fixed protocol fields. schemaHash is inserted first and
// then overwritten by resealed, which hashes only protocolVersion, revision and tables. Changing
// exampleRows alone therefore leaves the hash unchanged.
QCborMap envelope(const QCborMap &tables, const QCborMap &examples)
{
    QCborMap d;
    d.insert(QStringLiteral("protocolVersion"), 1);
    d.insert(QStringLiteral("minimumSchemaEngineVersion"), 1);
    d.insert(QStringLiteral("storageMode"), QStringLiteral("declared_columns_plus_data_json"));
    d.insert(QStringLiteral("typeInference"), QStringLiteral("forbidden"));
    d.insert(QStringLiteral("rawSqlFromBackend"), QStringLiteral("forbidden"));
    d.insert(QStringLiteral("unknownFieldAction"), QStringLiteral("reject_schema_and_refresh_manifest"));
    d.insert(QStringLiteral("jsonEncoding"), QStringLiteral("utf8_json_text"));
    d.insert(QStringLiteral("schemaHashAlgorithm"), QStringLiteral("sha256_canonical_json"));
    d.insert(QStringLiteral("revision"), 3);
    d.insert(QStringLiteral("schemaHash"), QString());
    d.insert(QStringLiteral("schemaHashScope"),
             QCborArray{QStringLiteral("protocolVersion"), QStringLiteral("revision"), QStringLiteral("tables")});
    d.insert(QStringLiteral("tables"), tables);
    QCborMap rows;
    rows.insert(QStringLiteral("synthetic"), true);
    rows.insert(QStringLiteral("persistToBusinessTables"), false);
    rows.insert(QStringLiteral("items"), examples);
    d.insert(QStringLiteral("exampleRows"), rows);
    return resealed(d);
}

// Every example row shares sourceID 1, version "1" and the same timestamp, so two examples differ
// only in their data.
QCborMap exampleRecord(const QCborMap &data)
{
    return mirrorRecord(1, QStringLiteral("1"), QStringLiteral("2024-01-01T00:00:00.000Z"), data);
}

} // namespace

QCborMap loadDescriptor(const QString &sourceRoot, const QString &name)
{
    // The file is read from sourceRoot/tests/mirror/data/<name>.json. An unreadable file ends the
    // process through qFatal rather than returning an empty map.
    QFile file(sourceRoot + QStringLiteral("/tests/mirror/data/") + name + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read descriptor fixture %s", qPrintable(file.fileName()));
    // If the parsed value is not a map, toMap yields an empty map.
    return json::parseExact(file.readAll()).toMap();
}

QCborMap resealed(QCborMap descriptor)
{
    // Copies only the keys listed in the descriptor's own schemaHashScope, then hashes that map
    // with the canonical SHA-256. The descriptor is taken by value, so the caller's copy keeps its
    // old hash.
    QCborMap scoped;
    for (const QCborValue &key : descriptor.value(QStringLiteral("schemaHashScope")).toArray())
        scoped.insert(key.toString(), descriptor.value(key.toString()));
    descriptor.insert(QStringLiteral("schemaHash"), json::canonicalSha256(QCborValue(scoped)));
    return descriptor;
}

QCborMap sampleDescriptor()
{
    // "customers" has a single-column key, sourceID. phone is nullable and carries the unique
    // index customers_phone. vip is stored through the "boolean_integer" encoding, and dataJson
    // holds the whole data object with the "json" encoding.
    QCborMap customers;
    QCborMap customerColumns;
    customerColumns.insert(QStringLiteral("sourceID"), column("INTEGER", "sourceID", "identity", true));
    customerColumns.insert(QStringLiteral("sourceVersion"), column("TEXT", "sourceVersion"));
    customerColumns.insert(QStringLiteral("sourceUpdatedAt"), column("TEXT", "sourceUpdatedAt"));
    customerColumns.insert(QStringLiteral("fullName"), column("TEXT", "data.fullName"));
    customerColumns.insert(QStringLiteral("phone"), column("TEXT", "data.phone", "identity", false, true));
    customerColumns.insert(QStringLiteral("vip"), column("INTEGER", "data.vip", "boolean_integer"));
    customerColumns.insert(QStringLiteral("dataJson"), column("TEXT", "data", "json"));
    customers.insert(QStringLiteral("columns"), customerColumns);
    customers.insert(QStringLiteral("primaryKey"), QCborArray{QStringLiteral("sourceID")});
    QCborMap phoneIndex;
    phoneIndex.insert(QStringLiteral("name"), QStringLiteral("customers_phone"));
    phoneIndex.insert(QStringLiteral("columns"), QCborArray{QStringLiteral("phone")});
    phoneIndex.insert(QStringLiteral("unique"), true);
    customers.insert(QStringLiteral("indexes"), QCborArray{phoneIndex});

    // The table "order" and its column "group" are both SQL keywords, so SQL can name them only as
    // quoted identifiers. The key is the pair (sourceID, group), and group is read from
    // data.group.
    QCborMap order;
    QCborMap orderColumns;
    orderColumns.insert(QStringLiteral("sourceID"), column("INTEGER", "sourceID", "identity", true));
    orderColumns.insert(QStringLiteral("group"), column("TEXT", "data.group", "identity", true));
    orderColumns.insert(QStringLiteral("sourceVersion"), column("TEXT", "sourceVersion"));
    orderColumns.insert(QStringLiteral("sourceUpdatedAt"), column("TEXT", "sourceUpdatedAt"));
    orderColumns.insert(QStringLiteral("total"), column("REAL", "data.total"));
    orderColumns.insert(QStringLiteral("dataJson"), column("TEXT", "data", "json"));
    order.insert(QStringLiteral("columns"), orderColumns);
    order.insert(QStringLiteral("primaryKey"), QCborArray{QStringLiteral("sourceID"), QStringLiteral("group")});

    QCborMap tables;
    tables.insert(QStringLiteral("customers"), customers);
    tables.insert(QStringLiteral("order"), order);
    QCborMap examples;
    // Each example fits its declared columns: vip is a boolean for the boolean_integer column, and
    // total is 2.5 for the REAL column.
    examples.insert(QStringLiteral("customers"),
                    exampleRecord({{QStringLiteral("fullName"), QStringLiteral("Ayşe")}, {QStringLiteral("vip"), false}}));
    examples.insert(QStringLiteral("order"),
                    exampleRecord({{QStringLiteral("group"), QStringLiteral("a")}, {QStringLiteral("total"), 2.5}}));
    return envelope(tables, examples);
}

QCborMap fourColumnDescriptor()
{
    // No column reads a path under data here except dataJson, so every field of a record's data is
    // carried only by that column.
    QCborMap records;
    QCborMap columns;
    columns.insert(QStringLiteral("sourceID"), column("INTEGER", "sourceID", "identity", true));
    columns.insert(QStringLiteral("sourceVersion"), column("TEXT", "sourceVersion"));
    columns.insert(QStringLiteral("sourceUpdatedAt"), column("TEXT", "sourceUpdatedAt"));
    columns.insert(QStringLiteral("dataJson"), column("TEXT", "data", "json"));
    records.insert(QStringLiteral("columns"), columns);
    records.insert(QStringLiteral("primaryKey"), QCborArray{QStringLiteral("sourceID")});
    QCborMap index;
    index.insert(QStringLiteral("name"), QStringLiteral("records_updated"));
    index.insert(QStringLiteral("columns"), QCborArray{QStringLiteral("sourceUpdatedAt")});
    records.insert(QStringLiteral("indexes"), QCborArray{index});
    QCborMap tables;
    tables.insert(QStringLiteral("records"), records);
    QCborMap examples;
    // "note" has no column of its own in this table; only dataJson maps the data object.
    examples.insert(QStringLiteral("records"), exampleRecord({{QStringLiteral("note"), QStringLiteral("x")}}));
    return envelope(tables, examples);
}

QCborMap mirrorRecord(qint64 sourceID,
                      const QString &version,
                      const QString &updatedAt,
                      const QCborMap &data,
                      bool isDeleted)
{
    // syncedAt is the same fixed timestamp for every record, so records built at different times
    // still compare equal.
    QCborMap record;
    record.insert(QStringLiteral("sourceID"), sourceID);
    record.insert(QStringLiteral("sourceVersion"), version);
    record.insert(QStringLiteral("sourceUpdatedAt"), updatedAt);
    record.insert(QStringLiteral("syncedAt"), QStringLiteral("2024-05-01T10:00:00.000Z"));
    record.insert(QStringLiteral("isDeleted"), isDeleted);
    record.insert(QStringLiteral("data"), data);
    return record;
}

QCborMap exactObject(QByteArrayView text)
{
    const QCborValue value = json::parseExact(text);
    // Any JSON value other than an object ends the process and prints the offending text.
    if (!value.isMap())
        qFatal("not a JSON object: %s", text.toByteArray().constData());
    return value.toMap();
}

std::unique_ptr<MirrorStore> openTestStore(SecureStore *keys, const QString &dir,
                                           std::optional<MirrorSchema> schema, qint64 workspace,
                                           const QString &fileName)
{
    // The vault is a local object that lives only until MirrorStore::open has finished. await runs
    // the event loop meanwhile and rethrows a failed open, or throws WatchdogExpired after its 30
    // s default.
    SecureMirrorKeyVault vault(keys);
    return await(MirrorStore::open(dir,
                                   &vault,
                                   kTestAccount,
                                   workspace,
                                   MirrorStore::OpenOptions{fileName, std::move(schema)}));
}

QByteArray testKey(SecureStore *keys, qint64 workspace)
{
    SecureMirrorKeyVault vault(keys);
    // Asks a vault over the same SecureStore for the key of kTestAccount and workspace, then
    // copies its MirrorKey::kBytes bytes into the QByteArray form that rawRows and databaseDigest
    // take.
    const MirrorKey key = await(vault.keyFor(kTestAccount, workspace));
    return QByteArray(reinterpret_cast<const char *>(key.data()), MirrorKey::kBytes);
}

MirrorQueryResult queryNow(const MirrorStore &store, const QString &sql)
{
    return await(store.queryReadOnly(sql));
}

QList<QVariantList> rawRows(const QString &path, const QByteArray &key, const QString &sql)
{
    // A second, read-only connection independent of any open MirrorStore. The key is applied
    // before the statement is prepared.
    auto db = SqliteDatabase::open(path, SqliteDatabase::Access::ReadOnly);
    mirrordetail::applyKey(*db, MirrorKey(key));
    SqliteStatement statement = db->prepare(sql);
    QList<QVariantList> rows;
    // Each step yields one row with its values in column order. A statement that returns no rows
    // gives an empty list.
    while (statement.step()) {
        QVariantList row;
        for (int i = 0; i < statement.columnCount(); ++i)
            row.append(statement.value(i));
        rows.append(row);
    }
    return rows;
}

QByteArray databaseDigest(const QString &path, const QByteArray &key)
{
    auto db = SqliteDatabase::open(path, SqliteDatabase::Access::ReadOnly);
    mirrordetail::applyKey(*db, MirrorKey(key));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QStringList tables;
    {
        SqliteStatement master = db->prepare(
                QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"));
        while (master.step()) {
            for (int i = 0; i < 4; ++i)
                hash.addData(QByteArray(master.text(i).toUtf8() + '\x1f'));
            if (master.text(0) == u"table")
                tables.append(master.text(1));
        }
    }
    // Rows are ordered by their first two columns so the same content always hashes in the same
    // order. Values are separated by 0x1e, and each row ends with 0x1d, which keeps row boundaries
    // distinct.
    for (const QString &table : std::as_const(tables)) {
        SqliteStatement rows = db->prepare(QStringLiteral("SELECT * FROM ") + mirrordetail::quoted(table)
                                           + QStringLiteral(" ORDER BY 1, 2"));
        while (rows.step()) {
            for (int i = 0; i < rows.columnCount(); ++i)
                hash.addData(QByteArray(rows.value(i).toString().toUtf8() + '\x1e'));
            hash.addData("\x1d");
        }
    }
    // The hex form of a SHA-256 digest is 64 characters long.
    return hash.result().toHex();
}

} // namespace orvane::test
