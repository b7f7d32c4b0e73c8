/*
 * Lays out and draws one message row. MarkdownSegments cuts the text into segments, and each
 * segment has a state holding its text, a serial that keys its rendered document and picture in
 * the SegmentCache, an estimated height and, once it has been rendered, an exact height.
 * setContent re-cuts the text and keeps the state of each unchanged segment, and setWidth forgets
 * heights. height adds up the segment heights, gaps and paddings. paint draws the author, the
 * notice box and each visible segment, from a picture or its document, and reports when a rendered
 * height differs from the one used to place it.
 */
#include "messagelayout.h"

#include "desktopicons.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <chrono>
#include <cmath>

namespace orvane {
namespace {

// Serials start at 1 and only grow, so a new segment never finds cache entries left under a
// dropped segment's serial.
quint64 nextSerial()
{
    static quint64 serial = 0;
    return ++serial;
}

// A segment drawn this many times with the same text is kept as a picture: it stays on
// screen. (While an answer streams fast, segments pass through the screen in a frame or two
// and a picture of them would only cost.)
constexpr int kDrawsBeforePicture = 3;

// Quote margin per level and bar width: draw places bar i at 14·i + 2, inside the 14·level margin
// that polish gives.
constexpr int kQuoteIndent = 14;
constexpr int kQuoteBar = 3;
constexpr int kCodePadding = 8;

const QString &importerMonoFamily()
{
    // The family Qt's Markdown importer gives code spans and code blocks.
    static const QString family = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    return family;
}

// A fragment counts as code when it is marked fixed-pitch or when its first family is the system
// fixed font's, which is the one the importer sets.
bool isMonoFormat(const QTextCharFormat &format)
{
    if (format.fontFixedPitch())
        return true;
    const QStringList families = format.fontFamilies().toStringList();
    return !families.isEmpty() && families.first() == importerMonoFamily();
}

// A block is code when it carries a fence property, keeps its lines unbroken or has a monospaced
// block character format. polish uses this test both for the block and for its neighbours, to find
// where a run of code starts and ends.
bool isCodeBlock(const QTextBlock &block)
{
    const QTextBlockFormat format = block.blockFormat();
    return format.hasProperty(QTextFormat::BlockCodeFence) || format.nonBreakableLines()
           || isMonoFormat(block.charFormat());
}

// Code in our monospaced font on its own background, wrapped instead of running off the row;
// quotes indented for their bar; no margin above the first block or below the last.
void polish(QTextDocument *document, const MessageStyle &style)
{
    QTextCharFormat mono;
    mono.setFontFamilies(QStringList{style.monoFont.family()});
    mono.setFontFixedPitch(true);
    QTextCharFormat inlineCode = mono;
    inlineCode.setBackground(style.codeBackground);

    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        QTextCursor cursor(block);
        if (isCodeBlock(block)) {
            // A little air around a run of code lines.
            if (!block.previous().isValid() || !isCodeBlock(block.previous()))
                format.setTopMargin(6);
            if (!block.next().isValid() || !isCodeBlock(block.next()))
                format.setBottomMargin(6);
            format.setNonBreakableLines(false);
            format.setBackground(style.codeBackground);
            format.setLeftMargin(kCodePadding);
            format.setRightMargin(kCodePadding);
            // Selects the whole block so the monospace format is merged over all of its text
            // without clearing other attributes such as bold.
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(mono);
            cursor.clearSelection();
        } else {
            // Inline code: each monospaced fragment of a prose block gets the code background
            // through a cursor of its own.
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (!fragment.isValid() || !isMonoFormat(fragment.charFormat()))
                    continue;
                QTextCursor span(document);
                span.setPosition(fragment.position());
                span.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
                span.mergeCharFormat(inlineCode);
            }
        }
        // Quote level L gives a left margin of 14·L, for example 28 for level 2, which leaves room
        // for the bars that draw paints.
        if (const int level = format.intProperty(QTextFormat::BlockQuoteLevel); level > 0) {
            format.setLeftMargin(kQuoteIndent * level);
            format.setRightMargin(0);
        }
        if (block == document->begin())
            format.setTopMargin(0);
        if (block == document->lastBlock())
            format.setBottomMargin(0);
        // Written once, after the code and quote changes, so neither overwrites the other; the
        // cursor is still in this block after the selection was cleared.
        cursor.setBlockFormat(format);
    }
    // Tables with thin single lines instead of the default double frame.
    for (QTextFrame *frame : document->rootFrame()->childFrames()) {
        auto *table = qobject_cast<QTextTable *>(frame);
        if (!table)
            continue;
        QTextTableFormat format = table->format();
        format.setBorder(1);
        format.setBorderBrush(style.tableBorder);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(true);
        format.setCellSpacing(0);
        format.setCellPadding(5);
        format.setTopMargin(4);
        format.setBottomMargin(4);
        table->setFormat(format);
    }
}

