#pragma once

#include <QByteArray>
#include <QCborArray>
#include <QCborValue>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace orvane {
class MirrorKey;
class SqliteDatabase;
}

// Small helpers shared by the store's source files.
namespace orvane::mirrordetail {

// An SQL identifier in double quotes. Names already pass the identifier rule; quoting keeps
// names that are also SQL keywords ("order", "group") working and makes injection impossible.
QString quoted(const QString &name);

// The text form of a JSON value of the exact reader: texts as they are, numbers as written
// (3 → "3", 3.0 → "3.0"), objects and lists as compact JSON; none for null or a missing member.
std::optional<QString> textOf(const QCborValue &value);

// A JSON value as an SQL parameter: integers and reals stay what they are, booleans become 1 or
// 0, objects and lists JSON text.
QVariant sqlValue(const QCborValue &value);

// One result row as the compact JSON object the agent reads: column name to value, in column
// order.
QByteArray rowJson(const QStringList &columns, const QCborArray &row);

// Keys the connection with the raw 256-bit key. The key text is wiped afterwards and never
// appears in an error message.
void applyKey(SqliteDatabase &db, const MirrorKey &key);

} // namespace orvane::mirrordetail
