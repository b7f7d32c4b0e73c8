/*
 * Derives every storage path from one base string by plain concatenation; no method here checks or
 * creates a directory. Every per-account path is built on accountDirectory, so an account's
 * mirror, browser, updates and files share one folder. The tool bridge's path is computed from the
 * running program's path, with its own layout inside a macOS bundle.
 */
#include "apppaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

namespace orvane {

AppPaths::AppPaths(QString base)
    : m_base(std::move(base))
{}

AppPaths AppPaths::fromPlatform()
{
    return AppPaths(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                    + QStringLiteral("/poc"));
}

QString AppPaths::codexHome() const
{
    return m_base + QStringLiteral("/codex");
}

QString AppPaths::sessionDirectory() const
{
    return m_base + QStringLiteral("/session");
}

QString AppPaths::accountDirectory(const QString &accountId) const
{
    // Percent-encoding keeps the id a single path segment: "a/b" becomes "a%2Fb".
    return m_base + QStringLiteral("/accounts/") + QString::fromLatin1(QUrl::toPercentEncoding(accountId));
}

QString AppPaths::mirrorDirectory(const QString &accountId) const
{
    return accountDirectory(accountId) + QStringLiteral("/mirror");
}

QString AppPaths::browserDirectory(const QString &accountId) const
{
    return accountDirectory(accountId) + QStringLiteral("/browser");
}

QString AppPaths::updatesDirectory(const QString &accountId) const
{
    return accountDirectory(accountId) + QStringLiteral("/updates");
}

QString AppPaths::conversationsFile(const QString &accountId) const
{
    return accountDirectory(accountId) + QStringLiteral("/conversations.json");
}

QString AppPaths::pendingLimitResetFile(const QString &accountId) const
{
    return accountDirectory(accountId) + QStringLiteral("/pending_limit_reset.json");
}

QString mirrorMcpExecutableFor(const QString &programPath, bool macBundle)
{
    const QFileInfo info(programPath);
    // canonicalFilePath resolves symlinks and is empty when the file does not exist; in that case
    // the absolute path is used.
    const QString resolved = info.canonicalFilePath().isEmpty() ? info.absoluteFilePath()
                                                                : info.canonicalFilePath();
    const QString programDir = QFileInfo(resolved).path();
    if (macBundle) {
        // Contents/MacOS/<program> -> Contents/Resources/orvane_mirror_mcp
        return QFileInfo(programDir).path() + QStringLiteral("/Resources/orvane_mirror_mcp");
    }
    return programDir + QStringLiteral("/orvane_mirror_mcp");
}

QString mirrorMcpExecutable()
{
#ifdef Q_OS_MACOS
    // The bundle layout is chosen at compile time from the target platform.
    constexpr bool macBundle = true;
#else
    constexpr bool macBundle = false;
#endif
    return mirrorMcpExecutableFor(QCoreApplication::applicationFilePath(), macBundle);
}

} // namespace orvane
