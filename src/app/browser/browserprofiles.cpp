#include "browserprofiles.h"

#include <core/diagnostics.h>

#include <QCoreApplication>
#include <QDir>
#include <QWebEngineProfile>

#include <map>

namespace orvane {
namespace {

std::map<QString, QWebEngineProfile *> &profiles()
{
    static std::map<QString, QWebEngineProfile *> byDirectory;
    return byDirectory;
}

void releaseProfiles()
{
    for (auto &[directory, profile] : profiles())
        delete profile;
    profiles().clear();
}

} // namespace

QWebEngineProfile *BrowserProfiles::forDirectory(const QString &directory)
{
    const QString key = QDir::cleanPath(QDir(directory).absolutePath());
    if (const auto it = profiles().find(key); it != profiles().end())
        return it->second;
    const bool first = profiles().empty();
    auto *profile = new QWebEngineProfile(QStringLiteral("orvane-browser"));
    profile->setPersistentStoragePath(key + QStringLiteral("/webengine"));
    profile->setCachePath(key + QStringLiteral("/webengine-cache"));
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    // A sign-in kept only for the session would be lost at every restart; the user signs in once.
    profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    profiles().emplace(key, profile);
    // Registered after the engine's own clean-up (made with the first profile), so that it runs
    // before it: post routines run last-registered first.
    if (first)
        qAddPostRoutine(releaseProfiles);
    // The engine's own desktop user agent is sent unchanged.
    diag(QStringLiteral("Orvane browser profile ready: userAgent=") + profile->httpUserAgent());
    return profile;
}

} // namespace orvane
