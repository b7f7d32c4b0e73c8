/*
 * Helpers the mirror sync uses to read loosely typed cloud values and to label its requests. text
 * and integer accept the several forms the cloud may send for one field. idempotencyKey forwards
 * to the core builder, and platform and appVersion describe this build.
 */
#include "mirrorwire.h"

#include <core/buildconfig.h>
#include <core/json.h>
#include <core/wirevalues.h>

#include <QSysInfo>

namespace orvane::mirrorwire {

std::optional<QString> text(const QCborValue &value)
{
    switch (value.type()) {
    case QCborValue::Null:
    case QCborValue::Undefined:
    case QCborValue::Invalid:
        return std::nullopt;
    case QCborValue::String:
        return value.toString();
    case QCborValue::Integer:
        // Integers are printed directly, giving the same digits as their JSON form.
        return QString::number(value.toInteger());
    default:
        // Booleans, doubles, maps, arrays and any other kind go through canonical JSON. A value it
        // cannot encode counts as no text.
        try {
            return QString::fromUtf8(json::canonical(value));
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }
}

std::optional<qint64> integer(const QCborValue &value)
{
    if (value.isInteger())
        return value.toInteger();
    if (!value.isString())
        return std::nullopt;
    // Only text is parsed, so a double is refused even when it is whole.
    return parseDecimalInteger(value.toString());
}

QString idempotencyKey(const QString &prefix, qint64 id)
{
    return ::orvane::idempotencyKey(prefix, id);
}

QString platform()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    // Any other system gets Qt's product type name as it stands.
    return QSysInfo::productType();
#endif
}

QString appVersion()
{
    return QString::fromLatin1(buildconfig::kVersion);
}

} // namespace orvane::mirrorwire
