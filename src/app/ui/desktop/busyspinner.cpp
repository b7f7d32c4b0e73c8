/*
 * Draws a 270-degree arc that a 60 ms timer turns 30 degrees per tick, a full turn every 12 ticks
 * (720 ms). The timer runs only between the show and hide events.
 */
#include "busyspinner.h"

#include <QPainter>

namespace orvane {

BusySpinner::BusySpinner(int size, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
{
    setFixedSize(size, size);
    m_timer.setInterval(60);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is an eighth of the size but at least 2, so a size of 16 gives 2. The rectangle is
    // inset by the pen width so the stroke is not clipped.
    const qreal pen = qMax(2.0, m_size / 8.0);
    painter.setPen(QPen(palette().color(QPalette::Highlight), pen, Qt::SolidLine, Qt::RoundCap));
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // Qt measures arc angles in sixteenths of a degree. Negating the angle makes the arc turn
    // clockwise.
    painter.drawArc(box, -m_angle * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void BusySpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

} // namespace orvane
