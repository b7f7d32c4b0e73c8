/*
 * Formats time points as UTC ISO-8601 text with a trailing Z, and parses ISO-8601 text into a
 * QDateTime. The QDateTime overload and nowIsoUtc both go through the time_point formatter.
 */
#include "timetext.h"

#include <QTimeZone>

namespace orvane {

QString isoUtc(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    qint64 seconds = micros / 1'000'000;
    qint64 fraction = micros % 1'000'000;
    // Before the epoch, integer division truncates toward zero and leaves a negative remainder.
    // For -1500000 µs this gives seconds -1 and fraction -500000. The fix-up turns that into
    // seconds -2 and fraction 500000, which prints as 23:59:58.500Z.
    if (fraction < 0) {
        fraction += 1'000'000;
        seconds -= 1;
    }
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    QString text = dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // A fraction of 120000 µs prints as ".120", and a fraction of 120004 prints as ".120004".
    if (fraction % 1000 == 0)
        text += QLatin1Char('.') + QString::number(fraction / 1000).rightJustified(3, QLatin1Char('0'));
    else
        text += QLatin1Char('.') + QString::number(fraction).rightJustified(6, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

QString isoUtc(const QDateTime &time)
{
    // A QDateTime carries only milliseconds, so this overload always prints three fraction digits.
    return isoUtc(std::chrono::system_clock::time_point(
            std::chrono::milliseconds(time.toMSecsSinceEpoch())));
}

QString nowIsoUtc()
{
    return isoUtc(std::chrono::system_clock::now());
}

std::optional<QDateTime> parseIsoDateTime(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // The form with milliseconds is tried first, and plain ISODate is the second try.
    QDateTime dt = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(trimmed, Qt::ISODate);
    if (!dt.isValid())
        return std::nullopt;
    return dt;
}

} // namespace orvane
