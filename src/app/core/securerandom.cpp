/*
 * Fills buffers from Qt's system random generator. Both the hexadecimal and the Base64url helpers
 * draw their bytes from secureRandomBytes.
 */
#include "securerandom.h"

#include <QRandomGenerator>

namespace orvane {

QByteArray secureRandomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    int i = 0;
    while (i < count) {
        const quint32 word = QRandomGenerator::system()->generate();
        // Each 32-bit word gives up to four bytes, low byte first. A count of 6 takes two words
        // and drops the top two bytes of the second.
        for (int b = 0; b < 4 && i < count; ++b, ++i)
            bytes[i] = char((word >> (8 * b)) & 0xff);
    }
    return bytes;
}

QString secureRandomHex(int digits)
{
    // The byte count is rounded up so odd lengths work. For 5 digits, 3 bytes give 6 hex
    // characters, and the string is cut back to 5.
    const QByteArray hex = secureRandomBytes((digits + 1) / 2).toHex();
    return QString::fromLatin1(hex.left(digits));
}

QString secureRandomBase64Url(int byteCount)
{
    return QString::fromLatin1(secureRandomBytes(byteCount).toBase64(
            QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace orvane
