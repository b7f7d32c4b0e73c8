#pragma once

#include <QIcon>

#include <functional>

class QPainter;

namespace orvane {

// An icon drawn in code on a 24 × 24 grid, rendered at 1× and 2× so it stays sharp on any
// screen. `draw` paints with antialiasing on the grid's coordinates.
QIcon lineIcon(int size, const std::function<void(QPainter &)> &draw);

} // namespace orvane
