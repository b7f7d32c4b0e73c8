/*
 * Reads and durably writes the conversation index file. load and save do the file work on a
 * thread-pool thread through QtConcurrent and resume when it returns, and saves pass through a
 * serial queue, so each write starts only after the earlier ones. A load that fails sets
 * m_keepAside; the next writeFile then renames the unreadable file to a fresh aside name before
 * moving the new list into place, and the flag clears once that step is passed. Errors reach
 * callers only as FormatError with a fixed user-facing message, while the detail goes to the
 * diagnostics log.
 */
#include "jsonconversationstore.h"

#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/timetext.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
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

const QString kUnreadable = QStringLiteral("Konuşma listesi okunamadı.");
const QString kUnwritable = QStringLiteral("Konuşma listesi kaydedilemedi.");

// Carries readFile's result back from the worker thread; problem holds the detail text for the
// log.
struct LoadOutcome
{
    QList<Conversation> conversations;
    QString problem; // empty on success
};

struct SaveOutcome
{
    QString problem;        // empty on success
    QString keptAside;      // where an unreadable file went, if it was moved
    // Set once the aside step is passed, whether the file was moved or there was nothing to move,
    // so the caller can clear its flag even when the final rename fails.
    bool asideDone = false; // nothing more to keep aside
};

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Forces the file's data (or a directory's entries) onto the disk. On macOS fsync only reaches
// the drive's cache; F_FULLFSYNC asks the drive to write it.
bool syncToDisk(int fd)
{
#ifdef F_FULLFSYNC
    if (::fcntl(fd, F_FULLFSYNC) == 0)
        return true;
#endif
    // Also the fallback when F_FULLFSYNC itself fails.
    return ::fsync(fd) == 0;
}

bool syncDirectory(const QString &directory)
{
    // O_DIRECTORY makes the open fail unless the path is a directory; syncing this descriptor
    // makes its entries, and so the rename, durable.
    const int fd = ::open(QFile::encodeName(directory).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = syncToDisk(fd);
    ::close(fd);
    return synced;
}

bool renameOver(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// A name beside the file that no earlier copy uses.
QString asidePath(const QString &filePath)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(
            QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString candidate = filePath + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = filePath + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-')
                    + QString::number(n);
    return candidate;
}

LoadOutcome readFile(const QString &filePath)
{
    QFile file(filePath);
    // A missing file is not an error: the default outcome is an empty list with an empty problem.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return {{}, file.errorString()};
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {{}, file.errorString()};
    // Decoding runs here on the worker thread, and a FormatError becomes a problem text for the
    // caller to log.
    try {
        return {JsonConversationStore::decode(text), {}};
    } catch (const FormatError &e) {
        return {{}, e.message()};
    }
}

SaveOutcome writeFile(const QString &filePath, const QByteArray &text, bool keepAside)
{
    const QFileInfo info(filePath);
    const QString directory = info.absolutePath();
    if (!QDir().mkpath(directory))
        return {QStringLiteral("cannot create ") + directory, {}};

    // The temporary sits beside the file, so the final rename stays within one directory and
    // replaces the file in one step; O_TRUNC empties any leftover temporary, and mode 0600 limits
    // it to the owner.
    const QString temporary = filePath + QStringLiteral(".tmp");
    const int fd = ::open(QFile::encodeName(temporary).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          0600);
    if (fd < 0)
        return {temporary + QStringLiteral(": ") + errnoText(), {}};
    const char *data = text.constData();
    qsizetype left = text.size();
    // write may take fewer bytes than asked, so the loop advances by what was written and retries
    // on EINTR; any other failure removes the temporary, and the old file stays.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const QString problem = temporary + QStringLiteral(": ") + errnoText();
            ::close(fd);
            ::unlink(QFile::encodeName(temporary).constData());
            return {problem, {}};
        }
        data += written;
        left -= written;
    }
    const bool synced = syncToDisk(fd);
    // errno is read right after the sync so that the message belongs to the sync and not to close.
    const QString syncProblem = synced ? QString() : errnoText();
    if (::close(fd) != 0 || !synced) {
        ::unlink(QFile::encodeName(temporary).constData());
        return {temporary + QStringLiteral(": not written to disk: ") + syncProblem, {}};
    }

    SaveOutcome outcome;
    // The unreadable file is moved only once the new text is on disk; if the move fails, asideDone
    // stays false and the next save tries again.
    if (keepAside && QFileInfo::exists(filePath)) {
        const QString aside = asidePath(filePath);
        if (!renameOver(filePath, aside)) {
            outcome.problem = QStringLiteral("cannot keep the unreadable file aside: ")
                              + errnoText();
            return outcome;
        }
        outcome.keptAside = aside;
    }
    // Also reached when there was nothing to move, for example when the unreadable file is gone
    // since the load.
    outcome.asideDone = true;
    if (!renameOver(temporary, filePath)) {
        outcome.problem = temporary + QStringLiteral(" → ") + filePath + QStringLiteral(": ")
                          + errnoText();
        ::unlink(QFile::encodeName(temporary).constData());
        return outcome;
    }
    // The rename itself must survive a power loss, not only the file's bytes.
    syncDirectory(directory);
    return outcome;
}

} // namespace

