/*
 * Picks the cloud base URL. By default it is the build's built-in address. An override from the
 * environment variable is used only if acceptedCloudOverride passes it under the given policy; the
 * override is then cut down to scheme, host and port. resolveCloudBaseUrl logs which address it
 * chose and why an override was refused.
 */
#include "cloudurl.h"

#include <core/buildconfig.h>
#include <core/diagnostics.h>

#include <QHostAddress>
#include <QUrl>

namespace orvane {
namespace {

// True for "localhost" in any letter case or for a literal address that QHostAddress parses as
// loopback. Other host names are never resolved, so a name that points at this machine still
// counts as remote.
bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

} // namespace

std::optional<QString> acceptedCloudOverride(const QString &text, CloudOverridePolicy policy)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // Credentials, a query or a fragment make the whole override unacceptable; they are not
    // stripped off.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery()
        || url.hasFragment())
        return std::nullopt;
    if (!url.path().isEmpty() && url.path() != QLatin1String("/"))
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    const bool https = scheme == QLatin1String("https");
    if (!https && scheme != QLatin1String("http"))
        return std::nullopt;
    // In development TLS protects the exchange wherever the host is; everything else stays on
    // this machine.
    const bool anyHost = https && policy == CloudOverridePolicy::Development;
    if (!anyHost && !isLoopbackHost(url.host()))
        return std::nullopt;
    // Rebuilding from scheme, host and port alone gives an origin with no trailing slash. port()
    // is -1 when none was given, and then the port is left out.
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host());
    origin.setPort(url.port());
    return origin.toString(QUrl::FullyEncoded);
}

QString resolveCloudBaseUrl(const std::optional<QString> &override,
                            const QString &builtIn,
                            CloudOverridePolicy policy)
{
    // An unset or empty variable falls back to the built-in address without logging anything.
    if (!override || override->isEmpty())
        return builtIn;
    if (const auto accepted = acceptedCloudOverride(*override, policy)) {
        diag(QStringLiteral("Orvane cloud: using the development address from %1: %2")
                     .arg(QLatin1String(kCloudUrlVariable), *accepted));
        return *accepted;
    }
    const QString accepted = policy == CloudOverridePolicy::Release
                                     ? QStringLiteral(
                                             "a release build accepts only a loopback address")
                                     : QStringLiteral("only an https origin or plain http on a "
                                                      "loopback address is accepted");
    diag(QStringLiteral("Orvane cloud: %1 refused (%2); using the built-in address %3")
                 .arg(QLatin1String(kCloudUrlVariable), accepted, builtIn));
    return builtIn;
}

QString cloudBaseUrlFromEnvironment()
{
    std::optional<QString> override;
    if (qEnvironmentVariableIsSet(kCloudUrlVariable))
        override = qEnvironmentVariable(kCloudUrlVariable);
    return resolveCloudBaseUrl(override, QString::fromUtf8(buildconfig::kCloudBaseUrl));
}

} // namespace orvane
