#pragma once

#include <QByteArray>
#include <QString>

namespace orvane {

// Bytes from the operating system's cryptographically secure source.
QByteArray secureRandomBytes(int count);
// `digits` lowercase hexadecimal digits.
QString secureRandomHex(int digits);
// `byteCount` random bytes as Base64url without padding.
QString secureRandomBase64Url(int byteCount);

} // namespace orvane
