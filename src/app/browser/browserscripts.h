#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariant>

namespace orvane::browserscripts {

// The inspection script for one call: marks the elements of the topmost dialog (or the page)
// with references of `generation`, picks the scroll area, and evaluates to JSON text
// {"text", "elements", "truncated"}. `scope` is "viewport" or "document".
QString inspection(quint64 generation, const QString &scope, int maxChars);

// The interaction script for one call ("click", "type", "select" or "scroll" with the call's
// arguments); evaluates to JSON text {"ok": true} or {"error": code}.
QString interaction(const QString &action, const QJsonObject &arguments);

// Sets the page's viewport meta element to a desktop width; evaluates to nothing.
QString desktopViewport();

// The map a page script returned: JSON text of an object, or that text quoted once more (some
// web views hand back a string result encoded again), or an object. Throws BrowserScriptError
// for anything else.
QJsonObject decodeScriptMap(const QVariant &value);

} // namespace orvane::browserscripts
