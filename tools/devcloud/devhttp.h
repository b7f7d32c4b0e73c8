#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvane::devcloud {

class BodyStream;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;
using QueryList = QList<QPair<QString, QString>>;

// One request as the route handlers see it, copied out of the HTTP server.
struct DevRequest
{
    QString method;
    QString path;
    QueryList query; // decoded, in the order sent
    HeaderList headers;
    QByteArray body;
    QHostAddress peer;

    // A header by name, case-insensitive; empty when absent.
    QByteArray header(QByteArrayView name) const;
    // The first query value of `name`, or nothing.
    std::optional<QString> queryValue(const QString &name) const;
    // The token of an "Authorization: Bearer …" header; empty when there is none.
    QString bearer() const;
    // The body as a JSON object; an empty body counts as {}. Nothing when it is not JSON.
    std::optional<QJsonObject> jsonBody() const;
};

// One reply. Route handlers build it with the envelope helpers below.
struct DevReply
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json; charset=utf-8";
    HeaderList headers;
    // A body written as the connection takes it, in place of `body` (large downloads).
    std::shared_ptr<BodyStream> stream;
    // Only this many bytes of the body are sent; the connection then stays open and silent
    // (a stalled transfer). Content-Length still announces the whole body.
    std::optional<qsizetype> stallAfterBytes;
    // No Content-Length: the body ends when the server closes the connection.
    bool unsized = false;

    // {"success": true, "data": data}
    static DevReply ok(const QJsonObject &data);
    // {"success": false, "code": code, "message": message}
    static DevReply failure(int status, const QString &code, const QString &message);
    // Any JSON object as the whole body.
    static DevReply json(int status, const QJsonObject &object);
    // A body that was not JSON in the first place.
    static DevReply raw(int status, QByteArray body, QByteArray contentType);
};

using Handler = std::function<DevReply(const DevRequest &)>;

// The common refusals, so every group words them alike.
DevReply invalidRequest(const QString &message);
DevReply unauthorized(const QString &code = QStringLiteral("token_invalid"));

} // namespace orvane::devcloud
