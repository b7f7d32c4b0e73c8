#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// A release version "major.minor.patch" with an optional "-pre.release" part, ordered by
// semantic-versioning precedence: numbers compare as numbers (of any length), a pre-release
// comes before its release, pre-release fields compare numerically when both are digits,
// otherwise as ASCII text, digits before text, and a longer list of equal fields is greater.
class SemanticVersion final
{
public:
    static std::optional<SemanticVersion> parse(const QString &text);

    // <0, 0, >0 as this is older than, as old as, newer than `other`.
    int compare(const SemanticVersion &other) const;

    friend bool operator<(const SemanticVersion &a, const SemanticVersion &b)
    {
        return a.compare(b) < 0;
    }
    friend bool operator>(const SemanticVersion &a, const SemanticVersion &b)
    {
        return a.compare(b) > 0;
    }
    friend bool operator==(const SemanticVersion &a, const SemanticVersion &b)
    {
        return a.compare(b) == 0;
    }

private:
    QStringList m_core; // three runs of digits, leading zeros removed
    QStringList m_preRelease;
};

} // namespace orvane
