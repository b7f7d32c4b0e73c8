#pragma once

#include <QString>
#include <QStringList>

namespace orvane {

// What one piece of assistant text gives: the text to show and the passages to speak.
struct SayStreamOutput
{
    QString visibleText;
    QStringList spoken;

    bool isEmpty() const { return visibleText.isEmpty() && spoken.isEmpty(); }
    friend bool operator==(const SayStreamOutput &, const SayStreamOutput &) = default;
};

// Cuts the passages the assistant marked for reading aloud out of its text as it streams in
// arbitrary pieces. A passage is the block of lines between a line "SAY_START" and a line
// "SAY_END" (surrounding white space allowed). The marker lines never show; an accepted
// block's content stays in place in the visible text and becomes one spoken segment, its lines
// joined by line feeds (speech pauses there). A block that is nested, too long, or holds
// something that is no sentence to speak (an address, code, JSON, control characters) is
// dropped whole; one still open at the end is shown but not spoken. A line is held back only
// while it could still turn out to be a marker.
class SayStreamParser final
{
public:
    // Longest spoken segment, and longest block content, in code points.
    static constexpr int kMaxSegment = 1000;

    // The output of one piece; empty for an empty piece or after finish().
    SayStreamOutput add(QStringView chunk);
    // Whatever was still pending; a second call gives an empty output.
    SayStreamOutput finish();

    // Whether a block's trimmed content may be spoken.
    static bool isValidSegment(const QString &segment);

private:
    enum class Mode {
        normal,     // ordinary text
        say,        // inside a marked block
        discarding, // inside a rejected block, skipping to its end
    };

    void completeLine(bool lineFeed, SayStreamOutput &output);
    bool mayBecomeMarker() const;

    Mode m_mode = Mode::normal;
    QString m_line;
    QString m_block;
    bool m_lineReleased = false;
    bool m_finished = false;
};

} // namespace orvane
