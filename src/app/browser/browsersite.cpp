/*
 * Reads and writes the connected-site list file as JSON. Writing builds each site as an ordered
 * object, adds the derived startOrigin, and joins the elements into an array by hand. Reading
 * parses the array and checks every member's type; any problem goes through refuse, which logs the
 * detail and throws FormatError with one fixed message. Times are written with isoUtc and read
 * back in UTC, and an absent or null lastLocalCheckAt stays empty.
 */
#include "browsersite.h"

#include "browserorigin.h"

#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/json.h>
#include <core/timetext.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace orvane {
namespace {

// Every reading failure shows the user this one message; the specific cause goes only to the
// diagnostic log.
const QString kUnreadable = QStringLiteral("Bağlı site listesi okunamadı.");

// Marked noreturn so callers can use it inside an if with no else and still go on to return a
// value.
[[noreturn]] void refuse(const QString &detail)
{
    diag(QStringLiteral("Orvane browser sites unreadable: ") + detail);
    throw FormatError(kUnreadable);
}

QString requiredText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        refuse(QStringLiteral("member ") + key + QStringLiteral(" is not text"));
    return value.toString();
}

// A time written with any offset is stored as the same instant in UTC.
QDateTime requiredTime(const QJsonObject &object, const QString &key)
{
    const std::optional<QDateTime> time = parseIsoDateTime(requiredText(object, key));
    if (!time)
        refuse(QStringLiteral("member ") + key + QStringLiteral(" is not a time"));
    return time->toUTC();
}

} // namespace

QString BrowserSite::startOrigin() const
{
    // originOf throws FormatError for a start address that is not plain https, so toFileJson
    // throws for such a site as well.
    return originOf(startUrl);
}

QByteArray BrowserSite::toFileJson() const
{
    QJsonArray origins;
    for (const QString &origin : allowedOrigins)
        origins.append(origin);
    // The members are written in the order they are added here, which is the file's member order.
    json::OrderedObject object;
    object.add(QLatin1StringView("siteID"), siteID)
            .add(QLatin1StringView("nodeID"), nodeID)
            .add(QLatin1StringView("displayName"), displayName)
            .add(QLatin1StringView("startUrl"), startUrl)
            .add(QLatin1StringView("startOrigin"), startOrigin())
            .add(QLatin1StringView("allowedOrigins"), origins)
            .add(QLatin1StringView("sessionState"), sessionState)
            .add(QLatin1StringView("lastLocalCheckAt"),
                 lastLocalCheckAt ? QJsonValue(isoUtc(*lastLocalCheckAt))
                                  : QJsonValue(QJsonValue::Null))
            .add(QLatin1StringView("createdAt"), isoUtc(createdAt))
            .add(QLatin1StringView("updatedAt"), isoUtc(updatedAt));
    return object.toCompact();
}

BrowserSite BrowserSite::fromFileJson(const QJsonObject &object)
{
    BrowserSite site;
    site.siteID = requiredText(object, QStringLiteral("siteID"));
    const QJsonValue node = object.value(QStringLiteral("nodeID"));
    // nodeID must be a JSON number with no fraction: 12 passes, while 12.5 gives toInteger() 0,
    // and 0 differs from 12.5, so it is refused.
    if (!node.isDouble() || double(node.toInteger()) != node.toDouble())
        refuse(QStringLiteral("member nodeID is not an integer"));
    site.nodeID = node.toInteger();
    site.displayName = requiredText(object, QStringLiteral("displayName"));
    site.startUrl = requiredText(object, QStringLiteral("startUrl"));
    // An empty array is accepted, and duplicate origins are not checked.
    const QJsonValue origins = object.value(QStringLiteral("allowedOrigins"));
    if (!origins.isArray())
        refuse(QStringLiteral("member allowedOrigins is not an array"));
    for (const QJsonValue &origin : origins.toArray()) {
        if (!origin.isString())
            refuse(QStringLiteral("an allowed origin is not text"));
        site.allowedOrigins.append(origin.toString());
    }
    site.sessionState = requiredText(object, QStringLiteral("sessionState"));
    site.createdAt = requiredTime(object, QStringLiteral("createdAt"));
    site.updatedAt = requiredTime(object, QStringLiteral("updatedAt"));
    const QJsonValue checked = object.value(QStringLiteral("lastLocalCheckAt"));
    // Only a member that is present and not null is parsed, so text that is not a time is refused
    // while a missing member is not.
    if (!checked.isUndefined() && !checked.isNull())
        site.lastLocalCheckAt = requiredTime(object, QStringLiteral("lastLocalCheckAt"));
    return site;
}

QByteArray BrowserSite::listToFileJson(const QList<BrowserSite> &sites)
{
    // Joined by hand so that each element keeps its own member order: two sites give "[{…},{…}]",
    // and an empty list gives "[]".
    QByteArray text("[");
    for (qsizetype i = 0; i < sites.size(); ++i) {
        if (i > 0)
            text.append(',');
        text.append(sites.at(i).toFileJson());
    }
    text.append(']');
    return text;
}

QList<BrowserSite> BrowserSite::listFromFileJson(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // The parser's own message goes to the log; the user sees only the fixed text.
    if (error.error != QJsonParseError::NoError)
        refuse(error.errorString());
    if (!document.isArray())
        refuse(QStringLiteral("the file is not a JSON array"));
    QList<BrowserSite> sites;
    for (const QJsonValue &element : document.array()) {
        if (!element.isObject())
            refuse(QStringLiteral("an element is not an object"));
        // The first bad element throws, so a partly read list is never returned.
        sites.append(fromFileJson(element.toObject()));
    }
    return sites;
}

} // namespace orvane