// Plain text loses its trailing \n and \r, so "a\n\r\n" renders as "a" without empty lines under
// it.
QString withoutTrailingLineFeeds(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == u'\n' || text[end - 1] == u'\r'))
        --end;
    return text.left(end);
}

} // namespace

// Caches the line spacings and average character widths that estimate and the row heights use; the
// widths are floored at 1.
void MessageStyle::measure()
{
    const QFontMetrics text(font);
    const QFontMetrics mono(monoFont);
    authorLine = QFontMetrics(authorFont).lineSpacing();
    textLine = text.lineSpacing();
    monoLine = mono.lineSpacing();
    charWidth = qMax(1, text.averageCharWidth());
    monoCharWidth = qMax(1, mono.averageCharWidth());
}

// Only two exact author names change the kind; any other author, the empty one included, is plain
// text.
MessageLayout::Kind MessageLayout::kindOf(const QString &author)
{
    if (author == u"Codex")
        return Kind::Markdown;
    if (author == u"Durum")
        return Kind::Notice;
    return Kind::Plain;
}

// A new author drops every old rendering and rebuilds the segmenter for the new kind. For the same
// author, an identical text returns early, and the pointer test skips the character comparison
// when both strings share data.
void MessageLayout::setContent(const QString &author, const QString &text, SegmentCache *cache)
{
    if (author != m_author) {
        if (cache) {
            for (const SegmentState &state : std::as_const(m_states))
                cache->drop(state.serial);
        }
        m_author = author;
        m_kind = kindOf(author);
        m_segments = MarkdownSegments(m_kind == Kind::Markdown);
        m_states.clear();
    } else if (!m_states.isEmpty()) {
        const QString &old = m_segments.text();
        if (old.size() == text.size() && (old.constData() == text.constData() || old == text))
            return;
    }
    // first is the lowest index that may have changed; the states before it are moved over
    // untouched.
    const qsizetype first = m_segments.update(text);
    const qsizetype count = m_segments.segments().size();
    QList<SegmentState> states;
    states.reserve(count);
    QList<bool> kept(m_states.size(), false);
    for (qsizetype i = 0; i < count; ++i) {
        if (i < m_states.size() && i < first) {
            kept[i] = true;
            states.append(std::move(m_states[i]));
            continue;
        }
        // From first on, a segment whose text is unchanged keeps its state, its serial and
        // therefore its cached renderings.
        if (i < m_states.size()) {
            QString segmentText = m_segments.segmentText(i);
            if (m_states.at(i).text == segmentText) {
                kept[i] = true;
                states.append(std::move(m_states[i]));
                continue;
            }
            if (i == first && i == m_states.size() - 1) {
                // The last segment grew (a streamed answer): the same segment, with its
                // renderings of the old text dropped.
                kept[i] = true;
                SegmentState grown = std::move(m_states[i]);
                if (cache)
                    cache->drop(grown.serial);
                grown.text = std::move(segmentText);
                grown.estimated = -1;
                grown.exact.reset();
                grown.draws = 0;
                states.append(std::move(grown));
                continue;
            }
        }
        // Any other segment is new and gets a fresh serial, so nothing rendered from another text
        // is reused.
        SegmentState state;
        state.serial = nextSerial();
        state.text = m_segments.segmentText(i);
        states.append(std::move(state));
    }
    // States that were not carried over have their renderings dropped; for example, when a text
    // goes from 3 segments to 2, the third serial is dropped.
    if (cache) {
        for (qsizetype i = 0; i < m_states.size(); ++i) {
            if (!kept.at(i))
                cache->drop(m_states.at(i).serial);
        }
    }
    m_states = std::move(states);
    m_height = -1;
}

