/*
 * Validates a mirror schema descriptor, given as CBOR or JSON, and turns it into table and column
 * declarations that map records onto SQLite rows. parseNow checks the protocol and engine version,
 * then fixed safety declarations, then the identity and the SHA-256 over the scoped members. It
 * then checks each table through parseTable, which shares one TakenNames so index names cannot
 * clash across tables. Finally each table's synthetic example is run through bind, which walks a
 * column's source path into the record and converts the value by encoding, then affinity, throwing
 * FormatError on any mismatch.
 */
#include "mirrorschema.h"

#include <core/failure.h>
#include <core/json.h>

#include <QCborArray>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <limits>
#include <optional>

namespace orvane {
namespace {

// Every table must declare columns with exactly these names; parseTable refuses the descriptor
// otherwise.
const QString kSourceID = QStringLiteral("sourceID");
const QString kDataJson = QStringLiteral("dataJson");

// Tables the store keeps for itself. A descriptor table of the same name (SQLite compares names
// without regard to case) would make a snapshot reset delete the store's own metadata.
bool isReservedTableName(const QString &name)
{
    // Lower-casing first makes names such as Mirror_Meta or SQLITE_x count as reserved too.
    const QString lower = name.toLower();
    return lower == u"mirror_meta" || lower == u"processed_events" || lower == u"capabilities"
            || lower.startsWith(u"sqlite_");
}

const QRegularExpression &identifierPattern()
{
    // One leading letter or underscore plus up to 63 letters, digits or underscores, so a valid
    // name is 1 to 64 ASCII characters.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,63}$"));
    return pattern;
}

const QRegularExpression &hashPattern()
{
    // Exactly 64 lower-case hex digits, the length of a SHA-256 digest written in hex; upper-case
    // digits do not match.
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{64}$"));
    return pattern;
}

// Every validation failure goes through here, so parsing stops at the first problem found and no
// partial schema is returned.
[[noreturn]] void reject(const QString &message)
{
    throw FormatError(message);
}

// A JSON number truncated towards zero, saturated to the 64-bit range; none for other kinds.
std::optional<qint64> truncatedNumber(const QCborValue &value)
{
    if (value.isInteger())
        return value.toInteger();
    if (value.isDouble()) {
        const double d = std::trunc(value.toDouble());
        // 9.2233720368547758e18 is 2^63, one past the largest qint64, so converting it or anything
        // larger directly would overflow; 1e19 gives the maximum, while -3.7 truncates to -3.
        if (d >= 9.2233720368547758e18)
            return std::numeric_limits<qint64>::max();
        if (d <= -9.2233720368547758e18)
            return std::numeric_limits<qint64>::min();
        return qint64(d);
    }
    return std::nullopt;
}

bool isNumber(const QCborValue &value)
{
    return value.isInteger() || value.isDouble();
}

// The text a list element stands for when it names a descriptor key.
QString elementText(const QCborValue &value)
{
    // Integers, booleans and null become their JSON spelling, so a list ["id", 1] yields "id" and
    // "1". Other kinds fall back to canonical JSON, or to empty text if that fails.
    if (value.isString())
        return value.toString();
    if (value.isInteger())
        return QString::number(value.toInteger());
    if (value.isBool())
        return value.isTrue() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isNull() || value.isUndefined())
        return QStringLiteral("null");
    try {
        return QString::fromUtf8(json::canonical(value));
    } catch (const FormatError &) {
        return QString();
    }
}

QStringList textList(const QCborValue &value)
{
    QStringList out;
    // A non-array gives an empty list, which callers treat as a missing declaration: no primary
    // key, no index columns, or no hash scope.
    if (!value.isArray())
        return out;
    for (const QCborValue &element : value.toArray())
        out.append(elementText(element));
    return out;
}

QString typeName(const QCborValue &value)
{
    // These names only feed error messages; Undefined is reported the same as Null.
    switch (value.type()) {
    case QCborValue::Integer: return QStringLiteral("integer");
    case QCborValue::Double: return QStringLiteral("real");
    case QCborValue::String: return QStringLiteral("string");
    case QCborValue::True:
    case QCborValue::False: return QStringLiteral("boolean");
    case QCborValue::Array: return QStringLiteral("array");
    case QCborValue::Map: return QStringLiteral("object");
    case QCborValue::Null:
    case QCborValue::Undefined: return QStringLiteral("null");
    case QCborValue::ByteArray: return QStringLiteral("bytes");
    default: return QStringLiteral("unknown");
    }
}

// A string-keyed copy; members with other keys cannot come from JSON and are dropped.
QCborMap stringKeyed(const QCborValue &value)
{
    QCborMap out;
    if (!value.isMap())
        return out;
    const QCborMap map = value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.key().isString())
            out.insert(it.key().toString(), it.value());
    }
    return out;
}

