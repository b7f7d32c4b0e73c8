#pragma once

#include <core/channels.h>

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace orvane {

// How the host checks a downloaded installer package and opens it. The tool paths can be
// pointed at stand-ins, so the checks of either platform can be exercised anywhere.
struct UpdatePackageChecks
{
    enum class Kind {
        DiskImage,     // macOS: a ".dmg" that `hdiutil verify` and `spctl --assess` accept
        DebianPackage, // Linux: a ".deb" that `dpkg-deb` reads, named and versioned as expected
    };
    Kind kind = Kind::DebianPackage;
    QString hdiutil = QStringLiteral("/usr/bin/hdiutil");
    QString spctl = QStringLiteral("/usr/sbin/spctl");
    QString dpkgDeb = QStringLiteral("/usr/bin/dpkg-deb");
    // The package name the program is shipped under.
    QString packageName = QStringLiteral("orvane-ai");
    // Opens the package with the desktop's installer; true when that worked.
    std::function<bool(const QString &path)> open;

    // The checks of the platform the host runs on, opening through the desktop.
    static UpdatePackageChecks forRunningPlatform();
};

// Answers the channel "com.orvane.ai/update": "verifyNativeSignature" checks a package,
// "launchInstaller" checks it again and opens it. Every call must carry a map with a text
// "path" (checked before the method name); the Debian check also needs the expected "version".
class UpdateChannelHandler final : public QObject
{
    Q_OBJECT
public:
    static QString channelName() { return QStringLiteral("com.orvane.ai/update"); }

    UpdateChannelHandler(ChannelMessenger *messenger,
                         UpdatePackageChecks checks,
                         QObject *parent = nullptr);
    ~UpdateChannelHandler() override;

    QCoro::Task<ChannelReply> handle(QString method, QVariant arguments);
    // All checks of the package at `path`.
    QCoro::Task<bool> verifyPackage(QString path, QString version);

    // The path names an existing file that is not a directory and whose extension, in lower
    // case, is `extension`.
    static bool isPackageFile(const QString &path, const QString &extension);

private:
    QCoro::Task<bool> verifyDiskImage(QString path);
    QCoro::Task<bool> verifyDebianPackage(QString path, QString version);

    QPointer<ChannelMessenger> m_messenger;
    UpdatePackageChecks m_checks;
};

} // namespace orvane
