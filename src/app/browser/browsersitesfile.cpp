/*
 * Saves the site list through a coroutine write loop that runs one durable write at a time on a
 * QtConcurrent worker and settles callers by version number. save stores the newest text,
 * increments m_requested and registers a Waiter for that version. writeLoop runs only when no
 * other loop is running; it writes whatever text is latest, then settles every Waiter that write
 * covered, and repeats until m_written reaches m_requested. load reads synchronously.
 */
#include "browsersitesfile.h"

#include <core/diagnostics.h>
#include <core/failure.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace orvane {
namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

BrowserSitesFile::BrowserSitesFile(QString path, QObject *parent)
    : QObject(parent)
    , m_path(std::move(path))
{}

BrowserSitesFile::~BrowserSitesFile()
{
    // Callers still awaiting get a StateError instead of waiting forever.
    for (Waiter &waiter : m_waiters)
        waiter.done.fail(StateError(QStringLiteral("Bağlı site listesi kaydedilemedi.")));
}

QList<BrowserSite> BrowserSitesFile::load() const
{
    QFile file(m_path);
    // A missing file is an empty list, not an error.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        diag(QStringLiteral("Orvane browser sites unreadable: ") + file.errorString());
        throw FormatError(QStringLiteral("Bağlı site listesi okunamadı."));
    }
    return BrowserSite::listFromFileJson(file.readAll());
}

QCoro::Task<void> BrowserSitesFile::save(QList<BrowserSite> sites)
{
    // The text is taken now: the list may change again before the worker gets to it.
    m_pendingText = BrowserSite::listToFileJson(sites);
    // If saves 2 and 3 arrive while write 1 runs, the loop next writes only text 3 as version 3
    // and settles both waiters; text 2 never reaches disk.
    const quint64 version = ++m_requested;
    Promise<void> done;
    m_waiters.push_back({version, done});
    // The m_writing flag keeps a second loop from starting while one is already running.
    if (!m_writing)
        runDetached(writeLoop(), this, QStringLiteral("Orvane browser sites write"));
    // Throws StateError when the write that covered this version failed.
    co_await done;
}

QCoro::Task<void> BrowserSitesFile::flush()
{
    // Nothing is outstanding, so it returns at once.
    if (m_written == m_requested)
        co_return;
    Promise<void> done;
    // Waits on the newest requested version; the failure is swallowed because the save that asked
    // for that write already reported it.
    m_waiters.push_back({m_requested, done});
    try {
        co_await done;
    } catch (const Failure &) {
        // A failed write was reported to whoever asked for it.
    }
}

QCoro::Task<void> BrowserSitesFile::writeLoop()
{
    // Lets the loop notice that the object was destroyed during a worker write, and return without
    // touching members.
    QPointer self(this);
    m_writing = true;
    while (m_written < m_requested) {
        const quint64 version = m_requested;
        // Copies are handed to the worker, so a save made meanwhile can replace m_pendingText
        // without sharing it across threads.
        const QByteArray text = m_pendingText;
        const QString path = m_path;
        const QString error = co_await QtConcurrent::run(
                &BrowserSitesFile::writeDurably, path, text);
        if (!self)
            co_return;
        // Advanced even on failure, so a failed version is not retried; only a later save starts
        // another write.
        m_written = version;
        if (!error.isEmpty())
            diag(QStringLiteral("Orvane browser sites write failed: ") + error);
        // Waiters are moved out before any is settled, so m_waiters is no longer being iterated
        // when callers are notified.
        std::vector<Waiter> settled;
        for (auto it = m_waiters.begin(); it != m_waiters.end();) {
            if (it->version <= version) {
                settled.push_back(std::move(*it));
                it = m_waiters.erase(it);
            } else {
                ++it;
            }
        }
        for (Waiter &waiter : settled) {
            if (error.isEmpty())
                waiter.done.resolve();
            else
                waiter.done.fail(StateError(QStringLiteral("Bağlı site listesi kaydedilemedi.")));
        }
    }
    m_writing = false;
}

QString BrowserSitesFile::writeDurably(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    // Creates any missing parent directories.
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("cannot create ") + info.absolutePath();
    const QString temporary = path + QStringLiteral(".tmp");
    const QByteArray temporaryName = QFile::encodeName(temporary);
    const int fd = ::open(
            temporaryName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return temporary + QStringLiteral(": ") + systemError();
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        const ssize_t written = ::write(
                fd, bytes.constData() + offset, size_t(bytes.size() - offset));
        // A write interrupted by a signal is retried.
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            // strerror reads errno, so the reason is taken before close can change errno.
            const QString reason = systemError();
            ::close(fd);
            return temporary + QStringLiteral(": ") + reason;
        }
        // A partial write moves the offset forward, and the loop writes the rest.
        offset += written;
    }
    // The contents reach the disk before the rename points the file's name at them.
    if (::fsync(fd) != 0) {
        const QString reason = systemError();
        ::close(fd);
        return temporary + QStringLiteral(": ") + reason;
    }
    if (::close(fd) != 0)
        return temporary + QStringLiteral(": ") + systemError();
    // On POSIX, rename replaces the old file in one step, so a reader sees either the old list or
    // the new one.
    if (std::rename(temporaryName.constData(), QFile::encodeName(path).constData()) != 0)
        return path + QStringLiteral(": ") + systemError();
    // The rename itself reaches the disk with the directory.
    const int directory = ::open(QFile::encodeName(info.absolutePath()).constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be opened or synced is ignored; the write still counts as
    // successful.
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return {};
}

} // namespace orvane