bool isOneOf(const QCborValue &value, std::initializer_list<const char16_t *> allowed)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    for (const char16_t *candidate : allowed) {
        // The comparison is exact and case-sensitive, so "integer" is not accepted where INTEGER
        // is expected.
        if (text == QStringView(candidate))
            return true;
    }
    return false;
}

bool equalsText(const QCborValue &value, const char16_t *expected)
{
    return value.isString() && value.toString() == QStringView(expected);
}

// A list of byte values as bytes; none when any element is not an integer 0-255.
std::optional<QByteArray> byteList(const QCborValue &value)
{
    // A CBOR byte string passes unchanged; an array such as [0, 255] becomes two bytes, while
    // [256] or [-1] gives none and so a type mismatch.
    if (value.isByteArray())
        return value.toByteArray();
    if (!value.isArray())
        return std::nullopt;
    const QCborArray array = value.toArray();
    QByteArray bytes;
    bytes.reserve(array.size());
    for (const QCborValue &element : array) {
        if (!element.isInteger() || element.toInteger() < 0 || element.toInteger() > 255)
            return std::nullopt;
        bytes.append(char(element.toInteger()));
    }
    return bytes;
}

// Names SQLite already uses in one database: tables (and indexes) are one namespace there, and
// it compares names without regard to ASCII case.
struct TakenNames
{
    QSet<QString> tables;  // lower case, every table of the descriptor
    QSet<QString> indexes; // lower case, the indexes of the tables read so far
};

// Parses one table: columns first, then the primary key against them, then indexes, recording each
// index name in `taken` so that later tables see it.
MirrorTableSchema parseTable(const QString &tableName,
                             const QCborMap &declaration,
                             TakenNames &taken)
{
    MirrorTableSchema table;
    table.name = tableName;

    const QCborValue columns = declaration.value(QStringLiteral("columns"));
    const QStringList primaryKey = textList(declaration.value(QStringLiteral("primaryKey")));
    // Both the columns map and the primary key list must be non-empty before any column is
    // examined.
    if (!columns.isMap() || columns.toMap().isEmpty() || primaryKey.isEmpty())
        reject(tableName + QStringLiteral(" tablo tanımı eksik."));

    const QCborMap columnMap = columns.toMap();
    QSet<QString> columnsLower; // "Name" and "name" are one column to SQLite
    for (auto it = columnMap.begin(); it != columnMap.end(); ++it) {
        const QString columnName = it.key().isString() ? it.key().toString() : QString();
        // A non-string key becomes empty text, which isIdentifier rejects.
        if (!MirrorSchema::isIdentifier(columnName) || !it.value().isMap()
            || columnsLower.contains(columnName.toLower())) {
            reject(tableName + QStringLiteral(" kolon tanımı geçersiz."));
        }
        columnsLower.insert(columnName.toLower());
        const QCborMap spec = it.value().toMap();
        const QCborValue affinity = spec.value(QStringLiteral("affinity"));
        const QCborValue encoding = spec.value(QStringLiteral("encoding"));
        const QCborValue sourcePath = spec.value(QStringLiteral("sourcePath"));
        // The path is split on dots and each segment must be an identifier: "author.name" gives
        // two segments, while "author..name" or ".x" contains an empty segment and is refused.
        bool validPath = sourcePath.isString() && !sourcePath.toString().isEmpty();
        const QStringList segments = validPath ? sourcePath.toString().split(QLatin1Char('.'))
                                               : QStringList();
        for (const QString &segment : segments)
            validPath = validPath && MirrorSchema::isIdentifier(segment);
        if (!isOneOf(affinity, {u"INTEGER", u"REAL", u"TEXT", u"BLOB"})
            || !isOneOf(encoding, {u"identity", u"boolean_integer", u"json"}) || !validPath) {
            reject(tableName + u'.' + columnName + QStringLiteral(" descriptor geçersiz."));
        }
        MirrorColumn column;
        column.name = columnName;
        column.affinity = affinity.toString();
        column.encoding = encoding.toString();
        column.sourcePath = sourcePath.toString();
        column.sourceSegments = segments;
        // Only an explicit true counts; a missing flag makes the column non-nullable and not a key
        // column.
        column.nullable = spec.value(QStringLiteral("nullable")).isTrue();
        column.primaryKey = spec.value(QStringLiteral("primaryKey")).isTrue();
        table.columns.append(column);
    }

    const QString keyMessage = tableName + QStringLiteral(" primary key bildirimi geçersiz.");
    QSet<QString> keyColumns;
    // Each listed key column must exist, be marked primaryKey in its own spec, and be listed once.
    for (const QString &keyColumn : primaryKey) {
        const MirrorColumn *column = table.column(keyColumn);
        if (!column || !column->primaryKey || keyColumns.contains(keyColumn))
            reject(keyMessage);
        keyColumns.insert(keyColumn);
    }
    // Besides the key columns, every table must carry sourceID and dataJson columns.
    if (!table.column(kSourceID) || !table.column(kDataJson))
        reject(keyMessage);
    table.primaryKey = primaryKey;

    const QCborValue indexes = declaration.value(QStringLiteral("indexes"));
    // A missing or null indexes member means no indexes: toArray on a non-array gives an empty
    // array, so the loop below does not run.
    if (!indexes.isUndefined() && !indexes.isNull() && !indexes.isArray())
        reject(QStringLiteral("Geçersiz indeks."));
    for (const QCborValue &element : indexes.toArray()) {
        if (!element.isMap())
            reject(QStringLiteral("Geçersiz indeks."));
        const QCborMap index = element.toMap();
        const QCborValue name = index.value(QStringLiteral("name"));
        const QStringList indexColumns = textList(index.value(QStringLiteral("columns")));
        // For a non-string name this is empty text, and `valid` already fails on isString.
        const QString lowerName = name.toString().toLower();
        // A name already used in the database would make "CREATE INDEX IF NOT EXISTS" fail at
        // open (a table of that name) or silently skip this index (an index of that name).
        bool valid = name.isString() && MirrorSchema::isIdentifier(name.toString())
                     && !indexColumns.isEmpty() && !taken.tables.contains(lowerName)
                     && !taken.indexes.contains(lowerName) && !isReservedTableName(lowerName);
        for (const QString &indexColumn : indexColumns)
            valid = valid && table.column(indexColumn);
        if (!valid)
            reject(QStringLiteral("Geçersiz indeks descriptor."));
        taken.indexes.insert(lowerName);
        // The raw index map is kept alongside the parsed name, columns and unique flag.
        table.indexes.append(MirrorIndex{name.toString(), indexColumns,
                                         index.value(QStringLiteral("unique")).isTrue(), index});
    }
    return table;
}

} // namespace

