#include "mirrorstore.h"

#include "mirrorqueryreader.h"
#include "mirrorstoreinternals.h"
#include "sqlitedatabase.h"

#include <core/failure.h>
#include <core/json.h>
#include <core/wirevalues.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlcipher/sqlite3.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace orvane {

using namespace mirrordetail;

// Statements for one entity table, built once from names that passed the identifier rule (and
// are quoted anyway).
struct MirrorStore::EntityTable
{
    QString name;
    qsizetype schemaIndex = -1; // position in the schema's tables, -1 for the fallback layout
    QString upsertSql; // its last two parameters are the incoming version and update time
    // Number of column placeholders in upsertSql; the incoming version and update time bind at
    // valueCount + 1 and valueCount + 2.
    int valueCount = 0;
    QString deleteAllSql;
};

namespace {

// The order must match the values list that upsert builds for the fallback layout, because the
// statement binds by position.
const QString kFallbackColumns[] = {
    QStringLiteral("sourceID"), QStringLiteral("sourceVersion"), QStringLiteral("sourceUpdatedAt"),
    QStringLiteral("syncedAt"), QStringLiteral("isDeleted"),     QStringLiteral("dataJson"),
};

QString joined(const QStringList &parts, const QString &separator = QStringLiteral(", "))
{
    return parts.join(separator);
}

// Quotes each name with quoted, keeping the input order.
QStringList quotedAll(const QStringList &names)
{
    QStringList out;
    out.reserve(names.size());
    for (const QString &name : names)
        out.append(quoted(name));
    return out;
}

// INSERT … ON CONFLICT … DO UPDATE, where the update only happens when the stored row is not
// newer than the incoming one (the function orvane_is_newer, registered on the connection). The
// check rides on the conflict itself, so a record costs one statement instead of a lookup and a
// write.
QString upsertStatement(const QString &table, const QStringList &columns, const QStringList &conflictKey)
{
    // Example: the six fallback columns with conflict key sourceID give six "?" placeholders, five
    // SET assignments (all but sourceID), and the version check reads ?7 and ?8.
    QStringList placeholders;
    QStringList updates;
    for (const QString &column : columns) {
        placeholders.append(QStringLiteral("?"));
        // Conflict-key columns already equal the stored row's, so they are left out of the SET
        // list.
        if (!conflictKey.contains(column))
            updates.append(quoted(column) + QStringLiteral("=excluded.") + quoted(column));
    }
    // The table-name prefix makes the check read the stored row's columns rather than the excluded
    // (incoming) ones.
    const QString stored = quoted(table) + u'.';
    const int incoming = int(columns.size()) + 1;
    // When every column belongs to the conflict key there is nothing to update, and a conflicting
    // insert is dropped with DO NOTHING.
    const QString action = updates.isEmpty()
            ? QStringLiteral("NOTHING")
            : QStringLiteral("UPDATE SET ") + joined(updates) + QStringLiteral(" WHERE NOT orvane_is_newer(")
                    + stored + QStringLiteral("\"sourceVersion\", ") + stored
                    + QStringLiteral("\"sourceUpdatedAt\", ?") + QString::number(incoming) + QStringLiteral(", ?")
                    + QString::number(incoming + 1) + u')';
    return QStringLiteral("INSERT INTO ") + quoted(table) + QStringLiteral(" (")
            + joined(quotedAll(columns)) + QStringLiteral(") VALUES (") + joined(placeholders)
            + QStringLiteral(") ON CONFLICT(") + joined(quotedAll(conflictKey)) + QStringLiteral(") DO ")
            + action;
}

// The text is read before its byte length, so the length is that of the UTF-8 form just produced;
// a SQL NULL yields a null QString.
QString textArgument(sqlite3_value *value)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
    return text ? QString::fromUtf8(text, sqlite3_value_bytes(value)) : QString();
}

// Registered with exactly four arguments, so args[0..3] are the stored version, stored update
// time, incoming version and incoming update time; 1 means the stored row wins and the update is
// skipped.
void isNewerFunction(sqlite3_context *context, int, sqlite3_value **args)
{
    sqlite3_result_int(context, MirrorStore::isNewer(textArgument(args[0]), textArgument(args[1]),
                                                     textArgument(args[2]), textArgument(args[3])) ? 1 : 0);
}

} // namespace

