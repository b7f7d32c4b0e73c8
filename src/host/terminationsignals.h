#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

namespace orvane {

// Turns SIGTERM and SIGINT into the Qt signal `terminationRequested` on the main thread, so that
// a termination request goes through the same orderly shutdown as closing the window. The
// signal handler only writes the signal's number into a pipe that a socket notifier reads.
// One instance per process; the previous handlers come back when it is destroyed.
class TerminationSignals final : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // False when the pipe or the handlers could not be set up (the default handling stays).
    bool isActive() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void readPending();

    int m_readFd = -1;
    int m_writeFd = -1;
    QSocketNotifier *m_notifier = nullptr;
    struct sigaction m_previousTerm = {};
    struct sigaction m_previousInt = {};
};

} // namespace orvane
