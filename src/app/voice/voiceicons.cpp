/*
 * Draws the voice and update icons with QPainter on transparent square pixmaps. Every coordinate
 * is a fraction of the logical size, so each shape scales with the icon.
 */
#include "voiceicons.h"

#include <QPainter>
#include <QPainterPath>

namespace orvane::voiceicons {
namespace {

QPixmap canvas(int size, qreal ratio)
{
    // Sized in device pixels with the ratio set, so painting uses logical coordinates: size 24 at
    // ratio 2 gives a 48×48 pixmap drawn as 24×24.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPen stroke(const QColor &color, qreal width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

} // namespace

QPixmap microphone(const QColor &color, bool crossed, int size, qreal devicePixelRatio)
{
    QPixmap pixmap = canvas(size, devicePixelRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    painter.setPen(stroke(color, s / 12.0));
    // The capsule, the cup around it and the stand.
    painter.setBrush(color);
    // The corner radius is half the capsule's width, so its ends are fully round.
    painter.drawRoundedRect(QRectF(s * 0.37, s * 0.12, s * 0.26, s * 0.46), s * 0.13, s * 0.13);
    painter.setBrush(Qt::NoBrush);
    QPainterPath cup;
    cup.moveTo(s * 0.25, s * 0.42);
    cup.cubicTo(s * 0.25, s * 0.80, s * 0.75, s * 0.80, s * 0.75, s * 0.42);
    painter.drawPath(cup);
    // The cup's lowest point is at y = 0.705·s: the cubic at t = 0.5 gives 0.125·0.42 + 0.75·0.80
    // + 0.125·0.42. The stand therefore starts where the cup ends.
    painter.drawLine(QPointF(s * 0.5, s * 0.71), QPointF(s * 0.5, s * 0.86));
    painter.drawLine(QPointF(s * 0.36, s * 0.86), QPointF(s * 0.64, s * 0.86));
    if (crossed)
        painter.drawLine(QPointF(s * 0.18, s * 0.14), QPointF(s * 0.82, s * 0.90));
    return pixmap;
}

QIcon download(const QColor &color, int size)
{
    QPixmap pixmap = canvas(size, 2.0);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(stroke(color, size / 10.0));
    const qreal s = size;
    painter.drawLine(QPointF(s * 0.5, s * 0.15), QPointF(s * 0.5, s * 0.65));
    painter.drawLine(QPointF(s * 0.3, s * 0.45), QPointF(s * 0.5, s * 0.65));
    painter.drawLine(QPointF(s * 0.7, s * 0.45), QPointF(s * 0.5, s * 0.65));
    painter.drawLine(QPointF(s * 0.2, s * 0.85), QPointF(s * 0.8, s * 0.85));
    return QIcon(pixmap);
}

QIcon refresh(const QColor &color, int size)
{
    QPixmap pixmap = canvas(size, 2.0);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(stroke(color, size / 10.0));
    const qreal s = size;
    const QRectF circle(s * 0.2, s * 0.2, s * 0.6, s * 0.6);
    // Angles are in sixteenths of a degree. The arc starts at 60° and runs 280° counterclockwise,
    // leaving an 80° gap on the right.
    painter.drawArc(circle, 60 * 16, 280 * 16);
    // The arrow head at the open end of the arc.
    const QPointF tip(s * 0.65, s * 0.24);
    // The tip lies on the arc's start: 0.5 + 0.3·cos 60° = 0.65 and 0.5 − 0.3·sin 60° ≈ 0.24.
    painter.drawLine(tip, QPointF(s * 0.48, s * 0.16));
    painter.drawLine(tip, QPointF(s * 0.62, s * 0.42));
    return QIcon(pixmap);
}

} // namespace orvane::voiceicons