// Table names used when the store is opened without a schema; each gets the fixed six-column
// layout.
const QStringList &MirrorStore::fallbackEntityTypes()
{
    static const QStringList names = {
        QStringLiteral("workspace"),           QStringLiteral("branches"),
        QStringLiteral("staff"),               QStringLiteral("resources"),
        QStringLiteral("working_hours"),       QStringLiteral("services"),
        QStringLiteral("customers"),           QStringLiteral("appointments"),
        QStringLiteral("social_accounts"),     QStringLiteral("social_conversations"),
        QStringLiteral("social_messages"),     QStringLiteral("social_posts"),
        QStringLiteral("social_scheduled_posts"), QStringLiteral("social_comments"),
        QStringLiteral("analytics_events"),    QStringLiteral("analytics_page_views"),
        QStringLiteral("analytics_sessions"),  QStringLiteral("analytics_visitors"),
        QStringLiteral("orders"),              QStringLiteral("order_items"),
    };
    return names;
}

// For example, workspace 42 gives "workspace_42.db".
QString MirrorStore::defaultFileName(qint64 workspaceID)
{
    return QStringLiteral("workspace_") + QString::number(workspaceID) + QStringLiteral(".db");
}

QCoro::Task<std::unique_ptr<MirrorStore>> MirrorStore::open(QString directory,
                                                            SecureMirrorKeyVault *vault,
                                                            QString accountID,
                                                            qint64 workspaceID,
                                                            OpenOptions options)
{
    Q_ASSERT(vault);
    if (!QDir().mkpath(directory))
        throw DatabaseError(QStringLiteral("cannot create the mirror directory"), SQLITE_CANTOPEN);
    const QString path = directory + u'/'
                         + (options.fileName.isEmpty() ? defaultFileName(workspaceID)
                                                       : options.fileName);

    // An existing file must already have a key in the vault, so a lost key fails instead of
    // silently creating a new one that cannot decrypt the file; only a new file gets a fresh key.
    MirrorKey key = co_await vault->keyFor(accountID,
                                           workspaceID,
                                           QFileInfo::exists(path)
                                                   ? SecureMirrorKeyVault::WhenMissing::Fail
                                                   : SecureMirrorKeyVault::WhenMissing::Create);

    auto db = SqliteDatabase::open(path, SqliteDatabase::Access::ReadWrite);
    try {
        // The key is applied before any other statement touches the file.
        applyKey(*db, key);
        {
            // cipher_version yields a value only under SQLCipher; without one the store refuses to
            // open rather than write an unencrypted file.
            SqliteStatement version = db->prepare(QStringLiteral("PRAGMA cipher_version"));
            if (!version.step() || version.isNull(0))
                throw StateError(QStringLiteral("SQLCipher kullanılamıyor."));
        }
        db->execute(QStringLiteral("PRAGMA journal_mode = WAL"));
        // With write-ahead logging, NORMAL keeps every commit through a crash of the program and
        // the file sound through a power loss; FULL would add a disk flush to every event, which
        // the event loop would wait for.
        db->execute(QStringLiteral("PRAGMA synchronous = NORMAL"));
        db->execute(QStringLiteral("PRAGMA foreign_keys = ON"));
        // DETERMINISTIC lets SQLite treat equal inputs as equal results; DIRECTONLY keeps the
        // function from being called by triggers or views stored in the file.
        if (sqlite3_create_function_v2(db->handle(), "orvane_is_newer", 4,
                                       SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                       &isNewerFunction, nullptr, nullptr, nullptr)
            != SQLITE_OK) {
            db->fail(SQLITE_ERROR);
        }
        // The key, schema and connection move into the store here; from this point db is null and
        // the store's destructor closes the connection if createTables throws.
        std::unique_ptr<MirrorStore> store(new MirrorStore(
                path, workspaceID, std::move(key), std::move(options.schema), std::move(db)));
        store->createTables();
        co_return store;
    } catch (...) {
        // Closes the connection only while it has not yet been handed to the store.
        if (db)
            db->close();
        throw;
    }
}

