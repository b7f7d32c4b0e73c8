#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

namespace orvane::bridge {

// Reads newline-delimited messages from the process's standard input on the event loop, so
// that tool calls already on their way to the application are answered while more lines come
// in. Emits one `lineReceived` per non-empty line (a trailing carriage return removed) and
// `finished` once at end of input or on a read error.
class StdinLineReader final : public QObject
{
    Q_OBJECT

public:
    explicit StdinLineReader(int fd, QObject *parent = nullptr);
    void start();

Q_SIGNALS:
    void lineReceived(const QByteArray &line);
    void finished();

private:
    void readAvailable();
    void finish();

    int m_fd;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_pending;
    bool m_finished = false;
};

} // namespace orvane::bridge
