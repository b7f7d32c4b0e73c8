#include "readonlyqueryguard.h"

#include "sqlitedatabase.h"

#include <core/failure.h>

#include <QRegularExpression>

#include <sqlcipher/sqlite3.h>

#include <cstring>

namespace orvane {
namespace {

// Big enough for every record the cloud mirrors, small enough that zeroblob() or printf() tricks
// cannot make the program allocate gigabytes.
constexpr int kMaxValueBytes = 16 * 1024 * 1024;

// Names compare without regard to case, as SQL does. A null name counts as forbidden, and the
// prefix test catches every function whose name begins with sqlcipher.
bool isForbiddenFunction(const char *name)
{
    // Functions that reach outside the query: loading code, exporting the decrypted database,
    // replacing tokenizers, touching files.
    return !name || sqlite3_stricmp(name, "load_extension") == 0 || sqlite3_stricmp(name, "fts3_tokenizer") == 0
            || sqlite3_strnicmp(name, "sqlcipher", 9) == 0 || sqlite3_stricmp(name, "readfile") == 0
            || sqlite3_stricmp(name, "writefile") == 0 || sqlite3_stricmp(name, "edit") == 0;
}

} // namespace

QString ReadOnlyQueryGuard::checkText(const QString &sql)
{
    const QString trimmed = sql.trimmed();
    // Length is measured after trimming, in UTF-16 units.
    if (trimmed.isEmpty() || trimmed.size() > kMaxQueryLength)
        throw FormatError(QStringLiteral("Sorgu boş veya çok uzun."));

    // Matched against the upper-cased text, so select and Select pass too. The \b keeps a word
    // such as SELECTION from matching.
    static const QRegularExpression selectStart(QStringLiteral("^SELECT\\b"));
    static const QRegularExpression forbidden(QStringLiteral(
            "\\b(PRAGMA|ATTACH|DETACH|INSERT|UPDATE|DELETE|REPLACE|CREATE|ALTER|DROP|VACUUM|REINDEX|"
            "ANALYZE|LOAD_EXTENSION|BEGIN|COMMIT|ROLLBACK)\\b"));
    const QString upper = trimmed.toUpper();
    // A semicolon would allow a second statement, and both comment forms are refused even inside
    // string literals. A forbidden keyword must stand as a whole word, so a column named deleted
    // passes but a string containing delete does not.
    if (!selectStart.match(upper).hasMatch() || trimmed.contains(u';') || trimmed.contains(QStringLiteral("--"))
        || trimmed.contains(QStringLiteral("/*")) || trimmed.contains(QStringLiteral("*/"))
        || forbidden.match(upper).hasMatch()) {
        throw FormatError(kRefusal);
    }
    return trimmed;
}

// Every action not listed gets SQLITE_DENY, which makes preparation fail, and m_denied records
// that it happened.
int ReadOnlyQueryGuard::authorize(void *self, int action, const char *, const char *detail, const char *,
                                  const char *)
{
    bool allowed = false;
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
        allowed = true;
        break;
    case SQLITE_FUNCTION:
        // For a function call SQLite passes the function's name in this argument.
        allowed = !isForbiddenFunction(detail);
        break;
    default:
        allowed = false;
    }
    if (!allowed)
        static_cast<ReadOnlyQueryGuard *>(self)->m_denied = true;
    return allowed ? SQLITE_OK : SQLITE_DENY;
}

void ReadOnlyQueryGuard::harden(SqliteDatabase &db)
{
    sqlite3 *handle = db.handle();
    // query_only makes SQLite refuse writes even from a statement that passed every other check.
    // trusted_schema off stops views and triggers from calling functions not marked safe.
    db.execute(QStringLiteral("PRAGMA query_only = ON"));
    db.execute(QStringLiteral("PRAGMA trusted_schema = OFF"));
    // Extension loading is also switched off at the C level. Defensive mode blocks the writes that
    // could corrupt the database file.
    sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // A limit of zero attached databases makes any ATTACH fail.
    sqlite3_limit(handle, SQLITE_LIMIT_ATTACHED, 0);
    // Caps every string or blob value, including those built by functions during the query.
    sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    sqlite3_limit(handle, SQLITE_LIMIT_SQL_LENGTH, 64 * 1024);
    sqlite3_limit(handle, SQLITE_LIMIT_EXPR_DEPTH, 200);
    sqlite3_limit(handle, SQLITE_LIMIT_COMPOUND_SELECT, 64);
    // Caps the number of instructions in a prepared statement, which bounds very large queries.
    sqlite3_limit(handle, SQLITE_LIMIT_VDBE_OP, 250000);
    sqlite3_limit(handle, SQLITE_LIMIT_FUNCTION_ARG, 64);
    sqlite3_limit(handle, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 4000);
}

void ReadOnlyQueryGuard::arm(SqliteDatabase &db, std::chrono::milliseconds budget)
{
    // Each arm starts a fresh budget and clears both flags, so one guard can serve many queries.
    // m_cancelled is left as it is.
    m_deadline = std::chrono::steady_clock::now() + budget;
    m_expired = false;
    m_denied = false;
    sqlite3_set_authorizer(db.handle(), &ReadOnlyQueryGuard::authorize, this);
    // The handler runs every 4000 virtual machine steps, so the deadline is checked only that
    // often.
    sqlite3_progress_handler(db.handle(), 4000, &ReadOnlyQueryGuard::onProgress, this);
}

void ReadOnlyQueryGuard::relax(SqliteDatabase &db)
{
    // Passing null removes both callbacks, so statements run after relax are no longer checked by
    // this guard.
    sqlite3_set_authorizer(db.handle(), nullptr, nullptr);
    sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
}

int ReadOnlyQueryGuard::onProgress(void *self)
{
    auto *guard = static_cast<ReadOnlyQueryGuard *>(self);
    // A nonzero return interrupts the running statement. Cancellation is checked first and leaves
    // m_expired unset.
    if (guard->m_cancelled)
        return 1;
    if (std::chrono::steady_clock::now() < guard->m_deadline)
        return 0;
    guard->m_expired = true;
    return 1;
}

} // namespace orvane
