#pragma once

#include <QString>

#include <chrono>

namespace orvane {

class SqliteDatabase;

// The boundary between the agent's SQL and the mirror. The text rules give the agent a clear
// answer for what it may send; the connection settings make sure that whatever passes them can
// only read: the connection is opened read-only, query-only, with untrusted schema, no attached
// databases, an authorizer that admits nothing but reading, bounded lengths and depths, and a
// progress handler that ends a statement running past its time.
class ReadOnlyQueryGuard final
{
public:
    static constexpr int kMaxQueryLength = 4000;

    // The trimmed query when it passes the text rules; otherwise a FormatError with the message
    // the agent sees.
    static QString checkText(const QString &sql);

    // Limits, settings and the authorizer for a freshly keyed read-only connection. The guard
    // must outlive the connection's use.
    void harden(SqliteDatabase &db);
    // Lets the store's own statements (column hints) through again after the agent's query.
    static void relax(SqliteDatabase &db);

    // Starts the time budget of the next statement on this connection.
    void arm(SqliteDatabase &db, std::chrono::milliseconds budget);
    bool expired() const { return m_expired; }
    // The authorizer turned something down (the database reports that as a plain error).
    bool denied() const { return m_denied; }

private:
    static int onProgress(void *self);
    static int authorize(void *self, int action, const char *, const char *detail, const char *, const char *);

    std::chrono::steady_clock::time_point m_deadline{};
    bool m_expired = false;
    bool m_denied = false;
};

} // namespace orvane
