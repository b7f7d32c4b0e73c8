#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;

namespace orvane::bridge {

// One request to the application's loopback tool server: connect to 127.0.0.1 on the given
// port, write the request line, read the one reply line. Emits exactly one of `succeeded`
// (the JSON text of the reply's `result`, as the server wrote it) or `failed` (a message for the
// agent), then deletes itself; `abort` ends it without either.
class LoopbackCall final : public QObject
{
    Q_OBJECT

public:
    LoopbackCall(quint16 port, QByteArray requestLine, QObject *parent = nullptr);
    void start();
    void abort();

Q_SIGNALS:
    void succeeded(const QByteArray &result);
    void failed(const QString &message);

private:
    void onReadyRead();
    void onClosed();
    void settleWithReply(const QByteArray &line);
    void settleWithFailure(const QString &message, const QString &detail);

    quint16 m_port;
    QByteArray m_request;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_reply;
    bool m_connected = false;
    bool m_settled = false;
};

} // namespace orvane::bridge
