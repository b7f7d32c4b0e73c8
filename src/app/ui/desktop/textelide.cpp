/*
 * Cuts a text into at most maxLines lines of the given pixel width, joined by newlines, ending the
 * last line with an ellipsis when the text runs on past it.
 */
#include "textelide.h"

#include <QFontMetrics>
#include <QStringList>
#include <QTextLayout>

namespace orvane {

QString elideLines(const QString &text, const QFont &font, int width, int maxLines)
{
    // A width or line count of zero or less returns the text unchanged, newlines included.
    if (width <= 0 || maxLines <= 0)
        return text;
    QString flat = text;
    // Newlines become spaces, so lines break only where the layout wraps.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With maxLines 1 this holds at the first line, so the whole text is elided onto one line.
        if (lines.size() == maxLines - 1) {
            // The last line takes the rest, cut to the width.
            const QString rest = flat.mid(line.textStart());
            lines.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(flat.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

} // namespace orvane
