/*
 * Strictly parses decimal integers into qint64. Also builds idempotency keys from a prefix, an id
 * and secure random hex digits.
 */
#include "wirevalues.h"

#include "securerandom.h"

#include <limits>

namespace orvane {

std::optional<qint64> parseDecimalInteger(QStringView text)
{
    qsizetype i = 0;
    const bool negative = !text.isEmpty() && text.front() == u'-';
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+'))
        ++i;
    // An empty text, or a lone "+" or "-", gives nothing.
    if (i == text.size())
        return std::nullopt;
    quint64 magnitude = 0;
    // A negative value may reach one more than the qint64 maximum, so "-9223372036854775808"
    // parses.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = c - u'0';
        // The check runs before multiplying, so the magnitude never exceeds the limit. At
        // 922337203685477580 with digit 8, (limit−8)/10 is 922337203685477579, which is smaller,
        // so the parse gives nothing.
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // The unsigned subtraction wraps, and converting the result to qint64 gives the negative
    // value, the qint64 minimum included.
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

QString idempotencyKey(const QString &prefix, qint64 id, int randomDigits)
{
    return prefix + u'-' + QString::number(id) + u'-' + secureRandomHex(randomDigits);
}

} // namespace orvane
