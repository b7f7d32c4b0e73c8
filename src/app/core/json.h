#pragma once

#include <QByteArray>
#include <QCborValue>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <initializer_list>
#include <optional>
#include <utility>

namespace orvane::json {

// Parses JSON text into Qt's JSON types. Returns nothing for text that is not JSON.
std::optional<QJsonValue> parse(QByteArrayView text);
// Parses text whose top level must be an object.
std::optional<QJsonObject> parseObject(QByteArrayView text);

// Parses JSON text keeping what Qt's JSON types lose: whether a number was written as a real
// ("1.0" stays a double, "1" an integer) and the member order of objects. Canonical hashes of
// data from outside depend on it. Strict RFC 8259; throws FormatError with `what` describing
// the first error.
QCborValue parseExact(QByteArrayView text);

// Compact JSON text of a value. Unlike QJsonDocument it also writes scalars.
QByteArray compact(const QJsonValue &value);
// Compact JSON text of a value of the exact reader: members in their order, numbers in the
// form they were read (a real stays a real: 3.0, -0.0, 1e16 as 10000000000000000.0), strings
// escaped as in canonical text. Throws FormatError for values JSON cannot hold.
QByteArray compact(const QCborValue &value);

// Compact canonical JSON: object keys sorted by UTF-16 code units at every level, no
// whitespace, only '"', '\\' and control characters escaped, integers in plain decimal, reals
// in shortest round-trip form that always shows a fraction or an exponent (1.0, 0.5, 1e+21).
// Throws FormatError for values JSON cannot hold (NaN, infinities, binary data).
QByteArray canonical(const QJsonValue &value);
QByteArray canonical(const QCborValue &value);

// Lowercase hexadecimal SHA-256 of the canonical text.
QString canonicalSha256(const QJsonValue &value);
QString canonicalSha256(const QCborValue &value);

// Writes one real number in the canonical form above.
QByteArray formatReal(double value);

// The text form of a value as a message would show it: strings as they are, everything else
// as compact JSON.
QString displayText(const QJsonValue &value);

// The value's display text; none when it is absent or null.
std::optional<QString> optionalText(const QJsonValue &value);
// The text, or JSON null for none.
QJsonValue textOrNull(const std::optional<QString> &text);

// A string or number whose text is a whole number of at least 1 ("12" and 12 both count), as
// the cloud's record ids arrive.
std::optional<qint64> positiveId(const QJsonValue &value);
// A JSON number that is a whole number of at least 1, at most 2^53 - 1 (where doubles stop
// being exact).
std::optional<qint64> positiveNumber(const QJsonValue &value);

// A JSON object whose members are written in the given order (QJsonObject sorts its keys).
// Used where a peer reads our text byte for byte, e.g. the agent's request lines.
class OrderedObject
{
public:
    OrderedObject() = default;
    OrderedObject(std::initializer_list<std::pair<QLatin1StringView, QJsonValue>> members);
    OrderedObject &add(QLatin1StringView key, const QJsonValue &value);
    QByteArray toCompact() const;

private:
    QByteArray m_text;
    bool m_empty = true;
};

} // namespace orvane::json
