#include "mirrorwire.h"

#include <core/buildconfig.h>
#include <core/json.h>
#include <core/securerandom.h>

#include <QSysInfo>

#include <limits>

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
        return QString::number(value.toInteger());
    default:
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
    const QString digits = value.toString();
    qsizetype i = digits.startsWith(u'-') || digits.startsWith(u'+') ? 1 : 0;
    if (i == digits.size())
        return std::nullopt;
    const bool negative = digits.startsWith(u'-');
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    quint64 magnitude = 0;
    for (; i < digits.size(); ++i) {
        const char16_t c = digits.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = c - u'0';
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

QString idempotencyKey(const QString &prefix, qint64 id)
{
    return prefix + u'-' + QString::number(id) + u'-' + secureRandomHex(24);
}

QString platform()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QSysInfo::productType();
#endif
}

QString appVersion()
{
    return QString::fromLatin1(buildconfig::kVersion);
}

} // namespace orvane::mirrorwire
