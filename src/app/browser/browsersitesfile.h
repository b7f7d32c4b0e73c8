#pragma once

#include "browsersite.h"

#include <core/async.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <vector>

namespace orvane {

// The connected sites' metadata file of one account. Writes go to a worker thread one at a time
// and in the order they were asked for; a write asked for while another runs replaces any write
// still waiting, so the last list always ends up on disk. Each write goes to the path + ".tmp",
// is flushed to the disk and renamed over the file, so a crash leaves the old list or the new
// one, never a part of either.
class BrowserSitesFile final : public QObject
{
    Q_OBJECT
public:
    explicit BrowserSitesFile(QString path, QObject *parent = nullptr);
    // Writes still waiting fail for their callers; a write already running still ends.
    ~BrowserSitesFile() override;

    const QString &path() const { return m_path; }

    // The stored list; empty when there is no file. Throws FormatError for a file that is not
    // an array of complete sites.
    QList<BrowserSite> load() const;

    // Stores the list. Finishes when this list or a later one is on disk; throws StateError
    // when that write failed (the file then still holds the list written before).
    QCoro::Task<void> save(QList<BrowserSite> sites);

    // Finishes when every write asked for so far has ended.
    QCoro::Task<void> flush();

    // Writes `bytes` to `path` through a flushed temporary file and a rename. Returns an empty
    // text on success, the reason otherwise. Safe on any thread.
    static QString writeDurably(const QString &path, const QByteArray &bytes);

private:
    struct Waiter
    {
        quint64 version;
        Promise<void> done;
    };

    QCoro::Task<void> writeLoop();

    QString m_path;
    QByteArray m_pendingText;
    quint64 m_requested = 0;
    quint64 m_written = 0;
    bool m_writing = false;
    std::vector<Waiter> m_waiters;
};

} // namespace orvane
