#include "stdinlinereader.h"

#include <QSocketNotifier>

#include <cerrno>
#include <utility>
#include <unistd.h>

namespace orvane::bridge {

StdinLineReader::StdinLineReader(int fd, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
{}

void StdinLineReader::start()
{
    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StdinLineReader::readAvailable);
}

void StdinLineReader::readAvailable()
{
    if (m_finished)
        return;
    // One read per wake-up: poll said bytes (or the end) are there, so it does not block, and
    // the loop gets back to the calls in flight between chunks.
    char buffer[65536];
    ssize_t count;
    do {
        count = ::read(m_fd, buffer, sizeof buffer);
    } while (count < 0 && errno == EINTR);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (count <= 0) {
        finish();
        return;
    }
    m_pending.append(buffer, qsizetype(count));

    qsizetype start = 0;
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n', start)) {
        QByteArray line = m_pending.mid(start, end - start);
        start = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.trimmed().isEmpty())
            Q_EMIT lineReceived(line);
    }
    m_pending.remove(0, start);
}

void StdinLineReader::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    // A last message without its line feed is still a message.
    if (!m_pending.trimmed().isEmpty())
        Q_EMIT lineReceived(std::exchange(m_pending, {}));
    Q_EMIT finished();
}

} // namespace orvane::bridge
