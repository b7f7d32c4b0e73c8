/*
 * Turns an address into an origin text in two ways. originOf accepts only https addresses with a
 * host and no user information, and throws FormatError for anything else. pageOriginOf accepts any
 * scheme and returns empty text instead of throwing. Both lower-case the host and drop a port
 * equal to the scheme's default.
 */
#include "browserorigin.h"

#include <core/failure.h>

#include <QUrl>

namespace orvane {
namespace {

int defaultPort(const QString &scheme)
{
    if (scheme == u"https" || scheme == u"wss")
        return 443;
    if (scheme == u"http" || scheme == u"ws")
        return 80;
    if (scheme == u"ftp")
        return 21;
    return -1;
}

} // namespace

QString originOf(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid())
        throw FormatError(url.errorString());
    if (url.scheme() != u"https" || url.host().isEmpty() || !url.userInfo().isEmpty())
        throw FormatError(
                QStringLiteral("Yalnız kullanıcı bilgisi içermeyen HTTPS adresleri eklenebilir."));
    QString origin = QStringLiteral("https://") + url.host().toLower();
    if (url.port() != -1 && url.port() != 443)
        origin += QLatin1Char(':') + QString::number(url.port());
    return origin;
}

QString pageOriginOf(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return {};
    // A hostless address such as "about:blank" gives "about:".
    if (url.host().isEmpty())
        return url.scheme() + QLatin1Char(':');
    QString origin = url.scheme() + QStringLiteral("://") + url.host().toLower();
    if (url.port() != -1 && url.port() != defaultPort(url.scheme()))
        origin += QLatin1Char(':') + QString::number(url.port());
    return origin;
}

} // namespace orvane