const MirrorColumn *MirrorTableSchema::column(const QString &columnName) const
{
    for (const MirrorColumn &candidate : columns) {
        if (candidate.name == columnName)
            return &candidate;
    }
    return nullptr;
}

QStringList MirrorTableSchema::columnNames() const
{
    QStringList names;
    names.reserve(columns.size());
    for (const MirrorColumn &column : columns)
        names.append(column.name);
    return names;
}

// The same check serves table, column and index names and every source path segment.
bool MirrorSchema::isIdentifier(const QString &name)
{
    return identifierPattern().match(name).hasMatch();
}

QCoro::Task<MirrorSchema> MirrorSchema::parse(QCborValue descriptor)
{
    // Both overloads parse inside the coroutine body, so a FormatError thrown by parseNow reaches
    // the caller when it awaits the task.
    co_return parseNow(descriptor);
}

QCoro::Task<MirrorSchema> MirrorSchema::parse(QJsonObject descriptor)
{
    co_return parseNow(QCborMap::fromJsonObject(descriptor));
}

MirrorSchema MirrorSchema::parseNow(const QCborValue &input)
{
    // Non-string keys are dropped here, so every later lookup by name sees only JSON-shaped
    // members.
    const QCborMap descriptor = stringKeyed(input);
    auto member = [&descriptor](const char *key) {
        return descriptor.value(QLatin1StringView(key));
    };

    // 1. Protocol and engine version, before anything else is looked at.
    const QCborValue protocol = member("protocolVersion");
    const std::optional<qint64> engine = truncatedNumber(member("minimumSchemaEngineVersion"));
    // protocolVersion must be a number equal to 1, and the engine version, truncated so that 1.9
    // counts as 1, must be present and not exceed kEngineVersion.
    if (!(isNumber(protocol) && protocol.toDouble() == 1.0) || !engine || *engine > kEngineVersion)
        reject(QStringLiteral("Desteklenmeyen mirror şema protokolü."));

    // 2. The safety declarations the client relies on.
    if (!equalsText(member("storageMode"), u"declared_columns_plus_data_json")
        || !equalsText(member("typeInference"), u"forbidden")
        || !equalsText(member("rawSqlFromBackend"), u"forbidden")
        || !equalsText(member("unknownFieldAction"), u"reject_schema_and_refresh_manifest")
        || !equalsText(member("jsonEncoding"), u"utf8_json_text")
        || !equalsText(member("schemaHashAlgorithm"), u"sha256_canonical_json")) {
        reject(QStringLiteral("Güvensiz mirror şema bildirimi."));
    }

    // 3. Identity.
    const std::optional<qint64> revision = truncatedNumber(member("revision"));
    const QCborValue hashValue = member("schemaHash");
    const QString schemaHash = hashValue.isString() ? hashValue.toString() : QString();
    const QStringList scope = textList(member("schemaHashScope"));
    // The revision must be positive and the hash must match the 64-hex pattern. The scope must be
    // non-empty, with every key it lists present in the descriptor.
    bool identityComplete = revision && *revision > 0 && hashValue.isString()
            && hashPattern().match(schemaHash).hasMatch() && !scope.isEmpty();
    for (const QString &key : scope)
        identityComplete = identityComplete && descriptor.contains(key);
    if (!identityComplete)
        reject(QStringLiteral("Eksik mirror şema kimliği."));

    // 4. The hash over the scoped members.
    QCborMap scoped;
    // The hash covers only the members named in schemaHashScope, gathered into a fresh map.
    for (const QString &key : scope)
        scoped.insert(key, descriptor.value(key));
    QString computed;
    try {
        computed = json::canonicalSha256(QCborValue(scoped));
    } catch (const FormatError &) {
        // An empty result can never equal a hash that already passed the pattern check, so a
        // canonicalization failure ends as a hash mismatch.
        computed.clear();
    }
    if (computed != schemaHash)
        reject(QStringLiteral("Mirror şema hash doğrulaması başarısız."));

    // 5. Tables.
    const QCborValue tables = member("tables");
    if (!tables.isMap() || tables.toMap().isEmpty())
        reject(QStringLiteral("Mirror tablo bildirimi boş."));

    MirrorSchema schema;
    schema.m_descriptor = descriptor;
    // The revision is present here, since identityComplete required it.
    schema.m_revision = *revision;
    schema.m_schemaHash = schemaHash;
    QSet<QString> seenLower;
    const QCborMap tableMap = tables.toMap();
    TakenNames taken;
    // Every table name is collected before any table is parsed, so an index in the first table
    // cannot take the name of a table declared after it.
    for (auto it = tableMap.begin(); it != tableMap.end(); ++it) {
        if (it.key().isString())
            taken.tables.insert(it.key().toString().toLower());
    }
    for (auto it = tableMap.begin(); it != tableMap.end(); ++it) {
        const QString tableName = it.key().isString() ? it.key().toString() : QString();
        // Names that differ only in case, such as Orders and orders, are refused because SQLite
        // would treat them as one table.
        if (!isIdentifier(tableName) || !it.value().isMap() || isReservedTableName(tableName)
            || seenLower.contains(tableName.toLower())) {
            reject(QStringLiteral("Geçersiz mirror tablo bildirimi."));
        }
        seenLower.insert(tableName.toLower());
        // The index maps the exact-case name to the table's position in m_tables, so table()
        // lookups are case-sensitive even though duplicates are checked without regard to case.
        schema.m_tableIndex.insert(tableName, schema.m_tables.size());
        schema.m_tables.append(parseTable(tableName, it.value().toMap(), taken));
    }

    // This runs after the tables are in place, because validation binds through table(); a failing
    // example throws out of parseNow.
    schema.validateExamples();
    return schema;
}

