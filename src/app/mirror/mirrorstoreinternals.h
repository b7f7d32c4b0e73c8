#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QVariant>

#include <optional>

namespace orvane {
class SqliteDatabase;
}

// Small helpers shared by the store's source files.
namespace orvane::mirrordetail {

// An SQL identifier in double quotes. Names already pass the identifier rule; quoting keeps
// names that are also SQL keywords ("order", "group") working and makes injection impossible.
QString quoted(const QString &name);

// Optional sign and decimal digits, nothing else, within 64 bits.
std::optional<qint64> parseInteger(QStringView text);

// The text form of a JSON value; none for null or a missing member.
std::optional<QString> textOf(const QJsonValue &value);

// A JSON value as an SQL parameter: numbers stay numbers, objects and lists become JSON text.
QVariant sqlValue(const QJsonValue &value);

// Keys the connection with the raw 256-bit key. The key text is wiped afterwards and never
// appears in an error message.
void applyKey(SqliteDatabase &db, const QByteArray &key);

} // namespace orvane::mirrordetail
