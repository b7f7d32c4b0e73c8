#pragma once

#include <QString>

namespace orvane {

// The origin of an address a user or the agent gives: "https://" + the host in lower case, then
// ":" + the port when one other than 443 is written. Throws FormatError "Yalnız kullanıcı
// bilgisi içermeyen HTTPS adresleri eklenebilir." unless the address is https with a host and
// without user information, or with the URI parser's message when it does not parse at all.
QString originOf(const QString &address);

// The origin of whatever address a web view reports (any scheme): scheme "://" host [":" port
// other than the scheme's default] when it has a host, the scheme and ":" otherwise
// ("about:"), empty text when it does not parse or has no scheme.
QString pageOriginOf(const QString &address);

} // namespace orvane
