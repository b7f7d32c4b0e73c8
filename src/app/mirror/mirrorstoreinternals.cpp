/*
 * Turns exact-reader JSON values into SQL identifiers, SQL parameters and text, builds the agent's
 * row JSON, and keys a SQLCipher connection. textOf and sqlValue follow the same rules: null and a
 * missing member become nothing, booleans and integers get fixed forms, and reals, objects and
 * lists go through json::compact.
 */
#include "mirrorstoreinternals.h"

#include "mirrorkey.h"
#include "sqlitedatabase.h"

#include <core/failure.h>
#include <core/json.h>

#include <sqlcipher/sqlite3.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <strings.h>

namespace orvane::mirrordetail {

QString quoted(const QString &name)
{
    QString escaped = name;
    // Each embedded quote is doubled, so the name a"b becomes "a""b".
    escaped.replace(u'"', QStringLiteral("\"\""));
    return u'"' + escaped + u'"';
}

std::optional<QString> textOf(const QCborValue &value)
{
    switch (value.type()) {
    case QCborValue::Null:
    case QCborValue::Undefined:
        return std::nullopt;
    case QCborValue::String:
        return value.toString();
    case QCborValue::True:
        return QStringLiteral("true");
    case QCborValue::False:
        return QStringLiteral("false");
    case QCborValue::Integer:
        return QString::number(value.toInteger());
    // Reaches reals and containers: a real written 3.0 comes out as "3.0", and an object comes out
    // as compact JSON text.
    default:
        try {
            return QString::fromUtf8(json::compact(value));
        } catch (const FormatError &) {
            return std::nullopt; // not a JSON value (binary data, a non-finite number)
        }
    }
}

QVariant sqlValue(const QCborValue &value)
{
    switch (value.type()) {
    case QCborValue::Null:
    case QCborValue::Undefined:
        return QVariant();
    case QCborValue::String:
        return value.toString();
    case QCborValue::True:
        return qint64(1);
    case QCborValue::False:
        return qint64(0);
    case QCborValue::Integer:
        return value.toInteger();
    // A real stays a double, so a REAL column receives 100.0 as a number and not as text.
    case QCborValue::Double:
        return value.toDouble();
    default: {
        const std::optional<QString> text = textOf(value);
        return text ? QVariant(*text) : QVariant();
    }
    }
}

// Reads one value of the row per column, so the row must hold at least as many values as there are
// columns; names go through compact, so any quote in a name is escaped.
QByteArray rowJson(const QStringList &columns, const QCborArray &row)
{
    QByteArray out("{");
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (i)
            out.append(',');
        out.append(json::compact(QCborValue(columns.at(i))));
        out.append(':');
        out.append(json::compact(row.at(i)));
    }
    out.append('}');
    return out;
}

void applyKey(SqliteDatabase &db, const MirrorKey &key)
{
    // An empty key is refused before any SQL runs.
    if (key.isEmpty())
        throw DatabaseError(QStringLiteral("the database could not be keyed"), SQLITE_MISUSE);
    static const char digits[] = "0123456789abcdef";
    // The key is given as a hex blob literal x'…', which SQLCipher uses as the raw key instead of
    // deriving one from a passphrase.
    std::string sql = "PRAGMA key = \"x'";
    sql.reserve(sql.size() + size_t(MirrorKey::kBytes) * 2
                + 2); // no reallocation leaves a copy behind
    for (qsizetype i = 0; i < MirrorKey::kBytes; ++i) {
        const unsigned char byte = key.data()[i];
        sql.push_back(digits[(byte >> 4) & 0xf]);
        sql.push_back(digits[byte & 0xf]);
    }
    sql += "'\"";
    // The statement text is wiped whatever the result, and the error carries only the return code.
    const int rc = sqlite3_exec(db.handle(), sql.c_str(), nullptr, nullptr, nullptr);
    ::explicit_bzero(sql.data(), sql.size());
    if (rc != SQLITE_OK)
        throw DatabaseError(QStringLiteral("the database could not be keyed"), rc);
}

} // namespace orvane::mirrordetail
