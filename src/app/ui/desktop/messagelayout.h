#pragma once

#include "markdownsegments.h"

#include <QCache>
#include <QColor>
#include <QFont>
#include <QList>
#include <QPalette>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class QPainter;
class QTextDocument;

namespace orvane {

// What every message row is drawn with: the list's fonts and colours.
struct MessageStyle
{
    QFont font;
    QFont monoFont;
    QFont authorFont;
    QPalette palette;
    QColor accent;
    QColor notice;         // the amber of a "Durum" box
    QColor codeBackground; // behind code blocks and inline code
    QColor tableBorder;
    // Measures of the fonts, taken once (every row's height uses them).
    int authorLine = 0;
    int textLine = 0;
    int monoLine = 0;
    int charWidth = 1;
    int monoCharWidth = 1;

    // Takes the measures of the fonts set above.
    void measure();
};

// Rendered segments, shared by all rows, so a long conversation keeps only what was drawn
// lately: their documents, bounded by the characters they hold, and their pictures, bounded by
// their pixels (a frame of a streamed answer then draws its earlier segments as pictures and
// lays out only the one that changed).
struct SegmentCache
{
    static constexpr int kDocumentChars = 200'000;
    static constexpr int kPictureKiB = 24 * 1024;

    QCache<quint64, QTextDocument> documents{kDocumentChars};
    QCache<quint64, QPixmap> pictures{kPictureKiB};

    void drop(quint64 serial)
    {
        documents.remove(serial);
        pictures.remove(serial);
    }
    void clear()
    {
        documents.clear();
        pictures.clear();
    }
};

// One message row of the conversation: its author label and its text, rendered as Markdown for
// "Codex", as a warning box for "Durum" and as plain text otherwise. The text is cut into
// segments (MarkdownSegments); a segment is rendered only when it is drawn, and its height is
// estimated from its characters until then. A streamed answer re-renders its last segment
// only.
class MessageLayout final
{
public:
    enum class Kind { Markdown, Plain, Notice };

    static constexpr int kSidePadding = 16;
    static constexpr int kTopPadding = 10;
    static constexpr int kBottomPadding = 10;
    static constexpr int kAuthorGap = 4;
    static constexpr int kSegmentGap = 6;
    static constexpr int kNoticePadding = 10;
    static constexpr int kNoticeIcon = 18;

    static Kind kindOf(const QString &author);

    // Takes the message's current author and text; cheap when the text is the same string
    // as before, and re-cuts only the end when it grew. Renderings of replaced segments are
    // dropped from `cache`.
    void setContent(const QString &author, const QString &text, SegmentCache *cache = nullptr);
    // The row's width; a new width drops every exact height.
    void setWidth(int width);

    // The row's height. With `cache`, a segment that changed while it was on screen (the end
    // of a streamed answer) is rendered for its exact height right away, so the frame that
    // shows it needs no second layout.
    int height(const MessageStyle &style, SegmentCache *cache = nullptr);
    // Draws the row into `row` (viewport coordinates); renders the segments that meet
    // `visible`. Returns true when an estimated height turned out different, so the row
    // must be laid out again. Without `withText` only the frame is drawn: an editor for
    // selecting shows the text.
    bool paint(QPainter *painter,
               const QRect &row,
               const QRect &visible,
               const MessageStyle &style,
               SegmentCache &cache,
               bool withText = true);

    // Where the text lies inside `row`: the area a text editor for selecting covers.
    QRect textRect(const QRect &row, const MessageStyle &style) const;
    // The whole text as one document, for selecting and copying.
    std::unique_ptr<QTextDocument> wholeDocument(const MessageStyle &style) const;

    Kind kind() const { return m_kind; }
    const QString &author() const { return m_author; }
    const QString &text() const { return m_segments.text(); }
    qsizetype segmentCount() const { return m_states.size(); }
    // How many segments have been rendered at least once since their text last changed.
    qsizetype renderedSegments() const;

    // A document of `text` as the list shows it: Markdown (code in the monospaced font with a
    // background, wrapped; quotes indented) or plain text, `width` wide, no outer margins.
    static std::unique_ptr<QTextDocument> render(const QString &text,
                                                 Kind kind,
                                                 const MessageStyle &style,
                                                 int width);
    // Draws a rendered document at the painter's origin: the text and the quote bars.
    static void draw(QPainter *painter,
                     QTextDocument *document,
                     const QRectF &clip,
                     const MessageStyle &style);

private:
    struct SegmentState
    {
        quint64 serial = 0;
        QString text;
        int estimated = -1; // for m_width; -1 when not estimated yet
        std::optional<int> exact;
        // Met the visible area when the row was last drawn.
        bool onScreen = false;
        // Times drawn since its text last changed: a segment is kept as a picture only once
        // it stays on screen, not while it grows or passes by.
        int draws = 0;
    };

    int textWidth() const;
    // Draws one rendered segment into `area`, from its picture in the cache (made when missing).
    static void drawSegment(QPainter *painter,
                            QTextDocument *document,
                            SegmentState &state,
                            const QRect &area,
                            const QRect &visible,
                            const MessageStyle &style,
                            SegmentCache &cache);
    // Draws a segment from its picture, if the cache holds one of this size.
    static bool drawPicture(QPainter *painter,
                            const SegmentState &state,
                            const QRect &area,
                            SegmentCache &cache);
    int segmentHeight(SegmentState &state, const MessageStyle &style, SegmentCache *cache);
    QTextDocument *documentFor(SegmentState &state, const MessageStyle &style, SegmentCache &cache);
    int estimate(const QString &text, const MessageStyle &style) const;

    Kind m_kind = Kind::Plain;
    QString m_author;
    MarkdownSegments m_segments{true};
    QList<SegmentState> m_states;
    int m_width = 0;
    // The row's height as last computed; -1 after any change.
    int m_height = -1;
};

} // namespace orvane
