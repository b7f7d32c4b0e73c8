#pragma once

#include <QCborMap>
#include <QList>
#include <QString>
#include <QStringList>

namespace orvane::devcloud {

// One declared column of a mirrored table, as the descriptor lists it.
struct MirrorColumnDef
{
    QString name;
    QString affinity;   // INTEGER, REAL, TEXT, BLOB
    QString sourcePath; // dot path into the record
    QString encoding = QStringLiteral("identity");
    bool nullable = false;
    bool primaryKey = false;
};

struct MirrorIndexDef
{
    QString name;
    QStringList columns;
    bool unique = false;
};

struct MirrorTableDef
{
    QString name;
    QList<MirrorColumnDef> columns;
    QList<MirrorIndexDef> indexes;
    QCborMap exampleData; // the "data" of the synthetic example row
};

// The tables a workspace mirrors and the descriptor the manifest sends for them. The hash is
// computed here with the stand-in's own canonical writer.
class MirrorSchemaDef final
{
public:
    // The default business tables: customers, products, orders, order_items.
    static MirrorSchemaDef standard();

    int revision = 1;
    QList<MirrorTableDef> tables;

    QString schemaVersion() const;
    QStringList tableNames() const;
    const MirrorTableDef *table(const QString &name) const;
    // Adds a nullable column to a table; false when the table is unknown or the name is taken.
    bool addColumn(const QString &table, const MirrorColumnDef &column);
    // The whole descriptor with its schemaHash.
    QCborMap descriptor() const;
};

} // namespace orvane::devcloud
