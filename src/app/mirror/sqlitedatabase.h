#pragma once

#include <core/failure.h>

#include <QString>
#include <QVariant>

#include <memory>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace orvane {

// A failed database call, carrying the database's own error text and extended result code.
class DatabaseError final : public Failure
{
public:
    DatabaseError(QString message, int code);
    int code() const noexcept { return m_code; }
    int primaryCode() const noexcept { return m_code & 0xff; }

private:
    int m_code;
};

// A prepared statement (finalized on destruction). Columns are 0-based, parameters 1-based.
class SqliteStatement final
{
public:
    SqliteStatement() = default;
    SqliteStatement(sqlite3_stmt *statement, sqlite3 *db);
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement &operator=(SqliteStatement &&other) noexcept;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;
    ~SqliteStatement();

    // qint64/int/bool, double, QString, QByteArray (blob) or a null QVariant.
    void bind(int index, const QVariant &value);
    void bindAll(const QVariantList &values);
    // True while a row is available.
    bool step();
    // Ready to run again, with every parameter cleared.
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    // qint64, double, QString, QByteArray or a null QVariant, by the stored type.
    QVariant value(int column) const;
    QString text(int column) const;
    qint64 integer(int column) const;

    bool isReadOnly() const;
    sqlite3_stmt *handle() const { return m_statement; }

private:
    [[noreturn]] void fail(int rc) const;

    sqlite3_stmt *m_statement = nullptr;
    sqlite3 *m_db = nullptr;
};

// One SQLite/SQLCipher connection (closed on destruction), with prepared statements kept for
// the statements a connection runs over and over.
class SqliteDatabase final
{
public:
    enum class Access { ReadWrite, ReadOnly };

    // ReadWrite creates the file when missing; ReadOnly never writes to it.
    static std::unique_ptr<SqliteDatabase> open(const QString &path, Access access);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;

    bool isOpen() const { return m_db != nullptr; }
    void close();

    // Runs one statement to its end; result rows are dropped.
    void execute(const QString &sql, const QVariantList &params = {});
    // Prepares the first statement of `sql`; `tail` receives the text after it.
    SqliteStatement prepare(const QString &sql, QString *tail = nullptr);

    // A statement prepared once per connection. The handle resets it when it goes away, so a
    // failure half-way never leaves it busy.
    class Cached
    {
    public:
        explicit Cached(SqliteStatement *statement) : m_statement(statement) {}
        Cached(const Cached &) = delete;
        Cached &operator=(const Cached &) = delete;
        ~Cached() { m_statement->reset(); }
        SqliteStatement *operator->() const { return m_statement; }
        SqliteStatement &operator*() const { return *m_statement; }

    private:
        SqliteStatement *m_statement;
    };
    Cached cached(const QString &sql);

    QString errorMessage() const;
    [[noreturn]] void fail(int rc) const;
    sqlite3 *handle() const { return m_db; }

private:
    explicit SqliteDatabase(sqlite3 *db);

    sqlite3 *m_db;
    std::unordered_map<QString, std::unique_ptr<SqliteStatement>> m_cache;
};

} // namespace orvane
