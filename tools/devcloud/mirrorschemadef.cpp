/*
 * Declares the standard mirrored tables and renders them into the descriptor that the manifest
 * sends. makeTable builds each table as identity columns, then business columns that read from
 * paths inside data, then a trailing dataJson column holding the whole data object. addColumn
 * keeps dataJson in that last position. descriptor lists the columns, primary keys, indexes and
 * one synthetic example row per table. It then hashes the members named in schemaHashScope with
 * devjson::canonicalSha256 and adds the result as schemaHash. Changing any table, column, index,
 * example or the revision therefore changes the hash.
 */
#include "mirrorschemadef.h"

#include "devjson.h"

#include <QCborArray>

namespace orvane::devcloud {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Every table starts with the record's identity; the business columns are nullable because a
// deleted record arrives with an empty data object.
QList<MirrorColumnDef> identityColumns()
{
    // sourceID is the only primary key and is not nullable. The other identity columns are neither
    // nullable nor keys, and isDeleted is stored as a boolean integer.
    return {
            {key("sourceID"), key("INTEGER"), key("sourceID"), key("identity"), false, true},
            {key("sourceVersion"), key("TEXT"), key("sourceVersion")},
            {key("sourceUpdatedAt"), key("TEXT"), key("sourceUpdatedAt")},
            {key("syncedAt"), key("TEXT"), key("syncedAt")},
            {key("isDeleted"), key("INTEGER"), key("isDeleted"), key("boolean_integer")},
    };
}

// By default a column reads data.<name>, so dataColumn("city", "TEXT") reads data.city. A path
// argument overrides this, as phone reads data.contact.phone. Business columns made here are
// always nullable and never primary keys.
MirrorColumnDef dataColumn(const char *name,
                           const char *affinity,
                           const char *path = nullptr,
                           const char *encoding = "identity")
{
    return {key(name),
            key(affinity),
            path ? key(path) : key("data.") + key(name),
            key(encoding),
            true,
            false};
}

// dataJson carries the whole data object as JSON text and is not nullable.
MirrorColumnDef dataJsonColumn()
{
    return {key("dataJson"), key("TEXT"), key("data"), key("json"), false, false};
}

MirrorTableDef makeTable(const char *name,
                         QList<MirrorColumnDef> business,
                         QList<MirrorIndexDef> indexes,
                         QCborMap example)
{
    // Column order is identity columns, then business columns, then dataJson last. addColumn
    // relies on that order when it inserts.
    MirrorTableDef def{key(name), identityColumns(), std::move(indexes), std::move(example)};
    def.columns.append(business);
    def.columns.append(dataJsonColumn());
    return def;
}

QCborMap exampleRecord(const MirrorTableDef &table)
{
    // Every example row uses sourceID 1 and version "1" together with the table's exampleData.
    // descriptor marks these rows as synthetic and not for the business tables.
    return QCborMap{{key("sourceID"), 1},
                    {key("sourceVersion"), key("1")},
                    {key("sourceUpdatedAt"), key("2026-01-01T00:00:00.000Z")},
                    {key("syncedAt"), key("2026-01-01T00:00:00.000Z")},
                    {key("isDeleted"), false},
                    {key("data"), table.exampleData}};
}

} // namespace

MirrorSchemaDef MirrorSchemaDef::standard()
{
    MirrorSchemaDef schema;
    // The example data matches each table's business columns, including null phone, discountRate
    // and note values and JSON tags and attributes, so each declared path has a sample.
    schema.tables = {
            makeTable("customers",
                      {dataColumn("fullName", "TEXT"),
                       dataColumn("city", "TEXT"),
                       dataColumn("phone", "TEXT", "data.contact.phone"),
                       dataColumn("loyaltyPoints", "INTEGER"),
                       dataColumn("balance", "REAL"),
                       dataColumn("isActive", "INTEGER", nullptr, "boolean_integer"),
                       dataColumn("tags", "TEXT", nullptr, "json")},
                      {{key("customers_by_city"), {key("city")}, false}},
                      QCborMap{{key("fullName"), QString::fromUtf8("Örnek Müşteri")},
                               {key("city"), QString::fromUtf8("İzmir")},
                               {key("contact"),
                                QCborMap{{key("phone"), QCborValue(QCborValue::Null)}}},
                               {key("loyaltyPoints"), 10},
                               {key("balance"), 12.5},
                               {key("isActive"), true},
                               {key("tags"), QCborArray{key("örnek")}}}),
            makeTable("products",
                      {dataColumn("name", "TEXT"),
                       dataColumn("category", "TEXT"),
                       dataColumn("unitPrice", "REAL"),
                       dataColumn("stock", "INTEGER"),
                       dataColumn("attributes", "TEXT", nullptr, "json")},
                      {{key("products_by_category"), {key("category")}, false}},
                      QCborMap{{key("name"), QString::fromUtf8("Örnek ürün")},
                               {key("category"), key("Genel")},
                               {key("unitPrice"), 1.0},
                               {key("stock"), 3},
                               {key("attributes"), QCborMap{}}}),
            makeTable("orders",
                      {dataColumn("customerID", "INTEGER"),
                       dataColumn("orderNumber", "TEXT"),
                       dataColumn("status", "TEXT"),
                       dataColumn("totalAmount", "REAL"),
                       dataColumn("discountRate", "REAL"),
                       dataColumn("placedAt", "TEXT"),
                       dataColumn("note", "TEXT")},
                      {{key("orders_by_customer"), {key("customerID")}, false},
                       {key("orders_by_number"), {key("orderNumber")}, true}},
                      QCborMap{{key("customerID"), 1},
                               {key("orderNumber"), key("SP-0001")},
                               {key("status"), key("hazırlanıyor")},
                               {key("totalAmount"), 10.0},
                               {key("discountRate"), QCborValue(QCborValue::Null)},
                               {key("placedAt"), key("2026-01-01T00:00:00.000Z")},
                               {key("note"), QCborValue(QCborValue::Null)}}),
            makeTable("order_items",
                      {dataColumn("orderID", "INTEGER"),
                       dataColumn("productID", "INTEGER"),
                       dataColumn("quantity", "INTEGER"),
                       dataColumn("unitPrice", "REAL"),
                       dataColumn("lineTotal", "REAL")},
                      {{key("order_items_by_order"), {key("orderID")}, false}},
                      QCborMap{{key("orderID"), 1},
                               {key("productID"), 1},
                               {key("quantity"), 2},
                               {key("unitPrice"), 5.0},
                               {key("lineTotal"), 10.0}}),
    };
    return schema;
}

