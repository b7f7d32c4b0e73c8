#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace orvane::bridge {

class LoopbackCall;

// The MCP server side of the bridge: newline-delimited JSON-RPC 2.0 messages in, one answer
// per request out (through `write`, one line each). Tool calls run concurrently, each on its
// own loopback connection, and are answered in the order they finish. Bad messages get
// JSON-RPC errors; nothing a client sends ends the bridge.
class McpBridge final : public QObject
{
    Q_OBJECT

public:
    using LineWriter = std::function<void(const QByteArray &line)>;

    McpBridge(quint16 port, QString token, LineWriter write, QObject *parent = nullptr);

    void handleLine(const QByteArray &line);
    // No more input will come: `finished` follows once the calls in flight have been answered.
    void endOfInput();

Q_SIGNALS:
    void finished();

private:
    struct PendingCall
    {
        QByteArray idKey; // to find it again on cancellation
        LoopbackCall *call;
    };

    void callTool(const QJsonValue &id, const QByteArray &request);
    void cancel(const QByteArray &key);
    void callFinished(LoopbackCall *call);
    void finishIfIdle();

    quint16 m_port;
    QString m_token;
    LineWriter m_write;
    QList<PendingCall> m_pending;
    bool m_inputEnded = false;
};

} // namespace orvane::bridge
