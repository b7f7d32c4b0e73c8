#pragma once

#include <cloud/requestbody.h>

#include <QCborValue>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>

#include <optional>
#include <utility>

// How the mirror sync reads the cloud's values and fills its requests.
namespace orvane::mirrorwire {

// A value "as text": strings as they are, numbers and booleans in their JSON form; none for
// null or a missing member.
std::optional<QString> text(const QCborValue &value);
// A value "parsed as an integer": a JSON integer, or a text of an optional sign and decimal
// digits (no spaces) within 64 bits. A real such as 7.0 is not an integer.
std::optional<qint64> integer(const QCborValue &value);

// prefix + "-" + id + "-" + 24 lowercase hexadecimal digits (12 bytes from the secure random
// source). Every call makes a new key. (The core builder; the mirror sync's calls move to it
// once that code settles.)
QString idempotencyKey(const QString &prefix, qint64 id);

// The running platform as the cloud names it: "macos" on macOS, "linux" on Linux.
QString platform();
// The version of this build.
QString appVersion();

inline void insertMembers(RequestBody &) {}
template<typename Value, typename... Rest>
void insertMembers(RequestBody &body, const char *name, Value &&value, Rest &&...rest)
{
    body.insert(QString::fromLatin1(name), QJsonValue(std::forward<Value>(value)));
    insertMembers(body, std::forward<Rest>(rest)...);
}

// A request body from name and value pairs, in that order: object("accessID", 7, "limit",
// 500). Coroutines build their bodies with it (g++ 12: see README, Conventions).
template<typename... Members>
RequestBody object(Members &&...members)
{
    RequestBody out;
    insertMembers(out, std::forward<Members>(members)...);
    return out;
}

} // namespace orvane::mirrorwire
