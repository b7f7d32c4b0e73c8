#include "devcloudserver.h"

#include "bodystream.h"

#include <QHttpServerRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <cstdio>

namespace orvane::devcloud {
namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 416:
        return "Range Not Satisfiable";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

QString methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    case QHttpServerRequest::Method::Put:
        return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete:
        return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Head:
        return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Options:
        return QStringLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch:
        return QStringLiteral("PATCH");
    default:
        return QStringLiteral("OTHER");
    }
}

DevRequest copyRequest(const QHttpServerRequest &request, const QTcpSocket *socket)
{
    DevRequest copy;
    copy.method = methodName(request.method());
    copy.path = request.url().path();
    const QUrlQuery query(request.url());
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded))
        copy.query.append({name, value});
    copy.headers = request.headers();
    copy.body = request.body();
    copy.peer = socket->peerAddress();
    return copy;
}

} // namespace

DevCloudServer::DevCloudServer(QObject *parent)
    : QAbstractHttpServer(parent)
{}

void DevCloudServer::route(const QString &method, const QString &path, Handler handler)
{
    m_routes[path].insert(method, std::move(handler));
}

bool DevCloudServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const DevRequest copy = copyRequest(request, socket);
    QPointer<QTcpSocket> peer(socket);

    if (copy.path.startsWith(QLatin1String(kAdminPrefix))) {
        // Tests steer the server through these; nobody else may.
        if (!copy.peer.isLoopback()) {
            answer(peer,
                   copy,
                   DevReply::failure(403,
                                     QStringLiteral("admin_forbidden"),
                                     QStringLiteral("Admin routes answer loopback peers only.")),
                   "");
            return true;
        }
        answer(peer, copy, dispatch(copy), "");
        return true;
    }

    m_requests.record(copy);
    const std::optional<Fault> fault = m_faults.take(copy.method, copy.path);
    if (!fault) {
        answer(peer, copy, dispatch(copy), "");
        return true;
    }
    const auto apply = [this, peer, copy, fault = *fault] {
        if (!peer || peer->state() != QAbstractSocket::ConnectedState)
            return;
        if (fault.drop) {
            log(copy, QStringLiteral("dropped (fault)"));
            peer->abort();
        } else if (fault.replacesReply()) {
            answer(peer, copy, fault.reply(), " (fault)");
        } else {
            answer(peer, copy, dispatch(copy), " (delayed)");
        }
    };
    if (fault->delayMs > 0)
        QTimer::singleShot(fault->delayMs, this, apply);
    else
        apply();
    return true;
}

void DevCloudServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    answer(QPointer<QTcpSocket>(socket),
           copyRequest(request, socket),
           DevReply::failure(404, QStringLiteral("not_found"), QStringLiteral("Unknown endpoint.")),
           "");
}

DevReply DevCloudServer::dispatch(const DevRequest &request)
{
    const auto path = m_routes.constFind(request.path);
    if (path == m_routes.constEnd())
        return DevReply::failure(
                404, QStringLiteral("not_found"), QStringLiteral("Unknown endpoint."));
    const auto handler = path->constFind(request.method);
    if (handler == path->constEnd())
        return DevReply::failure(
                405, QStringLiteral("method_not_allowed"), QStringLiteral("Method not allowed."));
    return handler.value()(request);
}

void DevCloudServer::answer(QPointer<QTcpSocket> socket,
                            const DevRequest &request,
                            const DevReply &reply,
                            const char *note)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
                     + reasonPhrase(reply.status) + "\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    if (!reply.unsized)
        out += "Content-Length: "
               + QByteArray::number(reply.stream ? reply.stream->size() : reply.body.size())
               + "\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    const bool close = reply.unsized
                       || request.header("connection").compare("close", Qt::CaseInsensitive) == 0;
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (reply.stream) {
        socket->write(out);
        pumpBody(socket, reply.stream, close);
        log(request, QString::number(reply.status) + QLatin1String(note));
        return;
    }
    if (reply.stallAfterBytes) {
        // Headers and the first bytes, then silence: the connection stays open.
        out += reply.body.left(*reply.stallAfterBytes);
        socket->write(out);
        log(request,
            QString::number(reply.status) + QLatin1String(note)
                    + QStringLiteral(", stalled after %1 bytes").arg(*reply.stallAfterBytes));
        return;
    }
    out += reply.body;
    socket->write(out);
    if (close)
        socket->disconnectFromHost();
    log(request, QString::number(reply.status) + QLatin1String(note));
}

void DevCloudServer::log(const DevRequest &request, const QString &outcome) const
{
    if (!m_logging)
        return;
    std::fprintf(stderr,
                 "devcloud: %s %s -> %s\n",
                 qPrintable(request.method),
                 qPrintable(request.path),
                 qPrintable(outcome));
    std::fflush(stderr);
}

} // namespace orvane::devcloud
