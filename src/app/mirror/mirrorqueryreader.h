#pragma once

#include "mirrorstore.h"
#include "readonlyqueryguard.h"

#include <core/async.h>

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace orvane {

class MirrorKey;
class SqliteDatabase;

// Runs one store's read-only queries on a thread of its own, over one read-only connection that
// is opened with the store's key on first use and kept until stop. Queries run one after another
// in the order they came; the event loop's thread only hands them over and takes the results
// back, so a slow query never holds the window.
class MirrorQueryReader final
{
public:
    // A statement that runs longer than this is ended ("Sorgu zaman sınırını aştı.").
    static constexpr std::chrono::milliseconds kQueryBudget{3000};

    // `key` is the store's own buffer: the query thread reads it when it opens its connection,
    // so it must stay unchanged until stop() has returned. `hintTables` are the tables whose
    // columns a failed query's message may list.
    MirrorQueryReader(QString filePath,
                      const MirrorKey *key,
                      qint64 workspaceID,
                      QStringList hintTables);
    ~MirrorQueryReader();
    MirrorQueryReader(const MirrorQueryReader &) = delete;
    MirrorQueryReader &operator=(const MirrorQueryReader &) = delete;

    // Runs a query whose text has passed ReadOnlyQueryGuard::checkText. The task does not use
    // the reader after it was started: a query outlives a stop as a failure.
    QCoro::Task<MirrorQueryResult> run(QString sql);

    // Ends the running query, fails the queued ones (DatabaseError "database is closed"), closes
    // the connection and waits for the thread. Idempotent.
    void stop();

private:
    struct Job
    {
        QString sql;
        Promise<MirrorQueryResult> promise;
    };

    static QCoro::Task<MirrorQueryResult> result(Promise<MirrorQueryResult> promise);
    void serve();
    // On the query thread.
    MirrorQueryResult execute(const QString &sql);
    void openConnection();
    QString schemaHint(const QString &sql);

    const QString m_filePath;
    const MirrorKey *const m_key;
    const qint64 m_workspaceID;
    const QStringList m_hintTables;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;                             // guarded by m_mutex
    std::optional<Promise<MirrorQueryResult>> m_running; // guarded by m_mutex
    bool m_stopping = false;                             // guarded by m_mutex
    std::thread m_thread;

    // Used only on the query thread (the guard's cancel() excepted).
    std::unique_ptr<SqliteDatabase> m_db;
    ReadOnlyQueryGuard m_guard;
};

} // namespace orvane
