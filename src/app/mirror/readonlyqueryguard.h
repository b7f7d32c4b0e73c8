#pragma once

#include <QString>

#include <atomic>
#include <chrono>

namespace orvane {

class SqliteDatabase;

// The boundary between the agent's SQL and the mirror. The text rules give the agent a clear
// answer for what it may send; the connection settings make sure that whatever passes them can
// only read: the connection is opened read-only, query-only, with untrusted schema, no attached
// databases, bounded lengths and depths; while the agent's statement is prepared and run, an
// authorizer admits nothing but reading and a progress handler ends it when it runs past its
// time or the guard is cancelled.
class ReadOnlyQueryGuard final
{
public:
    static constexpr int kMaxQueryLength = 4000;
    // What the agent reads when its text is not one read-only SELECT.
    static inline const QString kRefusal = QStringLiteral(
            "Yalnızca tek bir salt okunur SELECT sorgusu kabul edilir.");

    // The trimmed query when it passes the text rules; otherwise a FormatError with the message
    // the agent sees.
    static QString checkText(const QString &sql);

    // Limits and settings for a freshly keyed read-only connection, once per connection.
    void harden(SqliteDatabase &db);

    // Guards the agent's next statement: installs the authorizer and starts its time budget. The
    // guard must outlive the connection's use until relax.
    void arm(SqliteDatabase &db, std::chrono::milliseconds budget);
    // Lets the store's own statements (column hints, metadata) through again.
    void relax(SqliteDatabase &db);
    // Ends the guarded statement at its next progress check; lasts for the guard's life. Safe to
    // call from any thread.
    void cancel() { m_cancelled = true; }

    bool expired() const { return m_expired; }
    bool cancelled() const { return m_cancelled; }
    // The authorizer turned something down (the database reports that as a plain error).
    bool denied() const { return m_denied; }

private:
    static int onProgress(void *self);
    static int authorize(void *self, int action, const char *, const char *detail, const char *, const char *);

    std::chrono::steady_clock::time_point m_deadline{};
    bool m_expired = false;
    bool m_denied = false;
    std::atomic<bool> m_cancelled = false;
};

} // namespace orvane
