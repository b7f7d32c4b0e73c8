/*
 * Implements the request accessors and reply builders that route handlers share: DevRequest reads
 * headers, query values, bearer tokens and JSON bodies, and DevReply's factories wrap results in
 * the success or failure envelope.
 */
#include "devhttp.h"

#include <QJsonDocument>

namespace orvane::devcloud {

QByteArray DevRequest::header(QByteArrayView name) const
{
    // First match wins; an absent header and an empty one both give empty bytes.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

std::optional<QString> DevRequest::queryValue(const QString &name) const
{
    // Exact, case-sensitive name match; only the first occurrence is returned.
    for (const auto &[key, value] : query) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

QString DevRequest::bearer() const
{
    const QByteArray value = header("authorization");
    // The scheme check is case-sensitive and needs exactly one space; mid(7) skips "Bearer ".
    if (!value.startsWith("Bearer "))
        return {};
    return QString::fromUtf8(value.mid(7)).trimmed();
}

std::optional<QJsonObject> DevRequest::jsonBody() const
{
    // A whitespace-only body gives {}; a valid JSON array still fails the isObject check.
    if (body.trimmed().isEmpty())
        return QJsonObject();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

DevReply DevReply::ok(const QJsonObject &data)
{
    return json(200, QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("data"), data}});
}

DevReply DevReply::failure(int status, const QString &code, const QString &message)
{
    return json(status, QJsonObject{{QStringLiteral("success"), false},
                                    {QStringLiteral("code"), code},
                                    {QStringLiteral("message"), message}});
}

DevReply DevReply::json(int status, const QJsonObject &object)
{
    DevReply reply;
    reply.status = status;
    // Compact output, keeping the default JSON content type.
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return reply;
}

DevReply DevReply::raw(int status, QByteArray body, QByteArray contentType)
{
    DevReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

DevReply invalidRequest(const QString &message)
{
    return DevReply::failure(400, QStringLiteral("invalid_request"), message);
}

DevReply unauthorized(const QString &code)
{
    return DevReply::failure(401, code, QStringLiteral("Oturum geçersiz veya süresi dolmuş."));
}

} // namespace orvane::devcloud