// Cached documents survive a width change. documentFor re-wraps them to the new width, while every
// height here is measured again.
void MessageLayout::setWidth(int width)
{
    if (width == m_width)
        return;
    m_width = width;
    m_height = -1;
    for (SegmentState &state : m_states) {
        state.estimated = -1;
        state.exact.reset();
    }
}

// Row width minus the side paddings and, for a notice, the box padding, the icon and an 8-pixel
// gap; never less than 40.
int MessageLayout::textWidth() const
{
    int width = m_width - 2 * kSidePadding;
    if (m_kind == Kind::Notice)
        width -= 2 * kNoticePadding + kNoticeIcon + 8;
    return qMax(40, width);
}

// Guesses a height without rendering. Each line wraps by its length times the average character
// width over the text width, so 120 characters at 8 px in 400 px give ceil(960/400) = 3 lines.
// Headings count 1.6 times as wide and 1.8 times as tall, fence lines only toggle code, and a
// blank line after text adds 12.
int MessageLayout::estimate(const QString &text, const MessageStyle &style) const
{
    const int width = textWidth();
    const double charWidth = style.charWidth;
    const double monoWidth = style.monoCharWidth;
    double height = 0;
    bool inCode = false;
    bool previousBlank = true;
    const QStringView all(text);
    qsizetype position = 0;
    // Uses <= so the text after the last line feed, even when empty, is visited once; position
    // then passes the size.
    while (position <= all.size()) {
        qsizetype end = all.indexOf(u'\n', position);
        if (end < 0)
            end = all.size();
        const QStringView line = all.mid(position, end - position);
        position = end + 1;
        const QStringView trimmed = line.trimmed();
        if (m_kind == Kind::Markdown
            && (trimmed.startsWith(u"```") || trimmed.startsWith(u"~~~"))) {
            inCode = !inCode;
            continue;
        }
        if (trimmed.isEmpty() && !inCode) {
            if (!previousBlank)
                height += 12; // the margins between two paragraphs
            previousBlank = true;
            continue;
        }
        previousBlank = false;
        const bool heading = m_kind == Kind::Markdown && !inCode && trimmed.startsWith(u'#');
        const double perChar = inCode ? monoWidth : charWidth * (heading ? 1.6 : 1.0);
        const int wraps = qMax(1, int(std::ceil(line.size() * perChar / width)));
        const int lineHeight = inCode ? style.monoLine : style.textLine;
        height += wraps * lineHeight * (heading ? 1.8 : 1.0);
    }
    // At least one text line, even for an empty text.
    return qMax(style.textLine, int(std::ceil(height)));
}

// On a miss the segment is rendered and cached with its text length plus 200 as cost. A cached
// document of another width is re-wrapped, and its picture, drawn at the old width, is removed.
QTextDocument *MessageLayout::documentFor(SegmentState &state,
                                          const MessageStyle &style,
                                          SegmentCache &cache)
{
    const int width = textWidth();
    QTextDocument *document = cache.documents.object(state.serial);
    if (!document) {
        auto rendered = render(state.text, m_kind, style, width);
        document = rendered.get();
        cache.documents.insert(state.serial, rendered.release(), int(state.text.size()) + 200);
    } else if (int(document->textWidth()) != width) {
        document->setTextWidth(width);
        cache.pictures.remove(state.serial);
    }
    return document;
}

// The exact height once it is known. A segment marked on screen is rendered to learn it, but only
// when a cache is given. Otherwise the estimate is used, computed once per text and width.
int MessageLayout::segmentHeight(SegmentState &state,
                                 const MessageStyle &style,
                                 SegmentCache *cache)
{
    if (state.exact)
        return *state.exact;
    if (state.onScreen && cache) {
        state.exact = int(std::ceil(documentFor(state, style, *cache)->size().height()));
        return *state.exact;
    }
    if (state.estimated < 0)
        state.estimated = estimate(state.text, style);
    return state.estimated;
}

// Kept until the content or width changes or paint finds a new exact height. Gaps go only between
// segments, so 3 segments give 2 gaps, and a notice's content is at least as tall as its icon.
int MessageLayout::height(const MessageStyle &style, SegmentCache *cache)
{
    if (m_height >= 0)
        return m_height;
    int content = 0;
    for (SegmentState &state : m_states)
        content += segmentHeight(state, style, cache);
    content += kSegmentGap * int(qMax<qsizetype>(0, m_states.size() - 1));
    if (m_kind == Kind::Notice)
        content = qMax(content, kNoticeIcon) + 2 * kNoticePadding;
    m_height = kTopPadding + style.authorLine + kAuthorGap + content + kBottomPadding;
    return m_height;
}

