#pragma once

#include <QCborMap>
#include <QCborValue>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <QCoro/QCoroTask>

namespace orvane {

// One declared column of a mirrored table.
struct MirrorColumn
{
    QString name;
    QString affinity; // "INTEGER", "REAL", "TEXT" or "BLOB"
    bool nullable = false;
    bool primaryKey = false;
    QString sourcePath;         // dot-separated path into a mirrored record
    QStringList sourceSegments; // sourcePath split at the dots
    QString encoding;           // "identity", "boolean_integer" or "json"
};

// One declared index, with the declaration object kept as it was received.
struct MirrorIndex
{
    QString name;
    QStringList columns;
    bool unique = false;
    QCborMap declaration;
};

struct MirrorTableSchema
{
    QString name;
    QStringList primaryKey;
    QList<MirrorColumn> columns; // descriptor order = table column order = insert order
    QList<MirrorIndex> indexes;

    const MirrorColumn *column(const QString &columnName) const;
    QStringList columnNames() const;
};

// The validated form of the cloud's schema descriptor: the only source of table and column names
// for the encrypted mirror. The descriptor is untrusted; every rule failure rejects it whole
// with a FormatError carrying the Turkish message of the first rule that does not hold.
class MirrorSchema final
{
public:
    static constexpr int kEngineVersion = 1;

    // Validates a descriptor and proves it on its example rows. Pass the value from
    // json::parseExact so that reals such as 1.0 keep their form under the hash; the
    // QJsonObject overload is for descriptors built in memory.
    static QCoro::Task<MirrorSchema> parse(QCborValue descriptor);
    static QCoro::Task<MirrorSchema> parse(QJsonObject descriptor);
    // The same check without a coroutine frame (fuzzing, tools).
    static MirrorSchema parseNow(const QCborValue &descriptor);

    // Binds every table's example record; the examples are never stored.
    void validateExamples() const;

    // The values of one record for an insert, in the table's column order: qint64, double,
    // QString, QByteArray or a null QVariant. The record is read with json::parseExact: Qt's
    // JSON types turn 3.0 into 3, which an INTEGER column would then accept.
    QVariantList bind(const QString &tableName, const QCborMap &record) const;

    const QCborMap &descriptor() const { return m_descriptor; }
    qint64 revision() const { return m_revision; }
    const QString &schemaHash() const { return m_schemaHash; }
    const QList<MirrorTableSchema> &tables() const { return m_tables; }
    const MirrorTableSchema *table(const QString &name) const;
    QStringList tableNames() const;

    // The identifier rule for table, column, index and path-segment names.
    static bool isIdentifier(const QString &name);

private:
    MirrorSchema() = default;
    QVariant bindColumn(const QString &tableName, const MirrorColumn &column,
                        const QCborValue &record) const;
    // The encoding and affinity checks of one picked value.
    QVariant bindValue(const QString &tableName,
                       const MirrorColumn &column,
                       QCborValue value) const;

    QCborMap m_descriptor;
    qint64 m_revision = 0;
    QString m_schemaHash;
    QList<MirrorTableSchema> m_tables;
    QHash<QString, qsizetype> m_tableIndex;
};

} // namespace orvane