JsonConversationStore::JsonConversationStore(QString filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(std::move(filePath))
{}

QByteArray JsonConversationStore::encode(const QList<Conversation> &conversations)
{
    // Entries are joined by hand so that each keeps toJson's member order; an empty list gives
    // "[]".
    QByteArray text("[");
    for (qsizetype i = 0; i < conversations.size(); ++i) {
        if (i > 0)
            text.append(',');
        text.append(conversations.at(i).toJson());
    }
    text.append(']');
    return text;
}

QList<Conversation> JsonConversationStore::decode(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatError(QStringLiteral("not JSON: ") + error.errorString());
    if (!document.isArray())
        throw FormatError(QStringLiteral("not a JSON list"));
    QList<Conversation> conversations;
    const QJsonArray entries = document.array();
    conversations.reserve(entries.size());
    // Any invalid entry fails the whole list, and no partial list is returned.
    for (const QJsonValue &entry : entries) {
        if (!entry.isObject())
            throw FormatError(QStringLiteral("an entry is not an object"));
        conversations.append(Conversation::fromJson(entry.toObject()));
    }
    return conversations;
}

QCoro::Task<QList<Conversation>> JsonConversationStore::load()
{
    // self tells whether the store was destroyed while the read ran, so the flag is set only on a
    // live object; the path is copied so the worker never reads a member.
    QPointer self(this);
    const QString path = m_filePath;
    LoadOutcome outcome = co_await QtConcurrent::run(readFile, path);
    if (outcome.problem.isEmpty())
        co_return std::move(outcome.conversations);
    diag(QStringLiteral("Orvane conversations: cannot read ") + path + QStringLiteral(": ")
         + outcome.problem + QStringLiteral("; the next save keeps it aside"));
    if (self)
        m_keepAside = true;
    // The detail is already in the log; callers get only the fixed message.
    throw FormatError(kUnreadable);
}

QCoro::Task<void> JsonConversationStore::save(QList<Conversation> conversations)
{
    // The list is taken now; the write waits for the saves started before it.
    QPointer self(this);
    // Encoded at the call, so the file gets the list as it was then, however long the queue is.
    const QByteArray text = encode(conversations);
    // The lambda holds a guarded pointer, so a store destroyed while this write waited fails the
    // write with the fixed message.
    const SharedTask<void> write = m_saves.enqueue([self, text]() -> QCoro::Task<void> {
        if (!self)
            throw FormatError(kUnwritable);
        return self->writeNow(text);
    });
    co_await write;
}

QCoro::Task<void> JsonConversationStore::writeNow(QByteArray text)
{
    QPointer self(this);
    const QString path = m_filePath;
    // Copied before the worker starts, so the thread-pool thread never touches the store's
    // members.
    const bool keepAside = m_keepAside;
    const SaveOutcome outcome = co_await QtConcurrent::run(writeFile, path, text, keepAside);
    if (!outcome.keptAside.isEmpty())
        diag(QStringLiteral("Orvane conversations: the unreadable index was kept at ")
             + outcome.keptAside);
    // Cleared only when the aside step was passed; a failed move keeps the flag for the next save.
    if (outcome.asideDone && self)
        m_keepAside = false;
    if (!outcome.problem.isEmpty()) {
        diag(QStringLiteral("Orvane conversations: save failed: ") + outcome.problem);
        throw FormatError(kUnwritable);
    }
}

} // namespace orvane
