#pragma once

#include "mirrorschema.h"
#include "securemirrorkeyvault.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvane {

class SqliteDatabase;
class SqliteStatement;

// What one read-only query returns to the agent. Rows hold their values in column order.
struct MirrorQueryResult
{
    qint64 workspaceID = 0;
    QString freshness;
    std::optional<QString> lastSyncAt;
    std::optional<QString> schemaVersion;
    QStringList columns;
    QList<QJsonArray> rows;
    bool truncated = false;

    // {workspaceID, freshness, lastSyncAt, schemaVersion, columns, rows, truncated}; each row an
    // object of column name to value.
    QJsonObject toJsonObject() const;
    // The same as compact JSON text with the members (and each row's columns) in that order.
    QByteArray toCompactJson() const;
};

// The encrypted local copy of one workspace's business data (SQLCipher, one file per account and
// workspace): the entity tables, sync metadata, the applied change events and the capability
// catalogue. The sync service is its only writer; the agent reads it only through queryReadOnly,
// on a separate read-only connection. All calls except open and deleteDatabaseFiles are
// synchronous and run on the event loop's thread. Database failures throw DatabaseError, bad
// input FormatError with the message the agent or the user sees.
class MirrorStore final
{
public:
    struct OpenOptions
    {
        QString fileName; // default: "workspace_" + workspace id + ".db"
        std::optional<MirrorSchema> schema; // none: the fixed fallback layout
    };

    static const QStringList &fallbackEntityTypes();
    static QString defaultFileName(qint64 workspaceId);

    // Creates the directory, keys and opens (or creates) the database, refuses a build without
    // encryption ("SQLCipher kullanılamıyor."), and creates the fixed and entity tables.
    static QCoro::Task<std::unique_ptr<MirrorStore>> open(QString directory,
                                                          SecureMirrorKeyVault vault,
                                                          QString accountId, qint64 workspaceId,
                                                          OpenOptions options = {});
    ~MirrorStore();
    MirrorStore(const MirrorStore &) = delete;
    MirrorStore &operator=(const MirrorStore &) = delete;

    const QString &filePath() const { return m_filePath; }
    qint64 workspaceID() const { return m_workspaceID; }
    const std::optional<MirrorSchema> &schema() const { return m_schema; }
    bool isOpen() const;

    std::optional<QString> meta(const QString &key) const;
    void setMeta(const QString &key, const QString &value);
    void removeMeta(const QString &key);
    qint64 lastEventID() const;

    QStringList entityTypes() const;
    // Throws std::invalid_argument (argument "entityType") for a name that is not an entity type.
    void requireEntityType(const QString &name) const;

    // Runs `action` inside BEGIN IMMEDIATE … COMMIT; rolls back and rethrows when it throws.
    void transaction(const std::function<void()> &action);

    void upsert(const QString &entityType, const QJsonObject &record);
    void applyEvent(const QString &entityType, const QJsonObject &event, const QJsonObject &record,
                    qint64 eventID);
    void advanceEvent(const QJsonObject &event, qint64 eventID);
    void replaceSnapshotPage(const QString &entityType, const QJsonArray &records);

    // Pieces of a snapshot reset, for use inside transaction().
    void deleteAllRows(const QString &entityType);
    void deleteProcessedEvents();
    // "ok" for a sound file, otherwise the first problem the check reports.
    QString integrityCheck();

    void replaceCapabilities(const QJsonObject &catalogue);
    std::optional<QJsonObject> capability(const QString &capabilityID) const;
    QJsonArray availableCapabilities() const;

    // One read-only SELECT of the agent: at most 200 rows and 64 KiB of row JSON.
    MirrorQueryResult queryReadOnly(const QString &sql) const;

    void close();
    // Deletes the file and its "-wal" and "-shm" companions; the keychain item stays.
    static QCoro::Task<void> deleteDatabaseFiles(QString file);

    // True when the stored row is newer than the incoming one and must be kept.
    static bool isNewer(const QString &storedVersion, const QString &storedUpdatedAt,
                        const QString &incomingVersion, const QString &incomingUpdatedAt);

private:
    MirrorStore(QString filePath, qint64 workspaceID, QByteArray key,
                std::optional<MirrorSchema> schema, std::unique_ptr<SqliteDatabase> db);

    struct EntityTable;
    void createTables();
    const EntityTable &entityTable(const QString &entityType) const;
    void requireOpen() const;
    static void validateCapability(const QJsonValue &item);
    static QJsonObject capabilityRow(SqliteStatement &row);

    QString m_filePath;
    qint64 m_workspaceID;
    QByteArray m_key;
    std::optional<MirrorSchema> m_schema;
    std::unique_ptr<SqliteDatabase> m_db;
    std::vector<EntityTable> m_entityTables;
};

} // namespace orvane
