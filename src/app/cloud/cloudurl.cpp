#include "cloudurl.h"

#include <core/buildconfig.h>
#include <core/diagnostics.h>

#include <QHostAddress>
#include <QUrl>

namespace orvane {
namespace {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

} // namespace

std::optional<QString> acceptedCloudOverride(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery()
        || url.hasFragment())
        return std::nullopt;
    if (!url.path().isEmpty() && url.path() != QLatin1String("/"))
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        // accepted as it is: TLS protects the exchange wherever the host is
    } else if (scheme != QLatin1String("http") || !isLoopbackHost(url.host())) {
        return std::nullopt;
    }
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host());
    origin.setPort(url.port());
    return origin.toString(QUrl::FullyEncoded);
}

QString resolveCloudBaseUrl(const std::optional<QString> &override, const QString &builtIn)
{
    if (!override || override->isEmpty())
        return builtIn;
    if (const auto accepted = acceptedCloudOverride(*override)) {
        diag(QStringLiteral("Orvane cloud: using the development address from %1: %2")
                     .arg(QLatin1String(kCloudUrlVariable), *accepted));
        return *accepted;
    }
    diag(QStringLiteral("Orvane cloud: %1 refused (only an https origin or plain http on a loopback "
                        "address is accepted); using the built-in address %2")
                 .arg(QLatin1String(kCloudUrlVariable), builtIn));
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
