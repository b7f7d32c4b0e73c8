#pragma once

#include "loopbackcall.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace orvane::bridge {

// The MCP server side of the bridge: newline-delimited JSON-RPC 2.0 messages in, one answer
// per request out (through `write`, one line each). Tool calls run concurrently, each on its
// own connection to the tool server, and are answered in the order they finish. Bad messages get
// JSON-RPC errors; nothing a client sends ends the bridge.
class McpBridge final : public QObject
{
    Q_OBJECT

public:
    using LineWriter = std::function<void(const QByteArray &line)>;

    McpBridge(ToolServerAddress server, QString token, LineWriter write, QObject *parent = nullptr);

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

    ToolServerAddress m_server;
    QString m_token;
    LineWriter m_write;
    QList<PendingCall> m_pending;
    bool m_inputEnded = false;
};

} // namespace orvane::bridge
