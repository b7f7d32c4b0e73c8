#include "browserprofiles.h"

#include <core/diagnostics.h>
#include <core/securerandom.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <map>
#include <vector>

namespace orvane {
namespace {

const QString kFirstStore = QStringLiteral("webengine");
// Names the store in use once the first one was cleared.
const QString kCurrentStoreFile = QStringLiteral("current-webengine");

struct Profiles
{
    std::map<QString, QWebEngineProfile *> live; // by directory
    // Profiles whose store was cleared; kept until the engine ends, like the live ones.
    std::vector<QWebEngineProfile *> retired;
};

Profiles &profiles()
{
    static Profiles all;
    return all;
}

void releaseProfiles()
{
    for (auto &[directory, profile] : profiles().live)
        delete profile;
    for (QWebEngineProfile *profile : profiles().retired)
        delete profile;
    profiles().live.clear();
    profiles().retired.clear();
}

// A store folder this class made: the first store, a later one, or the cache of either.
bool isStoreFolder(const QString &name)
{
    static const QRegularExpression later(QStringLiteral("^webengine-[0-9a-f]{24}(-cache)?$"));
    return name == kFirstStore || name == kFirstStore + QStringLiteral("-cache")
           || later.match(name).hasMatch();
}

QString currentStore(const QString &directory)
{
    QFile file(directory + QLatin1Char('/') + kCurrentStoreFile);
    if (!file.open(QIODevice::ReadOnly))
        return kFirstStore;
    const QString name = QString::fromUtf8(file.read(256)).trimmed();
    if (name.endsWith(QStringLiteral("-cache")) || !isStoreFolder(name)) {
        diag(QStringLiteral("Orvane browser store file names no store; the first store is used: ")
             + file.fileName());
        return kFirstStore;
    }
    return name;
}

void setCurrentStore(const QString &directory, const QString &store)
{
    QDir().mkpath(directory);
    QSaveFile file(directory + QLatin1Char('/') + kCurrentStoreFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(store.toUtf8()) < 0 || !file.commit())
        diag(QStringLiteral("Orvane browser store file not written: ") + file.errorString());
}

// Removes every store folder of `directory` but `keep` and its cache.
void removeOtherStores(const QString &directory, const QString &keep)
{
    const QDir dir(directory);
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!isStoreFolder(name) || name == keep || name == keep + QStringLiteral("-cache"))
            continue;
        if (!QDir(dir.filePath(name)).removeRecursively())
            diag(QStringLiteral("Orvane browser store not removed: ") + dir.filePath(name));
    }
}

QWebEngineProfile *makeProfile(const QString &directory, const QString &store)
{
    const bool first = profiles().live.empty() && profiles().retired.empty();
    auto *profile = new QWebEngineProfile(QStringLiteral("orvane-browser"));
    profile->setPersistentStoragePath(directory + QLatin1Char('/') + store);
    profile->setCachePath(directory + QLatin1Char('/') + store + QStringLiteral("-cache"));
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    // A sign-in kept only for the session would be lost at every restart; the user signs in once.
    profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    // Registered after the engine's own clean-up (made with the first profile), so that it runs
    // before it: post routines run last-registered first.
    if (first)
        qAddPostRoutine(releaseProfiles);
    // The engine's own desktop user agent is sent unchanged.
    diag(QStringLiteral("Orvane browser profile ready: userAgent=") + profile->httpUserAgent());
    return profile;
}

QString keyOf(const QString &directory)
{
    return QDir::cleanPath(QDir(directory).absolutePath());
}

} // namespace

QWebEngineProfile *BrowserProfiles::forDirectory(const QString &directory)
{
    const QString key = keyOf(directory);
    if (const auto it = profiles().live.find(key); it != profiles().live.end())
        return it->second;
    // No profile of this run uses the directory yet, so nothing writes to its old stores.
    const QString store = currentStore(key);
    removeOtherStores(key, store);
    QWebEngineProfile *profile = makeProfile(key, store);
    profiles().live.emplace(key, profile);
    return profile;
}

QWebEngineProfile *BrowserProfiles::clearStore(const QString &directory)
{
    const QString key = keyOf(directory);
    // Named first, so that a crash from here on still starts the next run on the new store.
    const QString fresh = kFirstStore + QLatin1Char('-') + secureRandomHex(24);
    setCurrentStore(key, fresh);
    const auto it = profiles().live.find(key);
    if (it == profiles().live.end()) {
        removeOtherStores(key, fresh);
        return nullptr;
    }
    // The engine may still write to the old store for a while; it goes at the next start. What
    // it holds of the user's sign-ins is cleared now.
    QWebEngineProfile *old = it->second;
    old->cookieStore()->deleteAllCookies();
    old->clearHttpCache();
    profiles().retired.push_back(old);
    it->second = makeProfile(key, fresh);
    diag(QStringLiteral("Orvane browser store cleared: a new profile on ") + fresh);
    return it->second;
}

} // namespace orvane
