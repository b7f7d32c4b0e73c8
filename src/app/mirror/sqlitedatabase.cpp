/*
 * Wraps the SQLite/SQLCipher C interface for the mirror. SqliteDatabase opens one connection and
 * hands out SqliteStatement objects, either freshly prepared or from a per-connection cache keyed
 * by SQL text. A statement is used in order: bind parameters (1-based), step until it returns
 * false, read columns (0-based) while a row is current, then reset. Every failing call throws
 * DatabaseError with the connection's last message and extended result code, which is why each
 * statement keeps the connection pointer beside its own handle.
 */
#include "sqlitedatabase.h"

#include <QStringEncoder>

#include <sqlcipher/sqlite3.h>

#include <utility>

namespace orvane {

DatabaseError::DatabaseError(QString message, int code)
    : Failure(std::move(message))
    , m_code(code)
{}

SqliteStatement::SqliteStatement(sqlite3_stmt *statement, sqlite3 *db)
    : m_statement(statement)
    , m_db(db)
{}

// The moved-from object is left holding nulls, so its destructor's sqlite3_finalize(nullptr) does
// nothing.
SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : m_statement(std::exchange(other.m_statement, nullptr))
    , m_db(std::exchange(other.m_db, nullptr))
{}

SqliteStatement &SqliteStatement::operator=(SqliteStatement &&other) noexcept
{
    if (this != &other) {
        // The statement already held is finalized before taking the other's, so it is not leaked.
        // Self-move is skipped because finalizing first would destroy the handle being taken.
        sqlite3_finalize(m_statement);
        m_statement = std::exchange(other.m_statement, nullptr);
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_statement);
}

// m_db is null only for a default-constructed or moved-from statement, which falls back to the
// generic text for `rc`.
void SqliteStatement::fail(int rc) const
{
    // The connection's message belongs to the latest failed call, which is ours.
    const char *message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
    const int code = m_db ? sqlite3_extended_errcode(m_db) : rc;
    throw DatabaseError(QString::fromUtf8(message), code);
}

void SqliteStatement::bind(int index, const QVariant &value)
{
    int rc = SQLITE_OK;
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        rc = sqlite3_bind_null(m_statement, index);
        break;
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        rc = sqlite3_bind_int64(m_statement, index, value.toLongLong());
        break;
    // SQLite integers are signed 64-bit. A value above INT64_MAX, for example 2^63, is stored as
    // the double 9.223372036854775808e18 and loses exactness above 2^53.
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        const qulonglong u = value.toULongLong();
        rc = u <= qulonglong(std::numeric_limits<qint64>::max())
                ? sqlite3_bind_int64(m_statement, index, qint64(u))
                : sqlite3_bind_double(m_statement, index, double(u));
        break;
    }
    case QMetaType::Double:
    case QMetaType::Float:
        rc = sqlite3_bind_double(m_statement, index, value.toDouble());
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, since `bytes` dies at the end of this
        // case.
        rc = sqlite3_bind_blob64(m_statement, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                 SQLITE_TRANSIENT);
        break;
    }
    default: {
        // Any other type goes through toString, and a null variant of such a type still binds
        // NULL.
        if (value.isNull()) {
            rc = sqlite3_bind_null(m_statement, index);
            break;
        }
        // The database copies the text; the scratch buffer spares an allocation per value.
        thread_local QByteArray scratch;
        const QString text = value.toString();
        QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
        // requiredSpace is an upper bound on the encoded size; the true length comes from `end`.
        // For example, "ğ" is one UTF-16 unit but encodes to 2 bytes.
        scratch.resize(encoder.requiredSpace(text.size()));
        char *end = encoder.appendToBuffer(scratch.data(), text);
        rc = sqlite3_bind_text64(m_statement, index, scratch.constData(), sqlite3_uint64(end - scratch.constData()),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    }
    // A failed bind throws at once rather than leaving the parameter unset for step.
    if (rc != SQLITE_OK)
        fail(rc);
}

void SqliteStatement::bindAll(const QVariantList &values)
{
    for (qsizetype i = 0; i < values.size(); ++i)
        bind(int(i + 1), values.at(i));
}

// Any code other than a row or done throws: busy, constraint, or an interrupt from a progress
// handler. The statement must then be reset before it is run again.
bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(rc);
}