// QRect corners are inclusive, so the right edge at left + textWidth − 1 makes the width exactly
// textWidth.
QRect MessageLayout::textRect(const QRect &row, const MessageStyle &style) const
{
    const int top = row.top() + kTopPadding + style.authorLine + kAuthorGap;
    int left = row.left() + kSidePadding;
    int bottom = row.bottom() - kBottomPadding;
    int topInside = top;
    if (m_kind == Kind::Notice) {
        left += kNoticePadding + kNoticeIcon + 8;
        topInside += kNoticePadding;
        bottom -= kNoticePadding;
    }
    return QRect(QPoint(left, topInside), QPoint(left + textWidth() - 1, bottom));
}

// With withText false (an editor is open over the row), every segment is marked off screen and
// only the author and the notice box are drawn. Returns true when a rendered height differed from
// the height used to place that segment.
bool MessageLayout::paint(QPainter *painter,
                          const QRect &row,
                          const QRect &visible,
                          const MessageStyle &style,
                          SegmentCache &cache,
                          bool withText)
{
    painter->save();
    painter->setFont(style.authorFont);
    painter->setPen(style.accent);
    const int authorHeight = style.authorLine;
    painter->drawText(QRect(row.left() + kSidePadding,
                            row.top() + kTopPadding,
                            row.width() - 2 * kSidePadding,
                            authorHeight),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      m_author);
    const QRect text = textRect(row, style);
    if (m_kind == Kind::Notice) {
        const QRect box(row.left() + kSidePadding,
                        text.top() - kNoticePadding,
                        row.width() - 2 * kSidePadding,
                        text.height() + 2 * kNoticePadding);
        QColor fill = style.notice;
        fill.setAlphaF(0.16);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(style.notice, 1));
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        DesktopIcons::icon(DesktopIcons::Kind::Warning, style.notice, kNoticeIcon)
                .paint(painter,
                       QRect(box.left() + kNoticePadding, text.top(), kNoticeIcon, kNoticeIcon));
    }

    bool changed = false;
    int y = text.top();
    const int width = textWidth();
    for (SegmentState &state : m_states) {
        // With no cache, measuring never renders, so off-screen segments are placed by their
        // estimate or by an exact height known from earlier.
        int height = segmentHeight(state, style, nullptr);
        const QRect area(text.left(), y, width, height);
        state.onScreen = withText && area.intersects(visible);
        // A picture is tried only once the exact height is known, since its size must match the
        // area.
        if (state.onScreen && state.exact && drawPicture(painter, state, area, cache)) {
            // Drawn from its picture; the document may have gone from the cache meanwhile.
        } else if (state.onScreen) {
            QTextDocument *document = documentFor(state, style, cache);
            const int exact = int(std::ceil(document->size().height()));
            // A first or changed exact height clears the cached row height. changed is set only
            // when it differs from the height used for placing, so an estimate of 120 against a
            // real 134 asks for a relayout.
            if (state.exact != exact) {
                state.exact = exact;
                m_height = -1;
                changed = changed || exact != height;
                height = exact;
            }
            drawSegment(painter,
                        document,
                        state,
                        QRect(text.left(), y, width, height),
                        visible,
                        style,
                        cache);
        }
        // The following segments are placed below the exact height, so this frame already draws
        // them without overlap.
        y += height + kSegmentGap;
    }
    painter->restore();
    return changed;
}

// A picture is used only when its pixel size matches the area at the device's ratio: a 400×120
// area at ratio 2 needs 800×240. Otherwise the caller draws from the document.
bool MessageLayout::drawPicture(QPainter *painter,
                                const SegmentState &state,
                                const QRect &area,
                                SegmentCache &cache)
{
    QPixmap *picture = cache.pictures.object(state.serial);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    if (!picture || picture->size() != (QSizeF(area.size()) * ratio).toSize())
        return false;
    painter->drawPixmap(area.topLeft(), *picture);
    return true;
}

