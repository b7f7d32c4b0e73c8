/*
 * A message field that grows from one line up to kMaxLines lines. Text edits and layout size
 * changes both call fitToText(), which counts the laid-out lines and fixes the height through
 * heightForLines(). sizeHint() reports that height. Enter emits submitted(), while Shift+Enter
 * inserts a line break.
 */
#include "composeredit.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextLayout>

namespace orvane {

ComposerEdit::ComposerEdit(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("composer"));
    setPlaceholderText(QStringLiteral("Mesajınızı yazın…"));
    // A placeholder is not a name: a screen reader reads the field by the same words.
    setAccessibleName(placeholderText());
    setAccessibleDescription(QStringLiteral("Enter gönderir, Shift+Enter yeni satır ekler."));
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(
            QStringLiteral("#composer { background: palette(base); border: 1px solid palette(mid);"
                           " border-radius: 10px; padding: 4px 6px; }"
                           "#composer:focus { border-color: palette(highlight); }"
                           "#composer:disabled { color: palette(placeholder-text); }"));
    connect(this, &QPlainTextEdit::textChanged, this, &ComposerEdit::fitToText);
    // documentSizeChanged also fires when the lines rewrap after a width change, even though the
    // text itself has not changed.
    connect(document()->documentLayout(),
            &QAbstractTextDocumentLayout::documentSizeChanged,
            this,
            &ComposerEdit::fitToText);
    setFixedHeight(heightForLines(1));
}

int ComposerEdit::heightForLines(int lines) const
{
    const QMargins margins = contentsMargins();
    const int frame = 2 * frameWidth();
    // For example, 3 lines at 17 px spacing, a document margin of 4, no content margins and a
    // frame of 1 give 51 + 8 + 0 + 2 = 61 px.
    return lines * fontMetrics().lineSpacing() + int(2 * document()->documentMargin())
           + margins.top() + margins.bottom() + frame;
}

void ComposerEdit::fitToText()
{
    // QPlainTextEdit's document counts wrapped lines in its layout's line count.
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += qMax(1, block.layout() ? block.layout()->lineCount() : 1);
    // Past kMaxLines the height stops growing and the vertical scroll bar takes over.
    setFixedHeight(heightForLines(qBound(1, lines, kMaxLines)));
}

QSize ComposerEdit::sizeHint() const
{
    // The width comes from the base class, but the height is the fixed height set by fitToText().
    return QSize(QPlainTextEdit::sizeHint().width(), height());
}

QSize ComposerEdit::minimumSizeHint() const
{
    return QSize(80, heightForLines(1));
}

void ComposerEdit::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // This covers both the main Return key and the keypad Enter key. Any modifier other than
    // Shift, Ctrl for instance, still submits.
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        event->accept();
        Q_EMIT submitted();
        return;
    }
    if (enter) {
        // A plain line feed starts a new text block, which fitToText() counts as a new line.
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

} // namespace orvane
