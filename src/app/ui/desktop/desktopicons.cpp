/*
 * Draws the desktop page's line icons. icon hands lineIcon a size and a callback that calls draw
 * with the requested kind and colour. draw sets a 1.9 px round-capped pen with no brush, then one
 * switch case per Kind paints its shapes in 24-unit coordinates. Several cases change the pen or
 * brush part-way for filled dots, solid shapes or heavier strokes. Every Kind in the enum has a
 * case.
 */
#include "desktopicons.h"

#include <ui/lineicon.h>

#include <QPainter>
#include <QPainterPath>

namespace orvane {
namespace {

// Paths are drawn on a 24 × 24 grid.
void draw(QPainter &painter, DesktopIcons::Kind kind, const QColor &color)
{
    using Kind = DesktopIcons::Kind;
    // Kept in a variable so the browser case can return to it after drawing its filled dots.
    const QPen line(color, 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(line);
    painter.setBrush(Qt::NoBrush);
    switch (kind) {
    case Kind::Plus:
        // Plus, Close and Check use heavier pens (2.2, 2.1 and 2.2) than the 1.9 default.
        painter.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(12, 5), QPointF(12, 19));
        painter.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case Kind::Terminal:
        painter.drawRoundedRect(QRectF(3, 4.5, 18, 15), 2.5, 2.5);
        // A prompt chevron and an underline cursor inside a window frame.
        painter.drawPolyline(QPolygonF({QPointF(7, 9.5), QPointF(10, 12), QPointF(7, 14.5)}));
        painter.drawLine(QPointF(12, 15), QPointF(16.5, 15));
        break;
    case Kind::ArrowUp:
        painter.drawLine(QPointF(12, 19), QPointF(12, 5.5));
        // A shaft from y 19 up to the tip at (12, 5.5), with the head's arms 5.5 units to each
        // side.
        painter.drawPolyline(QPolygonF({QPointF(6.5, 11), QPointF(12, 5.5), QPointF(17.5, 11)}));
        break;
    case Kind::Archive:
        // The lid is an 18 × 5 rounded rectangle. The box hangs from its lower edge at y 9 down to
        // y 19, with a short handle line across the front.
        painter.drawRoundedRect(QRectF(3, 4, 18, 5), 1.2, 1.2);
        painter.drawPolyline(QPolygonF(
                {QPointF(4.5, 9), QPointF(4.5, 19), QPointF(19.5, 19), QPointF(19.5, 9)}));
        painter.drawLine(QPointF(10, 13), QPointF(14, 13));
        break;
    case Kind::Activity:
        // A pulse line: flat from x 3 to 7, up to y 5, down to y 19, back to the middle at x 17
        // and flat to x 21.
        painter.drawPolyline(QPolygonF({QPointF(3, 12),
                                        QPointF(7, 12),
                                        QPointF(10, 5),
                                        QPointF(14, 19),
                                        QPointF(17, 12),
                                        QPointF(21, 12)}));
        break;
    case Kind::Memory: {
        // A bookmarked note: what the assistant keeps.
        QPainterPath note;
        // The bookmark outline is a tall rectangle whose lower edge notches up to (12, 16.5)
        // between its two corners at y 20.5; two text lines sit inside.
        note.moveTo(6, 3.5);
        note.lineTo(18, 3.5);
        note.lineTo(18, 20.5);
        note.lineTo(12, 16.5);
        note.lineTo(6, 20.5);
        note.closeSubpath();
        painter.drawPath(note);
        painter.drawLine(QPointF(9, 8), QPointF(15, 8));
        painter.drawLine(QPointF(9, 11), QPointF(13.5, 11));
        break;
    }
    case Kind::Usage: {
        // A gauge.
        QPainterPath arc;
        // The arc lies on a circle centred at (12, 14) with radius 9. It starts at 180°, the left
        // point (3, 14), and the negative sweep runs clockwise over the top (12, 5) to (21, 14),
        // giving the upper half.
        arc.arcMoveTo(QRectF(3, 5, 18, 18), 180);
        arc.arcTo(QRectF(3, 5, 18, 18), 180, -180);
        painter.drawPath(arc);
        // The needle points up and to the right from the hub. The hub is filled, then the brush is
        // cleared so the baseline stays a plain stroke.
        painter.drawLine(QPointF(12, 14), QPointF(16, 9.5));
        painter.setBrush(color);
        painter.drawEllipse(QPointF(12, 14), 1.4, 1.4);
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(3, 18.5), QPointF(21, 18.5));
        break;
    }
    case Kind::Sites:
        // A globe: an outer circle, a narrower 4 × 9 ellipse as the meridian, and the equator.
        painter.drawEllipse(QPointF(12, 12), 9, 9);
        painter.drawEllipse(QPointF(12, 12), 4, 9);
        painter.drawLine(QPointF(3, 12), QPointF(21, 12));
        break;
    case Kind::BrowserShow:
    // Both browser kinds share the window with a title bar and two dots. The dots are drawn with
    // no pen so they stay 0.8-unit filled circles. BrowserHide adds a diagonal slash across the
    // page area.
    case Kind::BrowserHide: {
        painter.drawRoundedRect(QRectF(3, 4.5, 18, 15), 2.5, 2.5);
        painter.drawLine(QPointF(3, 8.5), QPointF(21, 8.5));
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(5.6, 6.5), 0.8, 0.8);
        painter.drawEllipse(QPointF(8.2, 6.5), 0.8, 0.8);
        painter.setPen(line);
        painter.setBrush(Qt::NoBrush);
        if (kind == Kind::BrowserHide)
            painter.drawLine(QPointF(8, 11.5), QPointF(16, 17.5));
        break;
    }
    case Kind::Refresh: {
        QPainterPath arc;
        // The arc lies on a circle centred at (12, 12) with radius 7.5. It starts at 60°, about
        // (15.75, 5.5), and sweeps 280° counter-clockwise, leaving an 80° gap at the upper right.
        // The arrowhead polyline around (16.3, 6.8) caps the arc's start.
        arc.arcMoveTo(QRectF(4.5, 4.5, 15, 15), 60);
        arc.arcTo(QRectF(4.5, 4.5, 15, 15), 60, 280);
        painter.drawPath(arc);
        painter.drawPolyline(
                QPolygonF({QPointF(15.8, 3.2), QPointF(16.3, 6.8), QPointF(12.8, 7.6)}));
        break;
    }
    case Kind::Workspaces:
        // A case: a body with a handle above it and a seam across at y 12.5.
        painter.drawRoundedRect(QRectF(3.5, 7.5, 17, 12), 2, 2);
        painter.drawPolyline(
                QPolygonF({QPointF(9, 7.5), QPointF(9, 4.5), QPointF(15, 4.5), QPointF(15, 7.5)}));
        painter.drawLine(QPointF(3.5, 12.5), QPointF(20.5, 12.5));
        break;
    case Kind::Expand:
        painter.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)}));
        break;
    case Kind::Warning: {
        QPainterPath triangle;
        // A triangle with its apex at (12, 3.5). The stem is stroked; the dot below it is filled
        // with no pen.
        triangle.moveTo(12, 3.5);
        triangle.lineTo(21, 19.5);
        triangle.lineTo(3, 19.5);
        triangle.closeSubpath();
        painter.drawPath(triangle);
        painter.drawLine(QPointF(12, 9.5), QPointF(12, 14));
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(12, 16.8), 1.1, 1.1);
        break;
    }
    case Kind::Chat: {
        QPainterPath bubble;
        // The tail is an open subpath added to the bubble: from (7.5, 17) down to (7.5, 21) and
        // back up to (12, 17).
        bubble.addRoundedRect(QRectF(3, 4, 18, 13), 3, 3);
        bubble.moveTo(7.5, 17);
        bubble.lineTo(7.5, 21);
        bubble.lineTo(12, 17);
        painter.drawPath(bubble);
        painter.drawLine(QPointF(7.5, 9), QPointF(16.5, 9));
        painter.drawLine(QPointF(7.5, 12.5), QPointF(13.5, 12.5));
        break;
    }
    case Kind::Stop:
        // An outlined circle with a filled rounded square inside; the square is drawn with no pen
        // so it keeps its 7 × 7 size.
        painter.drawEllipse(QPointF(12, 12), 9, 9);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(8.5, 8.5, 7, 7), 1, 1);
        break;
    case Kind::Close:
        painter.setPen(QPen(color, 2.1, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(6, 6), QPointF(18, 18));
        painter.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case Kind::Check:
        painter.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(9.5, 17), QPointF(19, 7.5)}));
        break;
    case Kind::Send: {
        QPainterPath plane;
        // A closed paper-plane outline. It is filled with the colour, and since the pen stays on,
        // its edges are stroked as well.
        plane.moveTo(3.5, 11.5);
        plane.lineTo(20.5, 4);
        plane.lineTo(13.5, 20.5);
        plane.lineTo(11, 13.5);
        plane.closeSubpath();
        painter.setBrush(color);
        painter.drawPath(plane);
        break;
    }
    case Kind::SignOut:
        // A bracket open to the right, with an arrow leaving it from x 10 to x 20.
        painter.drawPolyline(
                QPolygonF({QPointF(13, 4), QPointF(5, 4), QPointF(5, 20), QPointF(13, 20)}));
        painter.drawLine(QPointF(10, 12), QPointF(20, 12));
        painter.drawPolyline(QPolygonF({QPointF(16.5, 8.5), QPointF(20, 12), QPointF(16.5, 15.5)}));
        break;
    }
}

} // namespace

// kind and colour are captured by value, so the callback does not refer to the caller's arguments.
QIcon DesktopIcons::icon(Kind kind, const QColor &color, int size)
{
    return lineIcon(size, [kind, color](QPainter &painter) { draw(painter, kind, color); });
}

} // namespace orvane
