/*
 * Renders a caller's drawing, written for a 24 × 24 grid, into pixmaps at 1× and 2× device pixel
 * ratio and bundles both into one icon.
 */
#include "lineicon.h"

#include <QPainter>
#include <QPixmap>

namespace orvane {
namespace {

QPixmap render(int size, qreal scale, const std::function<void(QPainter &)> &draw)
{
    QPixmap pixmap(qRound(size * scale), qRound(size * scale));
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps the 24-unit grid onto `size` logical pixels; for example, size 18 scales each unit by
    // 0.75.
    painter.scale(size / 24.0, size / 24.0);
    draw(painter);
    return pixmap;
}

} // namespace

QIcon lineIcon(int size, const std::function<void(QPainter &)> &draw)
{
    QIcon icon;
    icon.addPixmap(render(size, 1.0, draw));
    icon.addPixmap(render(size, 2.0, draw));
    return icon;
}

} // namespace orvane
