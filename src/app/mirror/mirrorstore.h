#pragma once

#include "mirrorkey.h"
#include "mirrorschema.h"
#include "securemirrorkeyvault.h"

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvane {

class MirrorQueryReader;
class SqliteDatabase;
class SqliteStatement;

// What one read-only query returns to the agent. Rows hold their values in column order, as the
// exact reader's values: integers, reals (a REAL 100.0 stays 100.0), texts, null; blobs become
// standard base64 text. Column names are unique, so every value of a row has a member of its
// own: the agent's SELECT runs as a subquery, and SQLite names a repeated column of a subquery
// "name:1", "name:2", … (names that differ only in case count as repeated).
struct MirrorQueryResult
{
    qint64 workspaceID = 0;
    QString freshness;
    std::optional<QString> lastSyncAt;
    std::optional<QString> schemaVersion;
    QStringList columns;
    QList<QCborArray> rows;
    bool truncated = false;

    // {workspaceID, freshness, lastSyncAt, schemaVersion, columns, rows, truncated} as compact
    // JSON text in that order, each row an object of column name to value in column order.
    QByteArray toCompactJson() const;
};

// The encrypted local copy of one workspace's business data (SQLCipher, one file per account and
// workspace): the entity tables, sync metadata, the applied change events and the capability
// catalogue. The sync service is its only writer; the agent reads it only through queryReadOnly,
// which runs on a thread of its own over a separate read-only connection. All other calls except
// open and deleteDatabaseFiles are synchronous and run on the event loop's thread. Database
// failures throw DatabaseError, bad input FormatError with the message the agent or the user sees.
//
// Records, events and catalogues are taken as the values of json::parseExact (QCborMap,
// QCborArray): the number forms of the cloud's text must survive to the database (Qt's JSON
// types turn 3.0 into 3, which an INTEGER column would accept and a "json" column would store).
class MirrorStore final
{
public:
    struct OpenOptions
    {
        QString fileName; // default: "workspace_" + workspace id + ".db"
        std::optional<MirrorSchema> schema; // none: the fixed fallback layout
    };

    static const QStringList &fallbackEntityTypes();
    static QString defaultFileName(qint64 workspaceID);

    // Creates the directory, keys and opens (or creates) the database, refuses a build without
    // encryption ("SQLCipher kullanılamıyor."), and creates the fixed and entity tables.
    // The vault must outlive the open.
    static QCoro::Task<std::unique_ptr<MirrorStore>> open(QString directory,
                                                          SecureMirrorKeyVault *vault,
                                                          QString accountID,
                                                          qint64 workspaceID,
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

    void upsert(const QString &entityType, const QCborMap &record);
    // Events the store applied or passed over are remembered (a replayed one changes nothing)
    // for a window of this many event ids below the cursor; older ones are never asked for
    // again, since the replay starts after the cursor.
    static constexpr qint64 kProcessedEventWindow = 5000;
    void applyEvent(const QString &entityType,
                    const QCborMap &event,
                    const QCborMap &record,
                    qint64 eventID);
    void advanceEvent(const QCborMap &event, qint64 eventID);
    // Upserts every element that is an object, in one transaction; other elements are skipped.
    void replaceSnapshotPage(const QString &entityType, const QCborArray &records);

    // Pieces of a snapshot reset, for use inside transaction().
    void deleteAllRows(const QString &entityType);
    void deleteProcessedEvents();
    // "ok" for a sound file, otherwise the first problem the check reports.
    QString integrityCheck();

    void replaceCapabilities(const QCborMap &catalogue);
    // Capability objects: every column in table order, the JSON-text columns as their values.
    std::optional<QCborMap> capability(const QString &capabilityID) const;
    QCborArray availableCapabilities() const;

    // One read-only SELECT of the agent, at most 200 rows and 64 KiB of row JSON. Runs on the
    // store's query thread, so the event loop goes on while the database works; the text rules
    // are checked before it leaves. The store may be closed or destroyed while a query runs:
    // the query then fails.
    QCoro::Task<MirrorQueryResult> queryReadOnly(QString sql) const;

    // Stops the query thread (a running query is interrupted, queued ones fail), closes the
    // connection and wipes the key.
    void close();
    // Deletes the file and its "-wal" and "-shm" companions; the keychain item stays.
    static QCoro::Task<void> deleteDatabaseFiles(QString file);

    // True when the stored row is newer than the incoming one and must be kept.
    static bool isNewer(const QString &storedVersion, const QString &storedUpdatedAt,
                        const QString &incomingVersion, const QString &incomingUpdatedAt);

private:
    MirrorStore(QString filePath,
                qint64 workspaceID,
                MirrorKey key,
                std::optional<MirrorSchema> schema,
                std::unique_ptr<SqliteDatabase> db);

    struct EntityTable;
    void createTables();
    const EntityTable &entityTable(const QString &entityType) const;
    void requireOpen() const;
    // Drops the remembered events at or below `eventID` (inside the event's transaction).
    void forgetProcessedEventsBelow(qint64 eventID);
    static void validateCapability(const QCborValue &item);
    static QCborMap capabilityRow(SqliteStatement &row);

    QString m_filePath;
    qint64 m_workspaceID;
    MirrorKey m_key; // the one copy of the key this store holds; the query thread reads it
    std::optional<MirrorSchema> m_schema;
    std::unique_ptr<SqliteDatabase> m_db;
    std::vector<EntityTable> m_entityTables;
    std::unique_ptr<MirrorQueryReader> m_reader;
};

} // namespace orvane
