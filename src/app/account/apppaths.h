#pragma once

#include <QString>

namespace orvane {

// Where the program keeps its data. Everything lives under the application support directory
// in "/poc": the agent's home and working directory are shared by all accounts; each account
// has its own directory named by its percent-encoded id.
class AppPaths
{
public:
    explicit AppPaths(QString base);
    // The platform's per-application support directory + "/poc".
    static AppPaths fromPlatform();

    const QString &base() const { return m_base; }
    QString codexHome() const;         // base/codex: the agent's home (CODEX_HOME)
    QString sessionDirectory() const;  // base/session: the agent's working directory
    QString accountDirectory(const QString &accountId) const;
    QString mirrorDirectory(const QString &accountId) const;
    QString browserDirectory(const QString &accountId) const;
    QString updatesDirectory(const QString &accountId) const;
    QString conversationsFile(const QString &accountId) const;
    QString pendingLimitResetFile(const QString &accountId) const;

private:
    QString m_base;
};

// Absolute path of the tool bridge the agent starts. In a macOS bundle it sits in
// Contents/Resources; elsewhere it is installed beside the program.
QString mirrorMcpExecutable();
QString mirrorMcpExecutableFor(const QString &programPath, bool macBundle);

} // namespace orvane
