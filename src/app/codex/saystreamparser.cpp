/*
 * Splits streamed assistant text into lines as characters arrive and runs a three-mode state
 * machine (normal, say, discarding) over each completed line. add() passes ordinary text through
 * as soon as its line can no longer be a marker, and holds lines inside a block until their line
 * feed. completeLine() decides for each line whether it is a marker, block content or visible
 * text. finish() flushes a pending line and shows an unclosed block, and isValidSegment() is the
 * last gate before a closed block is spoken.
 */
#include "saystreamparser.h"

#include <QRegularExpression>

namespace orvane {
namespace {

const QString kStart = QStringLiteral("SAY_START");
const QString kEnd = QStringLiteral("SAY_END");

bool isInvalidControl(char32_t codePoint)
{
    // C0 controls other than tab, plus DEL and the C1 range 127–159; line feed counts as invalid
    // here, so callers that keep line feeds must exclude it themselves.
    return (codePoint < 32 && codePoint != U'\t') || (codePoint >= 127 && codePoint <= 159);
}

bool hasInvalidControl(QStringView text)
{
    for (const QChar ch : text) {
        if (isInvalidControl(ch.unicode()))
            return true;
    }
    return false;
}

// A block of several lines keeps its line feeds; speech makes a pause of each.
bool hasInvalidControlBesidesLineFeeds(QStringView text)
{
    for (const QChar ch : text) {
        if (ch != u'\n' && isInvalidControl(ch.unicode()))
            return true;
    }
    return false;
}

// Counts UTF-16 units, skipping a low surrogate that follows a high one: "a" plus one emoji is 3
// units but 2 code points.
qsizetype codePoints(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()))
            ++count;
    }
    return count;
}

QStringView trimmedLeft(QStringView text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    return text.mid(start);
}

// "SAY_START" or "SAY_END" possibly not complete yet, or complete and followed by white space
// only: such a line may still be a marker.
bool holdsMarker(QStringView text, const QString &marker)
{
    // A prefix of the marker, the empty text included, may still grow into it: "SAY" and "" are
    // held, "SAY_ENDx" is not.
    if (marker.startsWith(text))
        return true;
    return text.startsWith(marker) && text.mid(marker.size()).trimmed().isEmpty();
}

} // namespace

SayStreamOutput SayStreamParser::add(QStringView chunk)
{
    SayStreamOutput output;
    if (m_finished)
        return output;
    for (const QChar ch : chunk) {
        if (ch == u'\n') {
            completeLine(true, output);
            continue;
        }
        if (ch == u'\r')
            continue;
        // Once a line has been released, the rest of it streams straight through until its line
        // feed.
        if (m_mode == Mode::normal && m_lineReleased) {
            output.visibleText.append(ch);
            continue;
        }
        m_line.append(ch);
        // Inside a block every line is held whole until its line feed, since the block is judged
        // only when complete.
        if (m_mode != Mode::normal || mayBecomeMarker())
            continue;
        output.visibleText.append(m_line);
        m_line.clear();
        m_lineReleased = true;
    }
    return output;
}

SayStreamOutput SayStreamParser::finish()
{
    SayStreamOutput output;
    if (m_finished)
        return output;
    m_finished = true;
    // The last line had no line feed, so it is completed without one.
    if (m_lineReleased || !m_line.isEmpty())
        completeLine(false, output);
    // A block the text never closed is the assistant's words all the same: shown, not spoken.
    if (m_mode == Mode::say) {
        // (Inside a block nothing was shown since the start marker's line feed.)
        output.visibleText.append(m_block.trimmed());
    }
    m_block.clear();
    m_mode = Mode::normal;
    return output;
}

bool SayStreamParser::mayBecomeMarker() const
{
    const QStringView text = trimmedLeft(m_line);
    return holdsMarker(text, kStart) || holdsMarker(text, kEnd);
}

void SayStreamParser::completeLine(bool lineFeed, SayStreamOutput &output)
{
    if (m_mode == Mode::normal && m_lineReleased) {
        if (lineFeed)
            output.visibleText.append(u'\n');
        m_lineReleased = false;
        m_line.clear();
        return;
    }
    const QString raw = std::exchange(m_line, QString());
    const QString trimmed = raw.trimmed();

    switch (m_mode) {
    case Mode::discarding:
        // Only SAY_END leaves discarding; a nested SAY_START seen here is ignored, so the first
        // SAY_END after it ends the skip.
        if (trimmed == kEnd)
            m_mode = Mode::normal;
        return;
    case Mode::say:
        if (trimmed == kStart) {
            m_mode = Mode::discarding;
            m_block.clear();
        } else if (trimmed == kEnd) {
            const QString segment = m_block.trimmed();
            // A rejected segment is neither shown nor spoken; its markers and content vanish
            // together.
            if (isValidSegment(segment)) {
                output.visibleText.append(segment);
                if (lineFeed)
                    output.visibleText.append(u'\n');
                output.spoken.append(segment);
            }
            m_block.clear();
            m_mode = Mode::normal;
        } else if (hasInvalidControl(raw)) {
            m_mode = Mode::discarding;
            m_block.clear();
        } else {
            if (!m_block.isEmpty())
                m_block.append(u'\n');
            m_block.append(raw);
            // The limit counts the joining line feeds too, and exceeding it drops the whole block.
            if (codePoints(m_block) > kMaxSegment) {
                m_mode = Mode::discarding;
                m_block.clear();
            }
        }
        return;
    case Mode::normal:
        if (trimmed == kStart) {
            m_mode = Mode::say;
            m_block.clear();
        } else if (trimmed != kEnd) {
            output.visibleText.append(raw);
            if (lineFeed)
                output.visibleText.append(u'\n');
        }
        return;
    }
}

bool SayStreamParser::isValidSegment(const QString &segment)
{
    static const QRegularExpression address(QStringLiteral("https?://|www\\."),
                                            QRegularExpression::CaseInsensitiveOption);
    if (segment.isEmpty() || codePoints(segment) > kMaxSegment
        || hasInvalidControlBesidesLineFeeds(segment))
        return false;
    if (segment.contains(QLatin1StringView("```")) || address.match(segment).hasMatch())
        return false;
    const QStringView start = trimmedLeft(segment);
    if (start.startsWith(u'{') && start.endsWith(u'}'))
        return false;
    if (start.startsWith(u'[') && start.endsWith(u']'))
        return false;
    return true;
}

} // namespace orvane