MirrorStore::MirrorStore(QString filePath,
                         qint64 workspaceID,
                         MirrorKey key,
                         std::optional<MirrorSchema> schema,
                         std::unique_ptr<SqliteDatabase> db)
    : m_filePath(std::move(filePath))
    , m_workspaceID(workspaceID)
    , m_key(std::move(key))
    , m_schema(std::move(schema))
    , m_db(std::move(db))
{
    // Each schema table gets its position in the schema, its declared primary key as the conflict
    // target and its columns in declaration order, matching the order bind returns values.
    if (m_schema) {
        const auto &tables = m_schema->tables();
        for (qsizetype i = 0; i < tables.size(); ++i) {
            const MirrorTableSchema &table = tables.at(i);
            m_entityTables.push_back(EntityTable{
                    table.name, i, upsertStatement(table.name, table.columnNames(), table.primaryKey),
                    int(table.columns.size()), QStringLiteral("DELETE FROM ") + quoted(table.name)});
        }
    } else {
        const QStringList columns(std::begin(kFallbackColumns), std::end(kFallbackColumns));
        for (const QString &name : fallbackEntityTypes()) {
            m_entityTables.push_back(EntityTable{name, -1,
                                                 upsertStatement(name, columns, {QStringLiteral("sourceID")}),
                                                 int(columns.size()), QStringLiteral("DELETE FROM ") + quoted(name)});
        }
    }
    // The reader also gets the capabilities table, which has no EntityTable entry.
    QStringList hintTables = entityTypes();
    hintTables.append(QStringLiteral("capabilities"));
    // The reader holds a pointer to m_key, so the key must stay valid until the reader is stopped
    // in close.
    m_reader = std::make_unique<MirrorQueryReader>(m_filePath, &m_key, m_workspaceID, hintTables);
}

MirrorStore::~MirrorStore()
{
    close();
}

bool MirrorStore::isOpen() const
{
    return m_db && m_db->isOpen();
}

// Every public read or write checks this first, so a closed store throws SQLITE_MISUSE instead of
// reaching a null connection.
void MirrorStore::requireOpen() const
{
    if (!isOpen())
        throw DatabaseError(QStringLiteral("database is closed"), SQLITE_MISUSE);
}

void MirrorStore::createTables()
{
    QStringList statements = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS mirror_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL) STRICT"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS processed_events (eventID INTEGER PRIMARY KEY, "
                       "entityType TEXT NOT NULL, entityID INTEGER NOT NULL, sourceVersion TEXT NOT NULL, "
                       "occurredAt TEXT NOT NULL) STRICT"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS capabilities (capabilityID TEXT PRIMARY KEY, "
                       "version INTEGER NOT NULL, name TEXT NOT NULL, description TEXT NOT NULL, "
                       "category TEXT NOT NULL, riskLevel TEXT NOT NULL, "
                       "available INTEGER NOT NULL CHECK (available IN (0, 1)), "
                       "requiresConfirmation INTEGER NOT NULL CHECK (requiresConfirmation IN (0, 1)), "
                       "mode TEXT NOT NULL, endpoint TEXT, method TEXT, path TEXT, operationKey TEXT, "
                       "liveValidationRequirement TEXT NOT NULL, preflightCapability TEXT, "
                       "inputSchemaJson TEXT NOT NULL, outputSchemaJson TEXT NOT NULL, requestBodyJson TEXT, "
                       "fieldSourcesJson TEXT NOT NULL, successCondition TEXT NOT NULL, "
                       "failureReportEndpoint TEXT NOT NULL, postSuccessSyncJson TEXT NOT NULL, "
                       "examplesJson TEXT NOT NULL, updatedAt TEXT NOT NULL) STRICT"),
    };
    if (m_schema) {
        for (const MirrorTableSchema &table : m_schema->tables()) {
            // A single-column key is written as a column constraint; a key of two or more columns
            // becomes a table constraint further down.
            const bool inlineKey = table.primaryKey.size() == 1;
            QStringList definitions;
            for (const MirrorColumn &column : table.columns) {
                QString definition = quoted(column.name) + u' ' + column.affinity;
                // For example, with primaryKey ["a","b"] no column is marked PRIMARY KEY, and the
                // table gets PRIMARY KEY ("a", "b").
                const bool isInlineKey = inlineKey && column.primaryKey
                        && table.primaryKey.constFirst() == column.name;
                if (isInlineKey)
                    definition += QStringLiteral(" PRIMARY KEY");
                // The inline key column gets no NOT NULL because PRIMARY KEY already applies to
                // it.
                if (!column.nullable && !isInlineKey)
                    definition += QStringLiteral(" NOT NULL");
                definitions.append(definition);
            }
            if (table.primaryKey.size() >= 2)
                definitions.append(QStringLiteral("PRIMARY KEY (") + joined(quotedAll(table.primaryKey)) + u')');
            // STRICT makes SQLite reject values that do not match the column's declared type.
            statements.append(QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoted(table.name)
                              + QStringLiteral(" (") + joined(definitions) + QStringLiteral(") STRICT"));
            for (const MirrorIndex &index : table.indexes) {
                statements.append(QStringLiteral("CREATE ")
                                  + (index.unique ? QStringLiteral("UNIQUE ") : QString())
                                  + QStringLiteral("INDEX IF NOT EXISTS ") + quoted(index.name)
                                  + QStringLiteral(" ON ") + quoted(table.name) + QStringLiteral(" (")
                                  + joined(quotedAll(index.columns)) + u')');
            }
        }
    } else {
        // sourceID INTEGER PRIMARY KEY makes the source ID the table's rowid.
        for (const QString &name : fallbackEntityTypes()) {
            statements.append(QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoted(name)
                              + QStringLiteral(" (sourceID INTEGER PRIMARY KEY, sourceVersion TEXT NOT NULL, "
                                               "sourceUpdatedAt TEXT NOT NULL, syncedAt TEXT NOT NULL, "
                                               "isDeleted INTEGER NOT NULL CHECK (isDeleted IN (0, 1)), "
                                               "dataJson TEXT NOT NULL) STRICT"));
        }
    }
    // All statements run in one transaction, so a failed CREATE leaves none of the tables behind.
    transaction([&] {
        for (const QString &statement : std::as_const(statements))
            m_db->execute(statement);
    });
}

