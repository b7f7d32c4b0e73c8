#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace orvane {

// The application's dark theme, generated from one accent colour. The same accent marks
// connected states on the desktop screens.
struct Theme
{
    QColor accent;
    QPalette palette;
    QString styleSheet;

    static Theme dark(const QColor &accent = defaultAccent());
    static QColor defaultAccent();
};

} // namespace orvane
