#pragma once

#include <QFont>
#include <QString>

namespace orvane {

// `text` laid out in `width` pixels with `font`, at most `maxLines` lines; when it needs more,
// the last line is cut with "…". Lines are joined with line feeds, so a label shows them as
// they were laid out here.
QString elideLines(const QString &text, const QFont &font, int width, int maxLines);

} // namespace orvane