// A missing key returns nullopt, while a stored empty value returns an empty string.
std::optional<QString> MirrorStore::meta(const QString &key) const
{
    requireOpen();
    auto statement = m_db->cached(QStringLiteral("SELECT value FROM mirror_meta WHERE key = ?"));
    statement->bind(1, key);
    if (!statement->step())
        return std::nullopt;
    return statement->text(0);
}

// Inserts or overwrites, so setting the same key twice keeps only the last value.
void MirrorStore::setMeta(const QString &key, const QString &value)
{
    requireOpen();
    auto statement = m_db->cached(QStringLiteral(
            "INSERT INTO mirror_meta(key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
    statement->bind(1, key);
    statement->bind(2, value);
    statement->step();
}

void MirrorStore::removeMeta(const QString &key)
{
    requireOpen();
    auto statement = m_db->cached(QStringLiteral("DELETE FROM mirror_meta WHERE key = ?"));
    statement->bind(1, key);
    statement->step();
}

// A missing or non-numeric stored value counts as 0.
qint64 MirrorStore::lastEventID() const
{
    const std::optional<QString> value = meta(QStringLiteral("lastEventID"));
    if (!value)
        return 0;
    return parseDecimalInteger(*value).value_or(0);
}

QStringList MirrorStore::entityTypes() const
{
    QStringList names;
    names.reserve(qsizetype(m_entityTables.size()));
    for (const EntityTable &table : m_entityTables)
        names.append(table.name);
    return names;
}

// A linear search over the entity tables; an unknown name throws with at most 64 characters of it
// in the message.
const MirrorStore::EntityTable &MirrorStore::entityTable(const QString &entityType) const
{
    for (const EntityTable &table : m_entityTables) {
        if (table.name == entityType)
            return table;
    }
    throw std::invalid_argument("Invalid argument (entityType): not a mirror entity type: "
                                + entityType.left(64).toStdString());
}

void MirrorStore::requireEntityType(const QString &name) const
{
    entityTable(name);
}

// Runs action all-or-nothing. The outermost call opens the transaction, and inner calls only add a
// savepoint inside it.
void MirrorStore::transaction(const std::function<void()> &action)
{
    requireOpen();
    // Inside a running transaction (a caller composing several writes) a savepoint keeps the
    // all-or-nothing promise without the "transaction within a transaction" error.
    const bool nested = sqlite3_get_autocommit(m_db->handle()) == 0;
    // BEGIN IMMEDIATE takes the write lock at the start, so a conflicting writer fails here rather
    // than partway through the action.
    m_db->cached(nested ? QStringLiteral("SAVEPOINT orvane_nested") : QStringLiteral("BEGIN IMMEDIATE"))->step();
    try {
        action();
        m_db->cached(nested ? QStringLiteral("RELEASE orvane_nested") : QStringLiteral("COMMIT"))->step();
    } catch (...) {
        try {
            if (nested) {
                // Rolling back to the savepoint and then releasing it undoes the inner work and
                // leaves the outer transaction running.
                m_db->execute(QStringLiteral("ROLLBACK TO orvane_nested"));
                m_db->execute(QStringLiteral("RELEASE orvane_nested"));
            } else if (sqlite3_get_autocommit(m_db->handle()) == 0) {
                m_db->execute(QStringLiteral("ROLLBACK"));
            }
        } catch (const DatabaseError &) {
            // The original failure is the one worth reporting.
        }
        throw;
    }
}

// Versions that both parse as integers are compared numerically: stored "10" against incoming "9"
// is newer, though "10" sorts before "9" as text. Otherwise the update times are compared as
// strings. Equal values are not newer, so the incoming row is written.
bool MirrorStore::isNewer(const QString &storedVersion, const QString &storedUpdatedAt,
                          const QString &incomingVersion, const QString &incomingUpdatedAt)
{
    const std::optional<qint64> stored = parseDecimalInteger(storedVersion);
    const std::optional<qint64> incoming = parseDecimalInteger(incomingVersion);
    if (stored && incoming)
        return *stored > *incoming;
    return storedUpdatedAt > incomingUpdatedAt;
}

void MirrorStore::upsert(const QString &entityType, const QCborMap &record)
{
    // The entity type is checked before the open state, so an unknown type throws invalid_argument
    // even on a closed store.
    const EntityTable &table = entityTable(entityType);
    requireOpen();

    const std::optional<QString> idText = textOf(record.value(QLatin1StringView("sourceID")));
    // A missing or non-numeric sourceID becomes 0, and the check below rejects every value that is
    // not positive.
    const qint64 sourceID = idText ? parseDecimalInteger(*idText).value_or(0) : 0;
    const std::optional<QString> version = textOf(record.value(QLatin1StringView("sourceVersion")));
    const std::optional<QString> updatedAt = textOf(record.value(QLatin1StringView("sourceUpdatedAt")));
    const std::optional<QString> syncedAt = textOf(record.value(QLatin1StringView("syncedAt")));
    const QCborValue data = record.value(QLatin1StringView("data"));
    if (sourceID <= 0 || !version || !updatedAt || !syncedAt || !data.isMap())
        throw FormatError(QStringLiteral("Geçersiz mirror öğesi."));

    QVariantList values;
    if (table.schemaIndex >= 0) {
        // With a schema, the columns come only from the descriptor's bind, which reads the whole
        // record in the table's column order.
        values = m_schema->bind(entityType, record);
    } else {
        QByteArray dataJson;
        try {
            // json::compact throws FormatError for content that has no JSON form; that is reported
            // as the same invalid-item error.
            dataJson = json::compact(data);
        } catch (const FormatError &) {
            throw FormatError(
                    QStringLiteral("Geçersiz mirror öğesi.")); // not JSON (bytes from a caller)
        }
        values = {sourceID,
                  *version,
                  *updatedAt,
                  *syncedAt,
                  qint64(record.value(QLatin1StringView("isDeleted")).isTrue() ? 1 : 0),
                  QString::fromUtf8(dataJson)};
    }
    // The cached statement is rebound for each record; the two trailing parameters feed
    // orvane_is_newer in the conflict clause.
    auto insert = m_db->cached(table.upsertSql);
    insert->bindAll(values);
    insert->bind(table.valueCount + 1, *version);
    insert->bind(table.valueCount + 2, *updatedAt);
    insert->step();
}

void MirrorStore::applyEvent(const QString &entityType,
                             const QCborMap &event,
                             const QCborMap &record,
                             qint64 eventID)
{
    requireEntityType(entityType);
    // The record row, the processed event and lastEventID commit together or not at all.
    transaction([&] {
        {
            auto seen = m_db->cached(QStringLiteral("SELECT 1 FROM processed_events WHERE eventID=?"));
            seen->bind(1, eventID);
            // An event ID already in processed_events returns from the lambda, so nothing is
            // written and lastEventID is left unchanged.
            if (seen->step())
                return;
        }
        upsert(entityType, record);
        {
            auto insert = m_db->cached(QStringLiteral(
                    "INSERT INTO processed_events(eventID, entityType, entityID, sourceVersion, occurredAt) "
                    "VALUES (?, ?, ?, ?, ?)"));
            insert->bindAll({eventID, entityType, sqlValue(event.value(QLatin1StringView("entityID"))),
                             textOf(event.value(QLatin1StringView("entityVersion"))).value_or(QString()),
                             textOf(event.value(QLatin1StringView("occurredAt"))).value_or(QString())});
            insert->step();
        }
        // Keeps only the recent window of IDs; an ID at or below eventID minus
        // kProcessedEventWindow is no longer recognised as seen.
        forgetProcessedEventsBelow(eventID - kProcessedEventWindow);
        // Records this event's ID as lastEventID, the value that lastEventID() later reads back.
        setMeta(QStringLiteral("lastEventID"), QString::number(eventID));
    });
}

// Records an event that changes no row, using the entity type from the event itself, which is not
// checked against the entity tables.
void MirrorStore::advanceEvent(const QCborMap &event, qint64 eventID)
{
    transaction([&] {
        {
            // INSERT OR IGNORE lets an already recorded ID pass without error, while lastEventID
            // is still updated.
            auto insert = m_db->cached(QStringLiteral(
                    "INSERT OR IGNORE INTO processed_events(eventID, entityType, entityID, sourceVersion, "
                    "occurredAt) VALUES (?, ?, ?, ?, ?)"));
            insert->bindAll({eventID,
                             textOf(event.value(QLatin1StringView("entityType"))).value_or(QString()),
                             sqlValue(event.value(QLatin1StringView("entityID"))),
                             textOf(event.value(QLatin1StringView("entityVersion"))).value_or(QString()),
                             textOf(event.value(QLatin1StringView("occurredAt"))).value_or(QString())});
            insert->step();
        }
        forgetProcessedEventsBelow(eventID - kProcessedEventWindow);
        setMeta(QStringLiteral("lastEventID"), QString::number(eventID));
    });
}

// Upserts a page of records in one transaction. Non-map entries are skipped, and one invalid map
// rolls back the whole page. Existing rows not in the page are kept unless deleteAllRows is
// called.
void MirrorStore::replaceSnapshotPage(const QString &entityType, const QCborArray &records)
{
    requireEntityType(entityType);
    transaction([&] {
        for (const QCborValue &record : records) {
            if (record.isMap())
                upsert(entityType, record.toMap());
        }
    });
}

// Runs outside any transaction unless the caller wraps it in one.
void MirrorStore::deleteAllRows(const QString &entityType)
{
    const EntityTable &table = entityTable(entityType);
    requireOpen();
    m_db->execute(table.deleteAllSql);
}

// Uses <= so the given ID itself is removed too. The method does not check the open state and is
// called only from inside transactions that already did.
void MirrorStore::forgetProcessedEventsBelow(qint64 eventID)
{
    auto forget = m_db->cached(QStringLiteral("DELETE FROM processed_events WHERE eventID <= ?"));
    forget->bind(1, eventID);
    forget->step();
}

void MirrorStore::deleteProcessedEvents()
{
    requireOpen();
    m_db->execute(QStringLiteral("DELETE FROM processed_events"));
}

// Returns only the first result row, which is "ok" for a sound database, or an empty string when
// no row comes back.
QString MirrorStore::integrityCheck()
{
    requireOpen();
    SqliteStatement check = m_db->prepare(QStringLiteral("PRAGMA integrity_check"));
    return check.step() ? check.text(0) : QString();
}

void MirrorStore::close()
{
    // The key is wiped only after the reader has stopped and the connection is closed, so nothing
    // reads it after it is erased.
    if (m_reader)
        m_reader->stop(); // before the key goes: the query thread may still be reading it
    if (m_db)
        m_db->close();
    m_key.wipe();
}

// Removes the database file and its WAL and shared-memory companions. Missing files are skipped,
// and the first file that cannot be removed throws, leaving any later ones in place.
QCoro::Task<void> MirrorStore::deleteDatabaseFiles(QString file)
{
    const QStringList paths = {file, file + QStringLiteral("-wal"), file + QStringLiteral("-shm")};
    for (const QString &path : paths) {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw DatabaseError(QStringLiteral("cannot delete ") + QFileInfo(path).fileName(), SQLITE_IOERR);
    }
    co_return;
}

} // namespace orvane
