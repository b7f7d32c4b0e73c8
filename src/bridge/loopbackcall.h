#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QIODevice;

namespace orvane::bridge {

// Where the application's tool server listens: its local socket, or (only when the application
// could not have one) a port on 127.0.0.1.
struct ToolServerAddress
{
    QString socketPath;
    quint16 port = 0;

    QString describe() const;
};

// One request to the application's tool server: connect, write the request line, read the one
// reply line. Emits exactly one of `succeeded`
// (the JSON text of the reply's `result`, as the server wrote it) or `failed` (a message for the
// agent), then deletes itself; `abort` ends it without either.
class LoopbackCall final : public QObject
{
    Q_OBJECT

public:
    LoopbackCall(ToolServerAddress address, QByteArray requestLine, QObject *parent = nullptr);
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

    QString errorString() const;

    ToolServerAddress m_address;
    QByteArray m_request;
    QIODevice *m_socket = nullptr;
    QByteArray m_reply;
    bool m_connected = false;
    bool m_settled = false;
};

} // namespace orvane::bridge
