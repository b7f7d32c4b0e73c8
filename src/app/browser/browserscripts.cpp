/*
 * Builds page-script text by appending a call, with JSON-literal arguments, to script sources read
 * from the application's Qt resources, and decodes what a script returns into a CBOR map. Each
 * source is read once on first use and kept in a function-local static. A missing resource throws
 * BrowserScriptError, and because a static whose initializer throws stays uninitialized, the next
 * call tries the read again.
 */
#include "browserscripts.h"

#include "browserwebview.h"

#include <core/failure.h>
#include <core/json.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace orvane::browserscripts {
namespace {

QString resource(const char *name)
{
    QFile file(QStringLiteral(":/orvane/browser/scripts/") + QLatin1String(name));
    // The resource is compiled into the binary; failing to open it throws rather than returning
    // empty script text.
    if (!file.open(QIODevice::ReadOnly))
        throw BrowserScriptError(std::string("page script missing: ") + name);
    return QString::fromUtf8(file.readAll());
}

const QString &inspectionSource()
{
    static const QString source = resource("inspect.js");
    return source;
}

const QString &interactionSource()
{
    static const QString source = resource("interact.js");
    return source;
}

// Arguments go into the script as JSON literals, never as script text.
QString literal(const QJsonValue &value)
{
    return QString::fromUtf8(json::compact(value));
}

} // namespace

QString inspection(quint64 generation, const QString &scope, int maxChars)
{
    // QJsonValue has no quint64 constructor, so the generation goes in as qint64.
    const QJsonObject options{{QStringLiteral("generation"), qint64(generation)},
                              {QStringLiteral("scope"), scope},
                              {QStringLiteral("maxChars"), maxChars}};
    // The source must therefore end in an expression that can be called: the result is source +
    // "(" + one JSON object holding generation, scope and maxChars + ")".
    return inspectionSource() + QLatin1Char('(') + literal(options) + QLatin1Char(')');
}

QString interaction(const QString &action, const QJsonObject &arguments)
{
    // The action is passed as a JSON string literal, so any quote in it is escaped instead of
    // ending the string early.
    return interactionSource() + QLatin1Char('(') + literal(action) + QLatin1Char(',')
           + literal(arguments) + QLatin1Char(')');
}

QString sensitiveFieldWatch()
{
    static const QString source = resource("watch.js");
    return source;
}

QString desktopViewport()
{
    static const QString source = resource("viewport.js");
    return source;
}

QCborMap decodeScriptMap(const QVariant &value)
{
    // A script that returned an object arrives as a QVariantMap and is converted without any
    // parsing.
    if (value.metaType().id() == QMetaType::QVariantMap)
        return QCborMap::fromVariantMap(value.toMap());
    if (value.metaType().id() != QMetaType::QString)
        throw BrowserScriptError("the page script returned no text");
    QCborValue decoded;
    try {
        decoded = json::parseExact(value.toString().toUtf8());
        // One extra level of quoting is removed: the JSON string "\"{\\\"ok\\\":true}\"" first
        // parses to the text {"ok":true}, which then parses to a map.
        if (decoded.isString())
            decoded = json::parseExact(decoded.toString().toUtf8());
    } catch (const FormatError &) {
        // Parser failures are turned into BrowserScriptError, so callers catch a single error
        // type.
        throw BrowserScriptError("the page script returned no JSON object");
    }
    if (!decoded.isMap())
        throw BrowserScriptError("the page script returned no JSON object");
    return decoded.toMap();
}

} // namespace orvane::browserscripts
