#include "markdownsegments.h"

#include <QStringView>

namespace orvane {
namespace {

bool isBlank(QStringView line)
{
    for (QChar c : line) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// The fence a line opens or closes ("```", "~~~~", …), empty when it is none: at most three
// spaces, then three or more of one fence character.
QStringView fenceOf(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == u' ')
        ++i;
    if (i >= line.size() || (line[i] != u'`' && line[i] != u'~'))
        return {};
    const QChar mark = line[i];
    qsizetype j = i;
    while (j < line.size() && line[j] == mark)
        ++j;
    return j - i >= 3 ? line.mid(i, j - i) : QStringView();
}

bool closesFence(QStringView line, QStringView fence)
{
    const QStringView found = fenceOf(line);
    if (found.isEmpty() || found[0] != fence[0] || found.size() < fence.size())
        return false;
    qsizetype rest = 0;
    while (rest < line.size() && line[rest] != found[0])
        ++rest;
    return isBlank(line.mid(rest + found.size()));
}

// Whether a line that starts with `first` surely begins a block of its own in Markdown.
// Lists (their items may belong together), numbers (an ordered list's next item) and
// indented lines (a continuation or indented code) do not.
bool startsOwnBlock(QChar first, bool pastLimit)
{
    if (first.isSpace() || first.isDigit())
        return false;
    if (first == u'-' || first == u'*' || first == u'+')
        return pastLimit; // a long bullet list may be cut between its items
    return true;
}

} // namespace

qsizetype MarkdownSegments::update(const QString &text)
{
    if (!m_segments.isEmpty() && text.size() >= m_text.size() && text.startsWith(m_text)) {
        m_text = text;
        const qsizetype last = m_segments.size() - 1;
        cutFrom(last);
        return last;
    }
    m_text = text;
    m_segments.clear();
    cutFrom(0);
    return 0;
}

QString MarkdownSegments::segmentText(qsizetype index) const
{
    const Segment &segment = m_segments.at(index);
    return segment.prefix + QStringView(m_text).mid(segment.start, segment.end - segment.start)
           + segment.suffix;
}

void MarkdownSegments::cutFrom(qsizetype segmentIndex)
{
    Segment current;
    if (segmentIndex < m_segments.size()) {
        current = m_segments.at(segmentIndex);
        m_segments.resize(segmentIndex);
    }
    current.suffix.clear();
    QString fence = current.openFence;
    const QStringView all(m_text);
    qsizetype position = current.start;
    bool blankBefore = false;
    while (position < all.size()) {
        qsizetype lineEnd = all.indexOf(u'\n', position);
        const bool complete = lineEnd >= 0;
        if (!complete)
            lineEnd = all.size();
        const QStringView line = all.mid(position, lineEnd - position);
        const qsizetype next = complete ? lineEnd + 1 : lineEnd;

        // A cut before this line?
        if (position > current.start && !line.isEmpty()) {
            const bool pastLimit = position - current.start >= kSoftLimit;
            bool cut = false;
            if (!m_markdown)
                cut = blankBefore || pastLimit;
            else if (fence.isEmpty())
                cut = (blankBefore || pastLimit) && startsOwnBlock(line[0], pastLimit);
            else
                cut = pastLimit && line[0] != fence[0]; // never right before the closing fence
            if (cut) {
                current.end = position;
                // The segment ends after a line feed, so the fence goes on a line of its own.
                if (!fence.isEmpty())
                    current.suffix = fence;
                m_segments.append(current);
                Segment following;
                following.start = position;
                following.openFence = fence;
                following.openerLine = current.openerLine;
                if (!fence.isEmpty())
                    following.prefix = current.openerLine + QLatin1Char('\n');
                current = following;
            }
        }

        if (m_markdown && complete) {
            if (fence.isEmpty()) {
                const QStringView opened = fenceOf(line);
                if (!opened.isEmpty()) {
                    fence = opened.toString();
                    current.openerLine = line.toString();
                }
            } else if (closesFence(line, fence)) {
                fence.clear();
            }
        }
        // Only a finished blank line allows a cut; a blank line at the very end is a line
        // feed the next delta may follow with anything.
        blankBefore = complete && isBlank(line) && fence.isEmpty();
        position = next;
    }
    current.end = all.size();
    m_segments.append(current);
}

} // namespace orvane
