#include "mirrorstoreinternals.h"

#include "sqlitedatabase.h"

#include <core/json.h>

#include <sqlcipher/sqlite3.h>

#include <cmath>
#include <cstring>
#include <string>

namespace orvane::mirrordetail {

QString quoted(const QString &name)
{
    QString escaped = name;
    escaped.replace(u'"', QStringLiteral("\"\""));
    return u'"' + escaped + u'"';
}

std::optional<qint64> parseInteger(QStringView text)
{
    qsizetype i = 0;
    const bool negative = !text.isEmpty() && text.front() == u'-';
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+'))
        ++i;
    if (i == text.size())
        return std::nullopt;
    quint64 magnitude = 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = c - u'0';
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

std::optional<QString> textOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return std::nullopt;
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        // Integers are the common case (ids, versions); spare them the JSON writer.
        const qint64 sentinel = std::numeric_limits<qint64>::min();
        const qint64 integer = value.toInteger(sentinel);
        if (integer != sentinel)
            return QString::number(integer);
        return QString::fromUtf8(json::compact(value));
    }
    default:
        return QString::fromUtf8(json::compact(value));
    }
}

QVariant sqlValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QVariant();
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return qint64(value.toBool() ? 1 : 0);
    case QJsonValue::Double: {
        const qint64 integer = value.toInteger(std::numeric_limits<qint64>::min());
        if (integer != std::numeric_limits<qint64>::min() || value.toDouble() == double(integer))
            return integer;
        return value.toDouble();
    }
    default:
        return QString::fromUtf8(json::compact(value));
    }
}

void applyKey(SqliteDatabase &db, const QByteArray &key)
{
    static const char digits[] = "0123456789abcdef";
    std::string sql = "PRAGMA key = \"x'";
    sql.reserve(sql.size() + size_t(key.size()) * 2 + 2);
    for (const char byte : key) {
        sql.push_back(digits[(static_cast<unsigned char>(byte) >> 4) & 0xf]);
        sql.push_back(digits[static_cast<unsigned char>(byte) & 0xf]);
    }
    sql += "'\"";
    const int rc = sqlite3_exec(db.handle(), sql.c_str(), nullptr, nullptr, nullptr);
    std::memset(sql.data(), 0, sql.size());
    if (rc != SQLITE_OK)
        throw DatabaseError(QStringLiteral("the database could not be keyed"), rc);
}

} // namespace orvane::mirrordetail
