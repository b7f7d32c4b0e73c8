#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace orvane {

// A decimal integer written exactly: an optional "+" or "-", then one or more ASCII digits,
// nothing else (no spaces, no other digits, no fraction), within the range of qint64. Anything
// else, an overflow included, gives nothing.
std::optional<qint64> parseDecimalInteger(QStringView text);

// A new idempotency key for one write to the cloud: prefix + "-" + id + "-" + `randomDigits`
// lowercase hexadecimal digits from the secure random source. Every call makes a new key.
QString idempotencyKey(const QString &prefix, qint64 id, int randomDigits = 24);

} // namespace orvane
