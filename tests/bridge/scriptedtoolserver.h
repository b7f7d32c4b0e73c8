#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace orvane::test {

// A loopback peer for the bridge whose answers a test scripts: it records every request line and
// hands the connection to `respond`, which may answer, close, or keep the socket to answer later.
// Only for faults the real tool server never shows (no reply, a broken reply, a slow reply).
class ScriptedToolServer final : public QObject
{
    Q_OBJECT

public:
    using Responder = std::function<void(QTcpSocket *socket, const QJsonObject &request)>;

    explicit ScriptedToolServer(QObject *parent = nullptr);
    quint16 port() const { return m_server.serverPort(); }

    // Default: {"ok":true,"result":{"echo": the request}}.
    void setResponder(Responder responder) { m_respond = std::move(responder); }
    static void reply(QTcpSocket *socket, const QByteArray &line);

    const QList<QJsonObject> &requests() const { return m_requests; }
    int openConnections() const;

private:
    QTcpServer m_server;
    Responder m_respond;
    QList<QJsonObject> m_requests;
    QList<QPointer<QTcpSocket>> m_sockets;
};

} // namespace orvane::test
