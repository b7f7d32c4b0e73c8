/*
 * Decodes Base32 secrets and computes HOTP codes. The counter is written big-endian into eight
 * bytes and signed with HMAC-SHA1 under the secret. Four bytes chosen by the MAC's last nibble are
 * then cut down to the wanted number of decimal digits.
 */
#include "totp.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace orvane::devcloud::totp {

std::optional<QByteArray> decodeBase32(const QString &text)
{
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.toUpper().unicode();
        int value;
        if (c >= u'A' && c <= u'Z')
            value = c - u'A';
        else if (c >= u'2' && c <= u'7')
            value = c - u'2' + 26;
        else if (c == u' ' || c == u'-' || c == u'=')
            continue;
        else
            return std::nullopt;
        buffer = (buffer << 5) | quint32(value);
        bits += 5;
        // A byte is emitted as soon as eight bits are buffered. Leftover bits are dropped, so two
        // characters (10 bits) yield one byte.
        if (bits >= 8) {
            bits -= 8;
            out.append(char((buffer >> bits) & 0xff));
        }
    }
    return out;
}

QString hotp(const QByteArray &secret, quint64 counter, int digits)
{
    QByteArray message(8, '\0');
    for (int i = 7; i >= 0; --i) {
        message[i] = char(counter & 0xff);
        counter >>= 8;
    }
    const QByteArray mac = QMessageAuthenticationCode::hash(message, secret, QCryptographicHash::Sha1);
    // The offset is 0..15, so the four bytes it reads stay inside the 20-byte SHA-1 MAC. Masking
    // the top bit keeps the value within 31 bits.
    const int offset = mac[mac.size() - 1] & 0x0f;
    const quint32 binary = (quint32(quint8(mac[offset]) & 0x7f) << 24) | (quint32(quint8(mac[offset + 1])) << 16)
                           | (quint32(quint8(mac[offset + 2])) << 8) | quint32(quint8(mac[offset + 3]));
    // For 6 digits the modulus is 1000000, and the result is left-padded with zeros to six
    // characters.
    quint32 modulus = 1;
    for (int i = 0; i < digits; ++i)
        modulus *= 10;
    return QStringLiteral("%1").arg(binary % modulus, digits, 10, QLatin1Char('0'));
}

} // namespace orvane::devcloud::totp
