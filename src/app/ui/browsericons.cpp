/*
 * Draws each browser icon kind as vector shapes on a 24 × 24 grid and turns the drawing into a
 * QIcon through lineIcon. Most kinds are outlined with a shared round-capped pen. The filled
 * badges (shield, error, check circle) are painted solid, and their mark is then erased to
 * transparency by cutOut so that whatever lies behind the icon shows through.
 */
#include "browsericons.h"

#include "lineicon.h"

#include <QPainter>
#include <QPainterPath>

namespace orvane {
namespace {

// Paths are drawn on a 24 × 24 grid.
void draw(QPainter &painter, BrowserIcons::Kind kind, const QColor &color)
{
    using Kind = BrowserIcons::Kind;
    // The shared outline pen is kept in a variable so that a case which switches to no pen can put
    // it back, as GiveBack does for its mouth.
    QPen line(color, 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // cutOut strokes a path in Clear composition mode, which makes the covered pixels fully
    // transparent instead of painting a colour; save and restore keep that mode, pen and brush
    // from leaking into later drawing.
    const auto cutOut = [&painter](const QPainterPath &path, qreal width) {
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        painter.restore();
    };
    painter.setPen(line);
    painter.setBrush(Qt::NoBrush);
    switch (kind) {
    case Kind::Globe: {
        painter.drawEllipse(QPointF(12, 12), 9, 9);
        // An ellipse of the same height but narrower, 4 units wide on each side, forms the
        // meridian.
        painter.drawEllipse(QPointF(12, 12), 4, 9);
        painter.drawLine(QPointF(3, 12), QPointF(21, 12));
        // The two latitude curves bend toward the equator: their control points lie at y 9.3 and
        // 14.7, between the end points at 7.5 and 16.5 and the middle line at 12.
        QPainterPath latitudes;
        latitudes.moveTo(4.6, 7.5);
        latitudes.quadTo(12, 9.3, 19.4, 7.5);
        latitudes.moveTo(4.6, 16.5);
        latitudes.quadTo(12, 14.7, 19.4, 16.5);
        painter.drawPath(latitudes);
        break;
    }
    case Kind::VerifiedShield: {
        QPainterPath shield;
        shield.moveTo(12, 2.5);
        shield.lineTo(20, 5.5);
        shield.lineTo(20, 11);
        shield.cubicTo(20, 16, 16.5, 20, 12, 21.5);
        shield.cubicTo(7.5, 20, 4, 16, 4, 11);
        shield.lineTo(4, 5.5);
        shield.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(shield);
        QPainterPath tick;
        tick.moveTo(8.2, 12.2);
        tick.lineTo(10.9, 14.9);
        tick.lineTo(16, 9.6);
        // The tick is erased 2.2 units wide, a little heavier than the 1.9 outline pen, so it
        // stays visible against the solid fill.
        cutOut(tick, 2.2);
        break;
    }
    case Kind::Delete: {
        painter.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        painter.drawLine(QPointF(9.5, 6.5), QPointF(10, 3.5));
        painter.drawLine(QPointF(10, 3.5), QPointF(14, 3.5));
        painter.drawLine(QPointF(14, 3.5), QPointF(14.5, 6.5));
        QPainterPath bin;
        bin.moveTo(6, 6.5);
        bin.lineTo(7, 20.5);
        bin.lineTo(17, 20.5);
        bin.lineTo(18, 6.5);
        // The bin path is left open: its top edge is the lid line already drawn at y 6.5.
        painter.drawPath(bin);
        painter.drawLine(QPointF(10, 10.5), QPointF(10, 16.5));
        painter.drawLine(QPointF(14, 10.5), QPointF(14, 16.5));
        break;
    }
    case Kind::Add:
        // Add uses its own heavier 2.2 pen instead of the shared outline.
        painter.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(12, 5), QPointF(12, 19));
        painter.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    // The frame runs from (11, 4) around three corners to (20, 13) and leaves the top-right corner
    // open for the arrow; each quadTo rounds a corner with a radius of 1 unit.
    case Kind::BringToFront: {
        QPainterPath frame;
        frame.moveTo(11, 4);
        frame.lineTo(5, 4);
        frame.quadTo(4, 4, 4, 5);
        frame.lineTo(4, 19);
        frame.quadTo(4, 20, 5, 20);
        frame.lineTo(19, 20);
        frame.quadTo(20, 20, 20, 19);
        frame.lineTo(20, 13);
        painter.drawPath(frame);
        // The arrow points to the open corner; its head is the two short lines along the top edge
        // and the right edge.
        painter.drawLine(QPointF(11, 13), QPointF(20, 4));
        painter.drawLine(QPointF(14, 4), QPointF(20, 4));
        painter.drawLine(QPointF(20, 4), QPointF(20, 10));
        break;
    }
    case Kind::TakeControl: {
        // A pointer: the user's hand on the page.
        QPainterPath pointer;
        pointer.moveTo(6, 3);
        pointer.lineTo(18.5, 13.5);
        pointer.lineTo(12.8, 14.2);
        pointer.lineTo(16, 20.5);
        pointer.lineTo(13.6, 21.6);
        pointer.lineTo(10.5, 15.2);
        pointer.lineTo(6.4, 19);
        pointer.closeSubpath();
        // The pointer is filled and also stroked with the shared pen, which rounds its tips.
        painter.setBrush(color);
        painter.drawPath(pointer);
        break;
    }
    case Kind::GiveBack: {
        // The agent's head.
        painter.drawRoundedRect(QRectF(4.5, 8, 15, 12), 3, 3);
        painter.drawLine(QPointF(12, 8), QPointF(12, 4.5));
        // The brush is set before the antenna tip, so the tip is filled as well as outlined.
        painter.setBrush(color);
        painter.drawEllipse(QPointF(12, 3.8), 1.2, 1.2);
        // The eyes are filled with no outline; the outline pen then comes back for the mouth line.
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(9, 13.5), 1.6, 1.6);
        painter.drawEllipse(QPointF(15, 13.5), 1.6, 1.6);
        painter.setPen(line);
        painter.drawLine(QPointF(9.5, 17), QPointF(14.5, 17));
        break;
    }
    case Kind::Stop:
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
    case Kind::Error: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // A solid disc of radius 10, with the bar and the dot erased from it.
        painter.drawEllipse(QPointF(12, 12), 10, 10);
        QPainterPath mark;
        mark.moveTo(12, 6.5);
        mark.lineTo(12, 13);
        cutOut(mark, 2.4);
        QPainterPath dot;
        dot.addEllipse(QPointF(12, 17), 0.4, 0.4);
        // A dot of radius 0.4 stroked 2.6 wide leaves a round hole about 3.4 units across.
        cutOut(dot, 2.6);
        break;
    }
    case Kind::CheckCircle: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(12, 12), 10, 10);
        QPainterPath tick;
        tick.moveTo(7.3, 12.4);
        tick.lineTo(10.5, 15.6);
        tick.lineTo(16.8, 9);
        cutOut(tick, 2.4);
        break;
    }
    }
}

} // namespace

QIcon BrowserIcons::icon(Kind kind, const QColor &color, int size)
{
    // The lambda copies kind and colour, so it does not depend on the caller's arguments for as
    // long as lineIcon holds it.
    return lineIcon(size, [kind, color](QPainter &painter) { draw(painter, kind, color); });
}

} // namespace orvane