void MirrorSchema::validateExamples() const
{
    const QCborValue exampleRows = m_descriptor.value(QStringLiteral("exampleRows"));
    const QCborMap rows = exampleRows.toMap();
    // exampleRows must state synthetic true and persistToBusinessTables false explicitly, and hold
    // an items map with one example per declared table, keyed by table name.
    if (!exampleRows.isMap() || !rows.value(QStringLiteral("synthetic")).isTrue()
        || !rows.value(QStringLiteral("persistToBusinessTables")).isFalse()
        || !rows.value(QStringLiteral("items")).isMap()) {
        reject(QStringLiteral("Mirror doğrulama örnekleri geçersiz."));
    }
    const QCborMap items = rows.value(QStringLiteral("items")).toMap();
    for (const MirrorTableSchema &table : m_tables) {
        const QCborValue example = items.value(table.name);
        if (!example.isMap())
            reject(table.name + QStringLiteral(" örneği eksik."));
        // The bound values are discarded; only whether binding throws matters here.
        bind(table.name, example.toMap());
    }
}

const MirrorTableSchema *MirrorSchema::table(const QString &name) const
{
    const auto it = m_tableIndex.constFind(name);
    // The returned pointer points into m_tables and stays valid while this schema is unchanged.
    return it == m_tableIndex.constEnd() ? nullptr : &m_tables.at(it.value());
}

