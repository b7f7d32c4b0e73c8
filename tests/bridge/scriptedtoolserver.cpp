/*
 * Runs a loopback TCP peer on a free port that reads one newline-ended JSON request from each
 * connection, records it, and passes the socket to the current responder. The default responder
 * echoes the request back inside an ok result and then closes. Tests swap the responder to answer
 * late, answer badly, or never answer.
 */
#include "scriptedtoolserver.h"

#include <QJsonDocument>

#include <memory>

namespace orvane::test {

ScriptedToolServer::ScriptedToolServer(QObject *parent)
    : QObject(parent)
{
    m_respond = [](QTcpSocket *socket, const QJsonObject &request) {
        reply(socket, QJsonDocument(QJsonObject{{QStringLiteral("ok"), true},
                                                {QStringLiteral("result"),
                                                 QJsonObject{{QStringLiteral("echo"), request}}}})
                              .toJson(QJsonDocument::Compact));
    };
    // Port 0 lets the system pick a free loopback port, which port() reads back.
    m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            m_sockets.append(socket);
            struct Reading
            {
                QByteArray buffer;
                bool lineTaken = false;
            };
            // The per-connection state sits behind a shared_ptr so that it lives as long as the
            // readyRead lambda that captures it, not just one loop pass.
            auto reading = std::make_shared<Reading>();
            // The socket deletes itself on disconnect; m_sockets holds QPointers, so those entries
            // turn null rather than dangling.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, reading] {
                reading->buffer.append(socket->readAll());
                const qsizetype end = reading->buffer.indexOf('\n');
                // A request may arrive in pieces, so bytes build up until a newline appears. Once
                // a line is taken, later data on that connection is ignored, so the responder runs
                // at most once per connection.
                if (end < 0 || reading->lineTaken)
                    return;
                reading->lineTaken = true;
                // A line that is not a JSON object parses to an empty object, which is still
                // recorded and passed on.
                const QJsonObject request = QJsonDocument::fromJson(reading->buffer.left(end)).object();
                m_requests.append(request);
                m_respond(socket, request);
            });
        }
    });
}

void ScriptedToolServer::reply(QTcpSocket *socket, const QByteArray &line)
{
    socket->write(line + '\n');
    socket->disconnectFromHost();
}

int ScriptedToolServer::openConnections() const
{
    int open = 0;
    for (const auto &socket : m_sockets) {
        // The null check skips sockets already deleted after their disconnect.
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    }
    return open;
}

} // namespace orvane::test
