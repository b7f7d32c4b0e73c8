#pragma once

#include <QCborMap>
#include <QJsonObject>
#include <QString>
#include <QVariant>

namespace orvane::browserscripts {

// The inspection script for one call: marks the elements of the topmost dialog (or the page)
// with references of `generation`, picks the scroll area, and evaluates to JSON text
// {"text", "elements", "truncated", "origin"} ("origin": the document's origin, checked and
// taken out by the service). `scope` is "viewport" or "document".
QString inspection(quint64 generation, const QString &scope, int maxChars);

// The interaction script for one call ("click", "type", "select" or "scroll" with the call's
// arguments); evaluates to JSON text {"ok": true} or {"error": code}.
QString interaction(const QString &action, const QJsonObject &arguments);

// Injected into every new document of a site's main frame, in the tools' script world: keeps,
// for the life of the page, every field that was ever a password, one-time-code or card field
// (window.__orvaneSensitive, a WeakSet the page cannot reach), so that neither the inspection
// nor typing treats it as a plain field after the page or the user's "show password" changed it.
QString sensitiveFieldWatch();

// Sets the page's viewport meta element to a desktop width; evaluates to nothing.
QString desktopViewport();

// The map a page script returned: JSON text of an object, or that text quoted once more (some
// web views hand back a string result encoded again), or an object. The members keep the order
// the script wrote them in. Throws BrowserScriptError for anything else.
QCborMap decodeScriptMap(const QVariant &value);

} // namespace orvane::browserscripts
