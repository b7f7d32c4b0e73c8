/*
 * Checks a downloaded update package with platform tools before it may be opened, and answers the
 * update channel with the result. The constructor registers handle as the channel's method
 * handler, and the destructor removes it if the messenger still exists. handle validates the
 * arguments, then verifyPackage picks the disk-image check or the Debian check from the configured
 * kind. Each check runs its tools in turn and fails at the first one that does not pass. Every
 * check works on a copy of the configuration taken before it first suspends.
 */
#include "updatechannel.h"

#include "hosttool.h"

#include <core/diagnostics.h>

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace orvane {

UpdatePackageChecks UpdatePackageChecks::forRunningPlatform()
{
    UpdatePackageChecks checks;
#ifdef Q_OS_MACOS
    checks.kind = Kind::DiskImage;
#else
    checks.kind = Kind::DebianPackage;
#endif
    // Opening goes through the desktop's handler for the file URL; the result is whether that
    // hand-off was accepted.
    checks.open = [](const QString &path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    return checks;
}

UpdateChannelHandler::UpdateChannelHandler(ChannelMessenger *messenger,
                                           UpdatePackageChecks checks,
                                           QObject *parent)
    : QObject(parent)
    , m_messenger(messenger)
    , m_checks(std::move(checks))
{
    m_messenger->setMethodHandler(channelName(), [this](QString method, QVariant arguments) {
        return handle(std::move(method), std::move(arguments));
    });
}

UpdateChannelHandler::~UpdateChannelHandler()
{
    if (m_messenger)
        m_messenger->setMethodHandler(channelName(), {});
}

bool UpdateChannelHandler::isPackageFile(const QString &path, const QString &extension)
{
    const QFileInfo info(path);
    // The suffix is what follows the last dot, lowered, so both "update.DEB" and "a.tar.deb" count
    // as "deb".
    return info.suffix().toLower() == extension && info.exists() && !info.isDir();
}

QCoro::Task<ChannelReply> UpdateChannelHandler::handle(QString method, QVariant arguments)
{
    // Guards against the object being destroyed during the awaited check; m_checks is read
    // afterwards only if the handler still exists.
    QPointer self(this);
    const QVariantMap map = arguments.toMap();
    const QVariant path = map.value(QStringLiteral("path"));
    // A non-map argument, or a missing or non-text path, is rejected before the method name is
    // looked at, so even an unknown method gets this error.
    if (arguments.metaType().id() != QMetaType::QVariantMap
        || path.metaType().id() != QMetaType::QString)
        co_return ChannelReply::error(QStringLiteral("invalid_update_path"),
                                      QStringLiteral("Güncelleme yolu geçersiz."));
    const QString version = map.value(QStringLiteral("version")).toString();

    if (method == QLatin1String("verifyNativeSignature")) {
        const bool passed = co_await verifyPackage(path.toString(), version);
        co_return ChannelReply::success(passed);
    }
    if (method == QLatin1String("launchInstaller")) {
        const bool passed = co_await verifyPackage(path.toString(), version);
        // If the handler was destroyed during the check, or the check failed, the answer is false
        // and nothing is opened.
        if (!self || !passed)
            co_return ChannelReply::success(false);
        // An empty open function counts as a failure rather than being called.
        const bool opened = m_checks.open && m_checks.open(path.toString());
        diag(QStringLiteral("Orvane host update: installer %1")
                     .arg(opened ? QStringLiteral("opened")
                                 : QStringLiteral("could not be opened")));
        co_return ChannelReply::success(opened);
    }
    co_return ChannelReply::notImplemented();
}

QCoro::Task<bool> UpdateChannelHandler::verifyPackage(QString path, QString version)
{
    const bool passed = m_checks.kind == UpdatePackageChecks::Kind::DiskImage
                                ? co_await verifyDiskImage(path)
                                : co_await verifyDebianPackage(path, version);
    diag(QStringLiteral("Orvane host update: package check %1")
                 .arg(passed ? QStringLiteral("passed") : QStringLiteral("failed")));
    co_return passed;
}

QCoro::Task<bool> UpdateChannelHandler::verifyDiskImage(QString path)
{
    // Copied before the first suspension: the handler may be gone when a tool ends.
    const UpdatePackageChecks checks = m_checks;
    if (!isPackageFile(path, QStringLiteral("dmg")))
        co_return false;
    // (Argument lists are built outside the awaited expressions. g++ 12: see README,
    // Conventions.)
    const QStringList verify{QStringLiteral("verify"), path};
    // The image must pass hdiutil verification first; only then does spctl assess it, and that
    // assessment's outcome is the result.
    if (!co_await runTool(checks.hdiutil, verify))
        co_return false;
    const QStringList assess{QStringLiteral("--assess"),
                             QStringLiteral("--type"),
                             QStringLiteral("open"),
                             QStringLiteral("--context"),
                             QStringLiteral("context:primary-signature"),
                             path};
    co_return co_await runTool(checks.spctl, assess);
}

QCoro::Task<bool> UpdateChannelHandler::verifyDebianPackage(QString path, QString version)
{
    const UpdatePackageChecks checks = m_checks;
    // An empty expected version fails at once, since the version line could never match it.
    if (!isPackageFile(path, QStringLiteral("deb")) || version.isEmpty())
        co_return false;
    // The archive and its control data are intact ...
    const QStringList info{QStringLiteral("--info"), path};
    if (!co_await runTool(checks.dpkgDeb, info))
        co_return false;
    // ... and it is this program, in the version the update named.
    const QStringList show{QStringLiteral("--show"),
                           QStringLiteral("--showformat=${Package}\\n${Version}\\n"),
                           path};
    const std::optional<QByteArray> fields = co_await runToolForOutput(checks.dpkgDeb, show);
    if (!fields)
        co_return false;
    const QList<QByteArray> lines = fields->split('\n');
    // The format yields "name\nversion\n", which splits into three parts with the last one empty;
    // only the first two are compared, exactly and case-sensitively, to the package name and the
    // requested version.
    co_return lines.size() >= 2
            && QString::fromUtf8(lines.at(0)) == checks.packageName &&QString::fromUtf8(lines.at(1))
                       == version;
}

} // namespace orvane
