#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvane::devcloud {

// Time-based one-time passwords (RFC 6238 over RFC 4226): HMAC-SHA1, 30-second steps, the
// authenticator apps' defaults.
namespace totp {

inline constexpr qint64 kStepSeconds = 30;

// Decodes RFC 4648 Base32 (case-insensitive; spaces, hyphens and '=' padding ignored).
// Nothing for any other character.
std::optional<QByteArray> decodeBase32(const QString &text);

// The HOTP value of `counter`, `digits` long with leading zeros.
QString hotp(const QByteArray &secret, quint64 counter, int digits = 6);

// The time step of a moment given in seconds since the epoch.
inline qint64 stepAt(qint64 unixSeconds)
{
    return unixSeconds / kStepSeconds;
}

// The code an authenticator shows at that moment.
inline QString codeAt(const QByteArray &secret, qint64 unixSeconds, int digits = 6)
{
    return hotp(secret, quint64(stepAt(unixSeconds)), digits);
}

} // namespace totp
} // namespace orvane::devcloud
