#include "mirrorqueryreader.h"

#include "mirrorkey.h"
#include "mirrorstoreinternals.h"
#include "sqlitedatabase.h"

#include <core/failure.h>
#include <core/json.h>

#include <QCoreApplication>

#include <sqlcipher/sqlite3.h>

#include <cmath>
#include <exception>

namespace orvane {

using namespace mirrordetail;

namespace {

constexpr int kMaxRows = 200;
constexpr qsizetype kMaxRowJson = 65536;
// No cell of a result is read beyond this size, and no result has more columns: a query that
// asks for more is refused before anything is converted (a few copies of one large blob would
// otherwise take gigabytes).
constexpr int kMaxCellBytes = 1024 * 1024;
constexpr int kMaxColumns = 200;

// The size of a text or blob cell as the database holds it, read without converting it; 0 for
// numbers and nulls, which are small.
qsizetype storedBytes(sqlite3_stmt *statement, int column)
{
    const int type = sqlite3_column_type(statement, column);
    if (type != SQLITE_TEXT && type != SQLITE_BLOB)
        return 0;
    return sqlite3_column_bytes(statement, column);
}

QCborValue cellValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
        return QCborValue(value.toLongLong());
    case QMetaType::Double: {
        const double d = value.toDouble();
        return std::isfinite(d) ? QCborValue(d) : QCborValue(nullptr); // JSON has no infinity
    }
    case QMetaType::QString:
        return QCborValue(value.toString());
    case QMetaType::QByteArray:
        return QCborValue(QString::fromLatin1(value.toByteArray().toBase64()));
    default:
        return QCborValue(nullptr);
    }
}

// Length of UTF-8 text in UTF-16 code units, the unit text lengths are counted in.
qsizetype utf16Length(const QByteArray &utf8)
{
    qsizetype length = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xc0) != 0x80)
            ++length;
        if (byte >= 0xf0)
            ++length; // a surrogate pair
    }
    return length;
}

bool containsWord(const QString &text, const QString &word)
{
    auto isWordChar = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
               || u == u'_';
    };
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(word, from, Qt::CaseInsensitive);
        if (at < 0)
            return false;
        const qsizetype end = at + word.size();
        if ((at == 0 || !isWordChar(text.at(at - 1)))
            && (end == text.size() || !isWordChar(text.at(end))))
            return true;
        from = at + 1;
    }
}

// Removes the guard from the connection however the agent's statement ends.
class Armed final
{
public:
    Armed(ReadOnlyQueryGuard &guard, SqliteDatabase &db, std::chrono::milliseconds budget)
        : m_guard(guard)
        , m_db(db)
    {
        m_guard.arm(m_db, budget);
    }
    ~Armed() { release(); }
    void release()
    {
        if (m_armed)
            m_guard.relax(m_db);
        m_armed = false;
    }

private:
    ReadOnlyQueryGuard &m_guard;
    SqliteDatabase &m_db;
    bool m_armed = true;
};

DatabaseError closedError()
{
    return DatabaseError(QStringLiteral("database is closed"), SQLITE_MISUSE);
}

} // namespace

MirrorQueryReader::MirrorQueryReader(QString filePath,
                                     const MirrorKey *key,
                                     qint64 workspaceID,
                                     QStringList hintTables)
    : m_filePath(std::move(filePath))
    , m_key(key)
    , m_workspaceID(workspaceID)
    , m_hintTables(std::move(hintTables))
{
    Q_ASSERT(key);
}

MirrorQueryReader::~MirrorQueryReader()
{
    stop();
}

QCoro::Task<MirrorQueryResult> MirrorQueryReader::run(QString sql)
{
    Promise<MirrorQueryResult> promise;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            promise.fail(closedError());
        } else {
            m_queue.push_back(Job{std::move(sql), promise});
            // The thread starts with the first query: most stores (a shadow being rebuilt, a
            // workspace the agent never asks about) are never queried.
            if (!m_thread.joinable())
                m_thread = std::thread([this] { serve(); });
        }
    }
    m_wake.notify_one();
    return result(std::move(promise));
}

QCoro::Task<MirrorQueryResult> MirrorQueryReader::result(Promise<MirrorQueryResult> promise)
{
    co_return co_await promise;
}

void MirrorQueryReader::stop()
{
    std::deque<Job> abandoned;
    std::optional<Promise<MirrorQueryResult>> running;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && !m_thread.joinable())
            return;
        m_stopping = true;
        m_guard.cancel();
        abandoned.swap(m_queue);
        running.swap(m_running);
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    // Promises are settled on this (the event loop's) thread only.
    for (Job &job : abandoned)
        job.promise.fail(closedError());
    if (running)
        running->fail(closedError());
}

