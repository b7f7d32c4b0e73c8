#pragma once

#include <QList>
#include <QString>

namespace orvane {

// Cuts a message's text into segments that render on their own as they would inside the whole
// text, so a long answer is rendered piece by piece: only the segments on screen, and while it
// streams only the last one again. Cuts fall on a blank line before a line that starts a new
// block for sure (a heading, a paragraph, a quote, a table); list items and indented lines stay
// with what they continue. A segment that grows past kSoftLimit is also cut at a line end; a
// code fence cut that way is closed at the end of one segment and opened again at the start of
// the next, so both render as code. For plain text every blank line may cut.
//
// `update` with a text that extends the previous one (a streamed answer) re-cuts only from the
// start of the last segment; anything else cuts the whole text again.
class MarkdownSegments final
{
public:
    static constexpr qsizetype kSoftLimit = 2000;

    struct Segment
    {
        qsizetype start = 0;
        qsizetype end = 0;
        // The fence opener line repeated before a continued code block, and the fence that
        // closes a code block cut in the middle.
        QString prefix;
        QString suffix;
        // The fence open at the segment's start (empty when none), for re-cutting from here.
        QString openFence;
        QString openerLine;
    };

    explicit MarkdownSegments(bool markdown = true)
        : m_markdown(markdown)
    {}

    // Returns the index of the first segment that may differ from before.
    qsizetype update(const QString &text);

    const QList<Segment> &segments() const { return m_segments; }
    QString segmentText(qsizetype index) const;
    const QString &text() const { return m_text; }

private:
    void cutFrom(qsizetype segmentIndex);

    bool m_markdown;
    QString m_text;
    QList<Segment> m_segments;
};

} // namespace orvane
