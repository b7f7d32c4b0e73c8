/*
 * Runs one request against the tool server, over a local socket or over loopback TCP. It writes
 * the request line once connected and settles on the first line feed of the reply, or when the
 * connection ends. m_settled makes the first settlement final: later socket signals, including
 * those raised by aborting the socket, return early. Every settle path deletes the object
 * afterwards.
 */
#include "loopbackcall.h"

#include "mcpmessages.h"

#include <QHostAddress>
#include <QLocalSocket>
#include <QTcpSocket>

#include <cstdio>

namespace orvane::bridge {

namespace {

// Any other device type is left untouched; both socket kinds are covered because start() creates
// one or the other.
void abortSocket(QIODevice *socket)
{
    if (auto *local = qobject_cast<QLocalSocket *>(socket))
        local->abort();
    else if (auto *tcp = qobject_cast<QTcpSocket *>(socket))
        tcp->abort();
}

} // namespace

QString ToolServerAddress::describe() const
{
    return socketPath.isEmpty() ? QStringLiteral("127.0.0.1:") + QString::number(port) : socketPath;
}

LoopbackCall::LoopbackCall(ToolServerAddress address, QByteArray requestLine, QObject *parent)
    : QObject(parent)
    , m_address(std::move(address))
    , m_request(std::move(requestLine))
{}

// The socket is a child of this object and is deleted with it. Both disconnected and errorOccurred
// lead to onClosed, and the m_settled flag keeps the call from reporting twice.
void LoopbackCall::start()
{
    // m_connected lets onClosed tell a failed connect apart from a server that hung up after the
    // request was sent.
    const auto connected = [this] {
        m_connected = true;
        m_socket->write(m_request + '\n');
    };
    if (!m_address.socketPath.isEmpty()) {
        auto *socket = new QLocalSocket(this);
        m_socket = socket;
        connect(socket, &QLocalSocket::connected, this, connected);
        connect(socket, &QLocalSocket::readyRead, this, &LoopbackCall::onReadyRead);
        connect(socket, &QLocalSocket::disconnected, this, &LoopbackCall::onClosed);
        connect(socket, &QLocalSocket::errorOccurred, this, &LoopbackCall::onClosed);
        socket->connectToServer(m_address.socketPath);
        return;
    }
    auto *socket = new QTcpSocket(this);
    m_socket = socket;
    connect(socket, &QTcpSocket::connected, this, connected);
    connect(socket, &QTcpSocket::readyRead, this, &LoopbackCall::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &LoopbackCall::onClosed);
    connect(socket, &QTcpSocket::errorOccurred, this, &LoopbackCall::onClosed);
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), m_address.port);
}

// m_settled is set before aborting, so signals raised by the abort are ignored and neither
// succeeded nor failed is emitted. m_socket is still null if start() was never called.
void LoopbackCall::abort()
{
    m_settled = true;
    if (m_socket)
        abortSocket(m_socket);
    deleteLater();
}

QString LoopbackCall::errorString() const
{
    return m_socket->errorString();
}

// Bytes may arrive in pieces, so they are collected until a line feed appears. Only the text
// before the first line feed counts; anything after it is ignored.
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
    // The agent receives one of two fixed messages. The detail, with the address or the socket
    // error, goes only to standard error.
    if (!m_connected) {
        settleWithFailure(QStringLiteral("Yerel Orvane araç sunucusuna bağlanılamadı."),
                          QStringLiteral("connect to %1 failed: %2").arg(m_address.describe(), errorString()));
    } else {
        settleWithFailure(QStringLiteral("Yerel Orvane araç sunucusu yanıt vermeden bağlantıyı kapattı."),
                          QStringLiteral("connection closed before a reply line: %1").arg(errorString()));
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
    // Settled before the socket is aborted, because the abort can raise disconnected and re-enter
    // onClosed.
    m_settled = true;
    abortSocket(m_socket);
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
    abortSocket(m_socket);
    Q_EMIT failed(message);
    deleteLater();
}

} // namespace orvane::bridge