QString MirrorSchemaDef::schemaVersion() const
{
    // The revision number is appended after the fixed prefix, so revision 3 gives a version ending
    // in r3.
    return QStringLiteral("2026.05.r%1").arg(revision);
}

QStringList MirrorSchemaDef::tableNames() const
{
    QStringList names;
    for (const MirrorTableDef &t : tables)
        names.append(t.name);
    return names;
}

// A linear search by exact name. The returned pointer points into tables, so it stays valid only
// until that list is changed.
const MirrorTableDef *MirrorSchemaDef::table(const QString &name) const
{
    for (const MirrorTableDef &t : tables) {
        if (t.name == name)
            return &t;
    }
    return nullptr;
}

// A duplicate name within the table is refused. The copy is forced nullable and non-key whatever
// the caller passed, so sourceID remains the only key.
bool MirrorSchemaDef::addColumn(const QString &tableName, const MirrorColumnDef &column)
{
    for (MirrorTableDef &t : tables) {
        if (t.name != tableName)
            continue;
        for (const MirrorColumnDef &existing : std::as_const(t.columns)) {
            if (existing.name == column.name)
                return false;
        }
        MirrorColumnDef added = column;
        added.nullable = true;
        added.primaryKey = false;
        // Inserting at size-1 relies on makeTable having put dataJson last. revision is not
        // changed here, so any revision bump is left to the caller.
        t.columns.insert(t.columns.size() - 1, added); // dataJson stays last
        return true;
    }
    return false;
}

QCborMap MirrorSchemaDef::descriptor() const
{
    QCborMap tableMap;
    QCborMap examples;
    for (const MirrorTableDef &t : tables) {
        QCborMap columns;
        QCborArray primaryKey;
        for (const MirrorColumnDef &c : t.columns) {
            // nullable and primaryKey appear only when true, so false flags are absent from the
            // canonical JSON and from the hash.
            QCborMap column{{key("affinity"), c.affinity},
                            {key("sourcePath"), c.sourcePath},
                            {key("encoding"), c.encoding}};
            if (c.nullable)
                column.insert(key("nullable"), true);
            if (c.primaryKey) {
                column.insert(key("primaryKey"), true);
                // primaryKey lists the key columns in column order; for the standard tables that
                // is just sourceID.
                primaryKey.append(c.name);
            }
            columns.insert(c.name, column);
        }
        QCborArray indexes;
        for (const MirrorIndexDef &index : t.indexes) {
            QCborMap declaration{{key("name"), index.name},
                                 {key("columns"), QCborArray::fromStringList(index.columns)}};
            // unique appears only for unique indexes such as orders_by_number, so non-unique
            // declarations carry just a name and columns.
            if (index.unique)
                declaration.insert(key("unique"), true);
            indexes.append(declaration);
        }
        tableMap.insert(t.name,
                        QCborMap{{key("columns"), columns},
                                 {key("primaryKey"), primaryKey},
                                 {key("indexes"), indexes}});
        examples.insert(t.name, exampleRecord(t));
    }

    QCborMap descriptor{
            {key("protocolVersion"), 1},
            {key("minimumSchemaEngineVersion"), 1},
            {key("storageMode"), key("declared_columns_plus_data_json")},
            {key("typeInference"), key("forbidden")},
            {key("rawSqlFromBackend"), key("forbidden")},
            {key("unknownFieldAction"), key("reject_schema_and_refresh_manifest")},
            {key("jsonEncoding"), key("utf8_json_text")},
            {key("schemaHashAlgorithm"), key("sha256_canonical_json")},
            {key("revision"), revision},
            {key("schemaHashScope"),
             QCborArray{key("protocolVersion"),
                        key("minimumSchemaEngineVersion"),
                        key("storageMode"),
                        key("revision"),
                        key("tables"),
                        key("exampleRows")}},
            {key("tables"), tableMap},
            {key("exampleRows"),
             QCborMap{{key("synthetic"), true},
                      {key("persistToBusinessTables"), false},
                      {key("items"), examples}}},
    };
    // Only the members named in schemaHashScope are hashed, and they are read back from the
    // descriptor itself. Members outside the scope, such as typeInference or jsonEncoding, can
    // change without changing the hash. schemaHash is inserted afterwards, so it never covers
    // itself.
    QCborMap scoped;
    for (const QCborValue &name : descriptor.value(key("schemaHashScope")).toArray())
        scoped.insert(name.toString(), descriptor.value(name.toString()));
    descriptor.insert(key("schemaHash"), devjson::canonicalSha256(scoped));
    return descriptor;
}

} // namespace orvane::devcloud
