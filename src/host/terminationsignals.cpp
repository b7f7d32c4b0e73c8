/*
 * Routes SIGTERM and SIGINT through a non-blocking Unix socket pair. The handler writes the signal
 * number as one byte into the write end, and a socket notifier on the read end wakes the main
 * thread, where readPending emits terminationRequested once per byte. The constructor keeps the
 * previous handlers and the destructor puts them back before closing both ends. If the socket pair
 * cannot be made, no handler is installed and the default handling stays.
 */
#include "terminationsignals.h"

#include <core/diagnostics.h>

#include <QSocketNotifier>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane {
namespace {

// The write end for the handler; a signal handler can reach nothing else safely.
volatile std::sig_atomic_t g_writeFd = -1;

void onSignal(int signalNumber)
{
    // errno is saved and restored because the write may change it under the code the signal
    // interrupted.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Non-blocking: when the pipe is full a request is already pending.
    if (::write(g_writeFd, &byte, 1) < 0) {
    }
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    Q_ASSERT(g_writeFd == -1);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
        diag(QStringLiteral("Orvane host: no pipe for termination signals (errno %1); they end the "
                            "program at once")
                     .arg(errno));
        return;
    }
    m_readFd = fds[0];
    m_writeFd = fds[1];
    g_writeFd = m_writeFd;

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &m_previousTerm);
    ::sigaction(SIGINT, &action, &m_previousInt);

    m_notifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);
}

TerminationSignals::~TerminationSignals()
{
    if (m_writeFd < 0)
        return;
    ::sigaction(SIGTERM, &m_previousTerm, nullptr);
    ::sigaction(SIGINT, &m_previousInt, nullptr);
    g_writeFd = -1;
    delete m_notifier;
    ::close(m_readFd);
    ::close(m_writeFd);
}

void TerminationSignals::readPending()
{
    unsigned char bytes[16];
    ssize_t count = 0;
    // Reads until the non-blocking socket is empty, so signals that arrived together each still
    // produce their own emission.
    while ((count = ::read(m_readFd, bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            diag(QStringLiteral("Orvane host: termination signal %1 received").arg(int(bytes[i])));
            Q_EMIT terminationRequested(int(bytes[i]));
        }
    }
}

} // namespace orvane