QStringList MirrorSchema::tableNames() const
{
    QStringList names;
    names.reserve(m_tables.size());
    for (const MirrorTableSchema &table : m_tables)
        names.append(table.name);
    return names;
}

QVariantList MirrorSchema::bind(const QString &tableName, const QCborMap &record) const
{
    const MirrorTableSchema *declared = table(tableName);
    if (!declared)
        reject(tableName + QStringLiteral(" tanımlı değil."));
    QVariantList values;
    values.reserve(declared->columns.size());
    // Values come back in column declaration order, one per column, the same order columnNames()
    // gives.
    const QCborValue root(record);
    for (const MirrorColumn &column : declared->columns)
        values.append(bindColumn(tableName, column, root));
    return values;
}

QVariant MirrorSchema::bindColumn(const QString &tableName, const MirrorColumn &column,
                                  const QCborValue &record) const
{
    QCborValue value = record;
    // Each segment descends one map level; reaching a non-map makes the rest of the path null. So
    // {"author":"x"} with path author.name binds null, which passes only for a nullable column.
    for (const QString &segment : column.sourceSegments)
        value = value.isMap() ? value.toMap().value(segment) : QCborValue(QCborValue::Null);
    return bindValue(tableName, column, std::move(value));
}

QVariant MirrorSchema::bindValue(const QString &tableName,
                                 const MirrorColumn &column,
                                 QCborValue value) const
{
    // Built only for a message: binding runs for every column of every record.
    auto prefix = [&]() -> QString { return tableName + u'.' + column.name; };
    // Null and undefined are accepted only for nullable columns and bind as a null QVariant,
    // skipping the encoding and affinity checks.
    if (value.isNull() || value.isUndefined()) {
        if (column.nullable)
            return QVariant();
        reject(prefix() + QStringLiteral(" null olamaz."));
    }

    if (column.encoding == u"boolean_integer") {
        if (!value.isBool()) {
            reject(prefix() + QStringLiteral(" kodlaması boolean bekliyor (gelen ") + typeName(value)
                   + QStringLiteral(")."));
        }
        // true becomes 1 and false becomes 0 before the affinity check, so such a column binds
        // only if it declares INTEGER or REAL.
        value = QCborValue(qint64(value.isTrue() ? 1 : 0));
    } else if (column.encoding == u"json") {
        try {
            // Any value, object or scalar, is replaced by its canonical JSON text, so a json
            // column binds only if its affinity is TEXT.
            value = QCborValue(QString::fromUtf8(json::canonical(value)));
        } catch (const FormatError &) {
            reject(prefix() + QStringLiteral(" geçerli JSON olarak kodlanamıyor."));
        }
    }

    // The message names the value's kind after encoding, so a json column declared INTEGER reports
    // string as what came.
    auto mismatch = [&]() {
        reject(prefix() + QStringLiteral(" türü descriptor ile uyuşmuyor (beklenen ") + column.affinity
               + QStringLiteral(", gelen ") + typeName(value) + QStringLiteral(")."));
    };
    if (column.affinity == u"INTEGER") {
        if (!value.isInteger())
            mismatch();
        return QVariant(value.toInteger());
    }
    if (column.affinity == u"REAL") {
        // A REAL column accepts an integer and keeps it as a 64-bit integer instead of converting
        // it to double.
        if (value.isInteger())
            return QVariant(value.toInteger());
        if (!value.isDouble())
            mismatch();
        return QVariant(value.toDouble());
    }
    if (column.affinity == u"TEXT") {
        if (!value.isString())
            mismatch();
        return QVariant(value.toString());
    }
    // Any affinity other than the three above is BLOB, the only other value parseTable lets
    // through.
    const std::optional<QByteArray> bytes = byteList(value);
    if (!bytes)
        mismatch();
    return QVariant(*bytes);
}

} // namespace orvane
