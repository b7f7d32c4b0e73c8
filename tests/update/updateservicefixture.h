#pragma once

#include "updatetesting.h"

#include <update/desktopupdateservice.h>

#include <QDateTime>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>

#include <memory>

namespace orvane {
class ChannelMessenger;
class SessionRepository;
class SessionUpdateCloud;
class UpdateChannelHandler;
namespace test {
class SignedInCloud;
}
} // namespace orvane

namespace orvane::test {

// Everything a desktop update needs, real where it can be: the local cloud over HTTP with a
// signed-in session, the host's update channel checking Debian packages with the real
// dpkg-deb, and the desktop's installer replaced by a recorder. The clock is the test's.
class UpdateServiceFixture
{
public:
    UpdateServiceFixture();
    ~UpdateServiceFixture();

    // Starts the cloud and signs in; false when that failed.
    bool start();

    // A service for the running version `currentVersion`, initialised. The node id appears only
    // after initialisation, so the presence check at start does nothing and the test decides
    // when to check (the first check of `firstCheckDelay` comes long after a test). With
    // `replayed` it returns once the reports left by an earlier service were sent (or refused).
    std::unique_ptr<DesktopUpdateService> service(
            const QString &currentVersion = QStringLiteral("1.0.0"), bool replayed = true);

    // Builds a package in `version` (or `packageVersion` when the package should claim
    // another) and publishes it with the members of `extra`.
    QJsonObject publish(const QString &version,
                        const QJsonObject &extra = {},
                        const QString &packageVersion = {},
                        qint64 payloadBytes = 64 * 1024);

    QString updatesDirectory() const { return m_dir.filePath(QStringLiteral("updates")); }
    QString workDirectory() const { return m_dir.path(); }
    QString statePath() const;
    QJsonObject stateFile() const;

    DevCloudFixture &cloud();
    UpdateCloudAdmin &admin() { return *m_admin; }
    SessionRepository *session() const;
    // The Range header of the `fromEnd`-th last download request; empty when it had none.
    QString lastDownloadRange(int fromEnd = 1);

    // The package file the last publish built.
    QString lastPackage;

    TestUpdateTriggers triggers;
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
    QStringList opened;       // packages handed to the desktop's installer
    bool openSucceeds = true; // what the installer answers
    int quits = 0;            // requests to quit the program
    // When a service checks for the first time without a presence change.
    std::chrono::milliseconds firstCheckDelay = DesktopUpdateService::kFirstCheckDelay;
    std::unique_ptr<CountingPlatform> platform;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SignedInCloud> m_account;
    std::unique_ptr<UpdateCloudAdmin> m_admin;
    std::unique_ptr<SessionUpdateCloud> m_updateCloud;
    std::unique_ptr<ChannelMessenger> m_messenger;
    std::unique_ptr<UpdateChannelHandler> m_host;
    std::unique_ptr<MethodChannelDesktopUpdatePlatform> m_channelPlatform;
};

} // namespace orvane::test