void MirrorQueryReader::serve()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                break;
            job = std::move(m_queue.front());
            m_queue.pop_front();
            m_running = job.promise;
        }

        std::optional<MirrorQueryResult> result;
        std::exception_ptr error;
        try {
            result = execute(job.sql);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(m_mutex);
            m_running.reset();
        }
        // Back to the event loop's thread; a promise that stop() failed meanwhile stays failed.
        QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [promise = std::move(job.promise), result = std::move(result), error]() mutable {
                    if (error)
                        promise.reject(error);
                    else
                        promise.resolve(std::move(*result));
                },
                Qt::QueuedConnection);
    }
    m_db.reset();
}

void MirrorQueryReader::openConnection()
{
    auto db = SqliteDatabase::open(m_filePath, SqliteDatabase::Access::ReadOnly);
    applyKey(*db, *m_key);
    m_guard.harden(*db);
    m_db = std::move(db);
}

MirrorQueryResult MirrorQueryReader::execute(const QString &sql)
{
    if (!m_db)
        openConnection();

    MirrorQueryResult result;
    result.workspaceID = m_workspaceID;
    try {
        Armed armed(m_guard, *m_db, kQueryBudget);
        // The query alone must be one complete read-only statement, so that it cannot close the
        // wrapper's parenthesis and continue outside it.
        {
            QString tail;
            SqliteStatement alone = m_db->prepare(sql, &tail);
            if (!tail.trimmed().isEmpty() || !alone.isReadOnly() || alone.columnCount() == 0
                || alone.columnCount() > kMaxColumns)
                throw FormatError(ReadOnlyQueryGuard::kRefusal);
        }
        SqliteStatement statement = m_db->prepare(QStringLiteral("SELECT * FROM (") + sql
                                                  + QStringLiteral(") AS orvane_result LIMIT 201"));
        const int columnCount = statement.columnCount();
        // Unique already: SQLite names the columns of a subquery uniquely.
        for (int i = 0; i < columnCount; ++i)
            result.columns.append(statement.columnName(i));

        qsizetype total = 0;
        while (statement.step()) {
            if (result.rows.size() == kMaxRows) {
                result.truncated = true; // the 201st row only tells that there are more
                break;
            }
            // Sizes first: a cell over the limit refuses the query, and a row that cannot fit what
            // is left of the result ends it (its JSON is at least a third of its bytes long),
            // both before anything is copied.
            qsizetype rowBytes = 0;
            for (int i = 0; i < columnCount; ++i) {
                const qsizetype bytes = storedBytes(statement.handle(), i);
                if (bytes > kMaxCellBytes)
                    throw FormatError(ReadOnlyQueryGuard::kRefusal);
                rowBytes += bytes;
            }
            if (rowBytes > 3 * (kMaxRowJson - total)) {
                result.truncated = true;
                break;
            }
            QCborArray row;
            for (int i = 0; i < columnCount; ++i)
                row.append(cellValue(statement.value(i)));
            total += utf16Length(rowJson(result.columns, row));
            if (total > kMaxRowJson) {
                result.truncated = true;
                break;
            }
            result.rows.append(row);
        }
    } catch (const DatabaseError &error) {
        if (m_guard.cancelled())
            throw closedError();
        if (error.primaryCode() == SQLITE_AUTH || m_guard.denied())
            throw FormatError(ReadOnlyQueryGuard::kRefusal);
        if (error.primaryCode() == SQLITE_INTERRUPT && m_guard.expired())
            throw FormatError(QStringLiteral("Sorgu zaman sınırını aştı."));
        throw FormatError(QStringLiteral("SQL şema uyuşmazlığı: ") + error.message() + u'.'
                          + schemaHint(sql));
    }

    const auto meta = [this](const QString &key) -> std::optional<QString> {
        auto statement = m_db->cached(
                QStringLiteral("SELECT value FROM mirror_meta WHERE key = ?"));
        statement->bind(1, key);
        if (!statement->step())
            return std::nullopt;
        return statement->text(0);
    };
    result.freshness = meta(QStringLiteral("freshness")).value_or(QStringLiteral("unknown"));
    result.lastSyncAt = meta(QStringLiteral("lastSyncAt"));
    result.schemaVersion = meta(QStringLiteral("schemaVersion"));
    return result;
}

QString MirrorQueryReader::schemaHint(const QString &sql)
{
    QStringList entries;
    for (const QString &name : m_hintTables) {
        if (!containsWord(sql, name))
            continue;
        QStringList columns;
        try {
            SqliteStatement info = m_db->prepare(QStringLiteral("PRAGMA table_info(") + quoted(name)
                                                 + u')');
            while (info.step())
                columns.append(info.text(1));
        } catch (const DatabaseError &) {
            continue;
        }
        if (!columns.isEmpty())
            entries.append(name + u'(' + columns.join(QStringLiteral(", ")) + u')');
    }
    if (entries.isEmpty())
        return {};
    return QStringLiteral(" Kullanılabilir kolonlar: ") + entries.join(QStringLiteral("; ")) + u'.';
}

} // namespace orvane
