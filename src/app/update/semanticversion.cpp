/*
 * Parses "major.minor.patch[-pre.release]" text into SemanticVersion and orders two versions. Core
 * numbers compare as digit strings of any length, so no integer can overflow. When the cores are
 * equal, pre-release fields decide field by field, through the helpers above `parse`.
 */
#include "semanticversion.h"

#include <QRegularExpression>

namespace orvane {
namespace {

bool allDigits(const QString &text)
{
    // An empty field is not numeric, so it sorts as text.
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

QString withoutLeadingZeros(const QString &digits)
{
    qsizetype start = 0;
    // Keeps at least one character: "007" becomes "7" and "000" becomes "0".
    while (start + 1 < digits.size() && digits.at(start) == QLatin1Char('0'))
        ++start;
    return digits.mid(start);
}

// Numbers of any length: the longer one (without leading zeros) is greater.
int compareNumbers(const QString &a, const QString &b)
{
    const QString x = withoutLeadingZeros(a);
    const QString y = withoutLeadingZeros(b);
    // Both sides are now free of leading zeros, so the longer one is the larger number: "10"
    // against "9" gives 1. At equal length, text order equals numeric order; callers reduce the
    // raw result with sign.
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    return x.compare(y);
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

int compareField(const QString &a, const QString &b)
{
    const bool numericA = allDigits(a);
    const bool numericB = allDigits(b);
    if (numericA && numericB)
        return sign(compareNumbers(a, b));
    // A numeric field sorts before a textual one: "1" < "alpha".
    if (numericA != numericB)
        return numericA ? -1 : 1;
    return sign(QString::compare(a, b, Qt::CaseSensitive));
}

} // namespace

std::optional<SemanticVersion> SemanticVersion::parse(const QString &text)
{
    static const QRegularExpression pattern(
            QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)(?:-([0-9A-Za-z.-]+))?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    SemanticVersion version;
    version.m_core = {match.captured(1), match.captured(2), match.captured(3)};
    // The pattern allows only ASCII letters, digits, '.' and '-' here, so the case-sensitive
    // compare in compareField follows ASCII order.
    if (match.hasCaptured(4))
        version.m_preRelease = match.captured(4).split(QLatin1Char('.'));
    return version;
}

int SemanticVersion::compare(const SemanticVersion &other) const
{
    for (int i = 0; i < 3; ++i) {
        if (const int c = compareNumbers(m_core.at(i), other.m_core.at(i)))
            return sign(c);
    }
    // With an equal core, a version without a pre-release is newer: 1.0.0-rc.1 < 1.0.0.
    if (m_preRelease.isEmpty() || other.m_preRelease.isEmpty())
        return m_preRelease.isEmpty() == other.m_preRelease.isEmpty()
                       ? 0
                       : (m_preRelease.isEmpty() ? 1 : -1);
    const qsizetype common = std::min(m_preRelease.size(), other.m_preRelease.size());
    for (qsizetype i = 0; i < common; ++i) {
        // Example: "alpha.2" against "alpha.10": "alpha" ties, then 2 < 10 numerically, giving -1.
        if (const int c = compareField(m_preRelease.at(i), other.m_preRelease.at(i)))
            return c;
    }
    // Every shared field is equal, so the longer list wins: 1.0.0-alpha < 1.0.0-alpha.1.
    return sign(int(m_preRelease.size() - other.m_preRelease.size()));
}

} // namespace orvane