void SqliteStatement::reset()
{
    if (!m_statement)
        return;
    // The return of sqlite3_reset is ignored because it repeats the last step's error, which step
    // has already thrown.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(m_statement);
}

QString SqliteStatement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_statement, column));
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

QVariant SqliteStatement::value(int column) const
{
    // The type is read per row, since one SQLite column can hold different types in different
    // rows.
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(m_statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_statement, column));
    case SQLITE_TEXT:
        return QVariant(text(column));
    case SQLITE_BLOB: {
        const void *data = sqlite3_column_blob(m_statement, column);
        const int size = sqlite3_column_bytes(m_statement, column);
        return QVariant(QByteArray(static_cast<const char *>(data), size));
    }
    default:
        return QVariant();
    }
}

QString SqliteStatement::text(int column) const
{
    // The text pointer is taken before the byte count so that the size is that of the UTF-8 form.
    // Using the length keeps any embedded NUL bytes.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    const int size = sqlite3_column_bytes(m_statement, column);
    return QString::fromUtf8(data, size);
}

qint64 SqliteStatement::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

bool SqliteStatement::isReadOnly() const
{
    return sqlite3_stmt_readonly(m_statement) != 0;
}

SqliteDatabase::SqliteDatabase(sqlite3 *db)
    : m_db(db)
{}

std::unique_ptr<SqliteDatabase> SqliteDatabase::open(const QString &path, Access access)
{
    const int flags = access == Access::ReadOnly
            ? SQLITE_OPEN_READONLY
            : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3 *db = nullptr;
    // No shared cache and no URI names: the path is a plain file path.
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags | SQLITE_OPEN_NOMUTEX
                                           | SQLITE_OPEN_PRIVATECACHE, nullptr);
    // sqlite3_open_v2 may return a handle even on failure. That handle holds the message and must
    // still be closed; with a null handle only the generic text for `rc` is available.
    if (rc != SQLITE_OK) {
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db))
                                   : QString::fromUtf8(sqlite3_errstr(rc));
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close_v2(db);
        throw DatabaseError(message, code);
    }
    // Extended result codes make every later error code carry the detailed form, which primaryCode
    // masks back down.
    sqlite3_extended_result_codes(db, 1);
    return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(db));
}

SqliteDatabase::~SqliteDatabase()
{
    close();
}

void SqliteDatabase::close()
{
    // Clearing the cache first finalizes the cached statements. With statements still outstanding,
    // sqlite3_close_v2 keeps the connection alive until they are finalized.
    m_cache.clear();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

QString SqliteDatabase::errorMessage() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("database is closed");
}

void SqliteDatabase::fail(int rc) const
{
    throw DatabaseError(errorMessage(), m_db ? sqlite3_extended_errcode(m_db) : rc);
}

SqliteStatement SqliteDatabase::prepare(const QString &sql, QString *tail)
{
    if (!m_db)
        throw DatabaseError(QStringLiteral("database is closed"), SQLITE_MISUSE);
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    const char *rest = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, utf8.constData(), int(utf8.size()), 0, &statement, &rest);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        fail(rc);
    }
    // `rest` points just past the first statement. For "SELECT 1; SELECT 2" the tail is " SELECT
    // 2", which lets a caller see that more than one statement was sent.
    if (tail)
        *tail = rest ? QString::fromUtf8(rest, utf8.constData() + utf8.size() - rest) : QString();
    // The prepare call succeeds without a statement when the text holds only whitespace or
    // comments.
    if (!statement) // only whitespace or comments
        throw DatabaseError(QStringLiteral("empty statement"), SQLITE_MISUSE);
    return SqliteStatement(statement, m_db);
}

void SqliteDatabase::execute(const QString &sql, const QVariantList &params)
{
    SqliteStatement statement = prepare(sql);
    statement.bindAll(params);
    while (statement.step()) {
    }
}

SqliteDatabase::Cached SqliteDatabase::cached(const QString &sql)
{
    auto it = m_cache.find(sql);
    if (it == m_cache.end()) {
        auto statement = std::make_unique<SqliteStatement>(prepare(sql));
        // The map holds unique_ptrs, so the statement's address survives rehashing. The key is the
        // exact text, so "SELECT 1" and "select 1" get separate entries.
        it = m_cache.emplace(sql, std::move(statement)).first;
    }
    return Cached(it->second.get());
}

} // namespace orvane
