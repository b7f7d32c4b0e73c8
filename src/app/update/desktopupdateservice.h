#pragma once

#include "artifactverifier.h"
#include "desktopupdatestatus.h"
#include "updatestatefile.h"

#include <core/async.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace orvane {

class DesktopUpdatePlatform;
class DesktopUpdateTriggers;
class UpdateCloud;

// Keeps the desktop application current for one signed-in account. It asks the cloud for a
// newer release on a schedule, on presence changes and on update notices; checks the answer
// against strict rules; downloads the artifact with resumption; proves it is the signed release
// (size, SHA-256, Ed25519 over the release message, the platform's own package check); and,
// when the user agrees, hands it to the native installer and asks the program to quit through
// its normal shutdown (Options::quitApplication). Every step is reported to the cloud through a
// queue kept in the state file in the updates directory. Emits `changed` after every status change and `quitRequested`
// once the installer was opened.
class DesktopUpdateService final : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    static constexpr std::chrono::seconds kFirstCheckDelay{60};

    struct Options
    {
        QString updatesDirectory;
        // The running version; empty: the application's version, read at initialisation.
        QString currentVersion;
        QString platform = runningPlatform();
        QString architecture = runningArchitecture();
        QString signingKey = builtInSigningKey();
        Clock clock = [] { return QDateTime::currentDateTimeUtc(); };
        // Called once the installer is open: the program quits through its normal shutdown
        // (the window's bounded shutdown flushes and stops the account's services first).
        std::function<void()> quitApplication = [] {
            QMetaObject::invokeMethod(
                    QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        };
        // How long after initialisation the first check runs when no presence change started
        // one (the agent node, if this desktop registers one, usually appears well before).
        std::chrono::milliseconds firstCheckDelay = kFirstCheckDelay;
    };

    static constexpr std::chrono::seconds kDefaultCheckInterval{21600};
    static constexpr std::chrono::seconds kRetryAfterFailure{3600};

    DesktopUpdateService(UpdateCloud *cloud,
                         DesktopUpdateTriggers *triggers,
                         DesktopUpdatePlatform *platform,
                         Options options,
                         QObject *parent = nullptr);
    ~DesktopUpdateService() override;

    // "linux" or "macos"; the artifact's file extension follows it.
    static QString runningPlatform();
    // "arm64" when the running binary interface names arm64, else "x64".
    static QString runningArchitecture();
    static QString builtInSigningKey();
    static QString artifactExtension(const QString &platform);

    // Prepares the directory, loads the state, judges an earlier install, starts listening to
    // the triggers and schedules the first check. Returns without waiting for the network: the
    // reports that earlier runs left are sent in the background.
    QCoro::Task<void> initialize();
    QCoro::Task<void> checkNow(bool force = false);
    // Opens the verified installer after the user agreed.
    QCoro::Task<void> install();
    // Postpones the ready update; the next check shows it again.
    QCoro::Task<void> defer();
    // Stops the timer and the triggers; status changes no longer notify.
    void disposeService();

    // Throws DesktopUpdateFailure when the artifact at `path` is not the release of `record`.
    QCoro::Task<void> verifyArtifact(QString path, PendingUpdate record) const;

    const DesktopUpdateStatus &status() const { return m_status; }
    const QString &currentVersion() const { return m_currentVersion; }
    const std::optional<PendingUpdate> &pending() const { return m_pending; }
    const QList<UpdateReport> &reports() const { return m_reports; }
    bool busy() const { return m_busy; }
    // Reports are being sent.
    bool replaying() const { return m_replay && !m_replay->isFinished(); }
    const std::optional<QDateTime> &nextCheckTime() const { return m_nextCheckTime; }
    // The delay of the scheduled check, or nothing when no check is scheduled.
    std::optional<std::chrono::seconds> scheduledCheckDelay() const;

Q_SIGNALS:
    void changed();
    // The installer is open; Options::quitApplication is called right after.
    void quitRequested();

private:
    QCoro::Task<void> runCheck(std::optional<qint64> nodeID);
    QCoro::Task<void> downloadAndVerify();
    QCoro::Task<void> download(qint64 offset);
    QCoro::Task<void> verifyDownloaded();
    QCoro::Task<void> runInstall();
    // Queues a report (only while a pending record exists); the caller saves the state.
    void enqueueReport(const QString &state,
                       std::optional<QString> errorCode = std::nullopt,
                       std::optional<QString> installedVersion = std::nullopt);
    // Queues, saves and sends what is queued.
    QCoro::Task<void> report(QString state, std::optional<QString> errorCode = std::nullopt);
    QCoro::Task<void> replayReports();
    QCoro::Task<void> runReplay();
    // Judges an install started by an earlier run and queues its report (sent later).
    void judgePreviousInstall();

    void onPresenceChanged();
    void onUpdateWake();
    void scheduleCheck(std::chrono::seconds delay);
    void setStatus(DesktopUpdateStatus status);
    void showReady();
    bool saveState();
    bool gone(const QPointer<DesktopUpdateService> &self) const { return !self || m_disposed; }
    QString verifiedArtifactPath(const PendingUpdate &record) const;
    void forgetArtifactFiles(const PendingUpdate &record) const;

    UpdateCloud *m_cloud;
    QPointer<DesktopUpdateTriggers> m_triggers;
    DesktopUpdatePlatform *m_platform;
    Options m_options;
    UpdateStateFile m_stateFile;
    ArtifactVerifier m_verifier;

    QString m_currentVersion = QStringLiteral("0.0.0");
    DesktopUpdateStatus m_status;
    std::optional<PendingUpdate> m_pending;
    QList<UpdateReport> m_reports;
    QTimer m_checkTimer;
    std::optional<QDateTime> m_nextCheckTime;
    QList<QMetaObject::Connection> m_triggerConnections;
    bool m_busy = false;
    bool m_disposed = false;
    std::optional<SharedTask<void>> m_replay;
};

} // namespace orvane