void MessageLayout::drawSegment(QPainter *painter,
                                QTextDocument *document,
                                SegmentState &state,
                                const QRect &area,
                                const QRect &visible,
                                const MessageStyle &style,
                                SegmentCache &cache)
{
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QSize pixels = (QSizeF(area.size()) * ratio).toSize();
    // Cost in KiB at 4 bytes per pixel, plus 1 so that none is zero: 800×240 gives 750 + 1 = 751.
    const int kib = int(qint64(pixels.width()) * pixels.height() * 4 / 1024) + 1;
    const quint64 serial = state.serial;
    QPixmap *picture = cache.pictures.object(serial);
    if (picture && picture->size() != pixels)
        picture = nullptr;
    // The count restarts when the segment grows. A picture is made from the third draw of the same
    // text on, and only when it takes at most a quarter of the picture cache.
    const bool settled = ++state.draws >= kDrawsBeforePicture;
    if (!picture && settled && !pixels.isEmpty() && kib <= cache.pictures.maxCost() / 4) {
        auto rendered = std::make_unique<QPixmap>(pixels);
        rendered->setDevicePixelRatio(ratio);
        rendered->fill(Qt::transparent);
        QPainter into(rendered.get());
        into.setRenderHints(painter->renderHints());
        draw(&into, document, QRectF(0, 0, area.width(), area.height()), style);
        into.end();
        picture = rendered.get();
        // A refused insert leaves no picture, and the document is drawn directly below.
        if (!cache.pictures.insert(serial, rendered.release(), kib))
            picture = nullptr;
    }
    if (picture) {
        painter->drawPixmap(area.topLeft(), *picture);
        return;
    }
    // Still growing, or too large to keep as a picture: drawn where it is visible.
    painter->save();
    painter->translate(area.topLeft());
    // The clip is the visible part in segment coordinates, so a long segment that is partly on
    // screen lays out and paints only what shows.
    draw(painter, document, QRectF(visible.translated(-area.topLeft())), style);
    painter->restore();
}

// Counts the segments whose exact height is known, that is, the ones that have been rendered at
// the current width.
qsizetype MessageLayout::renderedSegments() const
{
    qsizetype rendered = 0;
    for (const SegmentState &state : m_states)
        rendered += state.exact.has_value() ? 1 : 0;
    return rendered;
}

// Undo is off, there is no document margin and the row's font is the default. The width is set
// last, so the layout happens once at the text width.
std::unique_ptr<QTextDocument> MessageLayout::render(const QString &text,
                                                     Kind kind,
                                                     const MessageStyle &style,
                                                     int width)
{
    auto document = std::make_unique<QTextDocument>();
    document->setUndoRedoEnabled(false);
    document->setDocumentMargin(0);
    document->setDefaultFont(style.font);
    if (kind == Kind::Markdown) {
        document->setMarkdown(text, QTextDocument::MarkdownDialectGitHub);
        polish(document.get(), style);
    } else {
        document->setPlainText(withoutTrailingLineFeeds(text));
    }
    document->setTextWidth(width);
    return document;
}

void MessageLayout::draw(QPainter *painter,
                         QTextDocument *document,
                         const QRectF &clip,
                         const MessageStyle &style)
{
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = style.palette;
    // Text takes the window-text colour because rows sit on the window's colour, the same colour
    // that the code background is mixed from.
    context.palette.setColor(QPalette::Text, style.palette.color(QPalette::WindowText));
    context.clip = clip;
    painter->save();
    painter->setClipRect(clip, Qt::IntersectClip);
    document->documentLayout()->draw(painter, context);
    // Quotes get a bar in the accent colour at their left edge, one per level.
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    // The bars are drawn after the text, over the quote margin; blocks outside the clip are
    // skipped.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel);
        if (level <= 0)
            continue;
        const QRectF rect = layout->blockBoundingRect(block);
        if (!rect.intersects(clip))
            continue;
        // Bar i is at x = 14·i + 2, so levels 1 and 2 give bars at 2 and 16, each 3 wide.
        for (int i = 0; i < level; ++i)
            painter->fillRect(QRectF(i * kQuoteIndent + 2, rect.top(), kQuoteBar, rect.height()),
                              style.accent);
    }
    painter->restore();
}

// The whole message as one document for the editor, rendered fresh outside the cache; the caller
// owns it.
std::unique_ptr<QTextDocument> MessageLayout::wholeDocument(const MessageStyle &style) const
{
    return render(m_segments.text(), m_kind, style, textWidth());
}

} // namespace orvane
