#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace orvane::voiceicons {

// The icons of the voice controls, drawn in the colour given (the state colour of the
// indicator, the text colour in the dialog).
QPixmap microphone(const QColor &color, bool crossed, int size, qreal devicePixelRatio = 1.0);
QIcon download(const QColor &color, int size = 16);
QIcon refresh(const QColor &color, int size = 16);

} // namespace orvane::voiceicons
