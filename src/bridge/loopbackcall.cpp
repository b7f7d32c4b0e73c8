#include "loopbackcall.h"

#include "mcpmessages.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <cstdio>

namespace orvane::bridge {

LoopbackCall::LoopbackCall(quint16 port, QByteArray requestLine, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_request(std::move(requestLine))
{}

void LoopbackCall::start()
{
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        m_connected = true;
        m_socket->write(m_request + '\n');
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &LoopbackCall::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &LoopbackCall::onClosed);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &LoopbackCall::onClosed);
    m_socket->connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
}

void LoopbackCall::abort()
{
    m_settled = true;
    if (m_socket)
        m_socket->abort();
    deleteLater();
}

void LoopbackCall::onReadyRead()
{
    if (m_settled)
        return;
    m_reply.append(m_socket->readAll());
    const qsizetype end = m_reply.indexOf('\n');
    if (end >= 0)
        settleWithReply(m_reply.left(end));
}

void LoopbackCall::onClosed()
{
    if (m_settled)
        return;
    // Bytes may still sit in the socket when the server writes its line and closes at once.
    if (m_socket->bytesAvailable() > 0)
        m_reply.append(m_socket->readAll());
    const qsizetype end = m_reply.indexOf('\n');
    if (end >= 0) {
        settleWithReply(m_reply.left(end));
        return;
    }
    if (!m_connected) {
        settleWithFailure(QStringLiteral("Yerel Orvane araç sunucusuna bağlanılamadı."),
                          QStringLiteral("connect to 127.0.0.1:%1 failed: %2").arg(m_port).arg(m_socket->errorString()));
    } else {
        settleWithFailure(QStringLiteral("Yerel Orvane araç sunucusu yanıt vermeden bağlantıyı kapattı."),
                          QStringLiteral("connection closed before a reply line: %1").arg(m_socket->errorString()));
    }
}

void LoopbackCall::settleWithReply(const QByteArray &line)
{
    const std::optional<LoopbackReply> reply = parseLoopbackReply(line);
    if (!reply) {
        settleWithFailure(QStringLiteral("Yerel Orvane araç sunucusunun yanıtı okunamadı."),
                          QStringLiteral("unreadable reply line of %1 bytes").arg(line.size()));
        return;
    }
    m_settled = true;
    m_socket->abort();
    if (reply->ok)
        Q_EMIT succeeded(reply->result);
    else
        Q_EMIT failed(reply->error);
    deleteLater();
}

void LoopbackCall::settleWithFailure(const QString &message, const QString &detail)
{
    m_settled = true;
    // The agent keeps the bridge's standard error in its log; the detail helps whoever reads it.
    std::fprintf(stderr, "orvane_mirror_mcp: %s\n", qUtf8Printable(detail));
    m_socket->abort();
    Q_EMIT failed(message);
    deleteLater();
}

} // namespace orvane::bridge
