// DesktopUpdateService: construction, initialisation, triggers, the check and its schedule.
#include "desktopupdateservice.h"

#include "desktopupdateplatform.h"
#include "desktopupdatetriggers.h"
#include "updatecandidate.h"
#include "updatecloud.h"

#include <cloud/authcontract.h>
#include <core/buildconfig.h>
#include <core/diagnostics.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>

namespace orvane {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

constexpr qint64 kShortestInterval = 900;
constexpr qint64 kLongestInterval = 86400;

} // namespace

DesktopUpdateService::DesktopUpdateService(UpdateCloud *cloud,
                                           DesktopUpdateTriggers *triggers,
                                           DesktopUpdatePlatform *platform,
                                           Options options,
                                           QObject *parent)
    : QObject(parent)
    , m_cloud(cloud)
    , m_triggers(triggers)
    , m_platform(platform)
    , m_options(std::move(options))
    , m_stateFile(m_options.updatesDirectory)
    , m_verifier(m_options.signingKey)
{
    // Single-shot: each check re-arms it through scheduleCheck or the retry paths, so exactly one
    // next check is pending at a time.
    m_checkTimer.setSingleShot(true);
    connect(&m_checkTimer, &QTimer::timeout, this, [this] {
        // Forced, so the timer's check is not held back by m_nextCheckTime, which checkNow moved
        // forward when it last ran.
        runDetached(checkNow(true), this, QStringLiteral("Orvane update: scheduled check"));
    });
}

DesktopUpdateService::~DesktopUpdateService()
{
    // Disposal stops the timer and cuts the trigger connections before the object goes away.
    disposeService();
}

QString DesktopUpdateService::runningPlatform()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

QString DesktopUpdateService::runningArchitecture()
{
    // A build ABI naming arm64 gives "arm64". Every other ABI, including 32-bit ARM, reports
    // "x64".
    return QSysInfo::buildAbi().contains(QLatin1String("arm64")) ? QStringLiteral("arm64")
                                                                 : QStringLiteral("x64");
}

QString DesktopUpdateService::builtInSigningKey()
{
    return QString::fromLatin1(buildconfig::kUpdatePublicKey);
}

QString DesktopUpdateService::artifactExtension(const QString &platform)
{
    // Every platform other than "macos" gets "deb".
    return platform == QLatin1String("macos") ? QStringLiteral("dmg") : QStringLiteral("deb");
}

QCoro::Task<void> DesktopUpdateService::initialize()
{
    // After disposal, initialisation does nothing.
    if (m_disposed)
        co_return;
    // A failed mkpath is only logged. Initialisation goes on, and later state saves or downloads
    // into the directory may then fail.
    if (!QDir().mkpath(m_options.updatesDirectory))
        diag(QStringLiteral("Orvane update: cannot create the updates directory"));
    // The explicit option wins, then the application's version. If both are empty, the member
    // keeps its "0.0.0" default.
    if (!m_options.currentVersion.isEmpty())
        m_currentVersion = m_options.currentVersion;
    else if (!QCoreApplication::applicationVersion().isEmpty())
        m_currentVersion = QCoreApplication::applicationVersion();

    // The stored record and report queue must be in place before judgePreviousInstall, which
    // judges that record and queues its report.
    UpdateState state = m_stateFile.load();
    m_pending = std::move(state.pending);
    m_reports = std::move(state.reports);
    judgePreviousInstall();

    if (m_triggers) {
        // The connections are kept so that disposeService cuts exactly these and no others.
        m_triggerConnections.append(connect(m_triggers,
                                            &DesktopUpdateTriggers::presenceChanged,
                                            this,
                                            &DesktopUpdateService::onPresenceChanged));
        m_triggerConnections.append(connect(m_triggers,
                                            &DesktopUpdateTriggers::updateWake,
                                            this,
                                            &DesktopUpdateService::onUpdateWake));
    }
    // Called once directly: if a node id is already known, an unforced check starts now instead of
    // waiting for a presence signal.
    onPresenceChanged();
    // An installation that never registers an agent node (its workspaces run no remote jobs)
    // checks too: once the node had its chance to appear, the first check runs without it.
    if (!m_busy && !m_checkTimer.isActive())
        m_checkTimer.start(m_options.firstCheckDelay);
    // What earlier runs left for the cloud goes out in the background: the account's services
    // do not wait for the network here.
    runDetached(replayReports(), this, QStringLiteral("Orvane update: report replay"));
}

void DesktopUpdateService::onPresenceChanged()
{
    // Unforced: presence changes before m_nextCheckTime do not reach the cloud.
    if (m_triggers && m_triggers->currentNodeID())
        runDetached(checkNow(false), this, QStringLiteral("Orvane update: presence check"));
}

void DesktopUpdateService::onUpdateWake()
{
    // A notice bypasses the schedule, but a check already running still drops it.
    runDetached(checkNow(true), this, QStringLiteral("Orvane update: update notice check"));
}

void DesktopUpdateService::disposeService()
{
    // Disposal happens once; later calls, including the destructor's, return here.
    if (m_disposed)
        return;
    m_disposed = true;
    m_checkTimer.stop();
    for (const QMetaObject::Connection &connection : std::as_const(m_triggerConnections))
        disconnect(connection);
    m_triggerConnections.clear();
    // Every receiver of both signals is disconnected, so no listener hears the service after
    // disposal.
    disconnect(this, &DesktopUpdateService::changed, nullptr, nullptr);
    disconnect(this, &DesktopUpdateService::quitRequested, nullptr, nullptr);
}

std::optional<std::chrono::seconds> DesktopUpdateService::scheduledCheckDelay() const
{
    // Returns the interval the timer was started with, not the time remaining.
    if (!m_checkTimer.isActive())
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(m_checkTimer.intervalAsDuration());
}

void DesktopUpdateService::scheduleCheck(std::chrono::seconds delay)
{
    m_checkTimer.stop();
    // Records the absolute time on the options clock, so unforced checks can compare against it.
    m_nextCheckTime = m_options.clock().addSecs(delay.count());
    m_checkTimer.start(delay);
}

void DesktopUpdateService::setStatus(DesktopUpdateStatus status)
{
    m_status = std::move(status);
    if (!m_disposed)
        Q_EMIT changed();
}

void DesktopUpdateService::showReady()
{
    if (!m_pending)
        return;
    // Total bytes are used for both received and total, so the progress reads complete.
    setStatus({DesktopUpdatePhase::Ready,
               m_pending->version,
               m_pending->releaseNotes,
               m_pending->sizeBytes,
               m_pending->sizeBytes,
               std::nullopt});
}

bool DesktopUpdateService::saveState()
{
    // The result is false on a failed write; the callers in this file do not act on it.
    return m_stateFile.save({m_pending, m_reports});
}

QCoro::Task<void> DesktopUpdateService::checkNow(bool force)
{
    // Only one check runs at a time; a call during a running check is dropped, not queued.
    if (m_busy || m_disposed)
        co_return;
    if (!m_cloud->signedIn()) {
        // A check skipped for now is not a check given up: the schedule goes on.
        if (!m_checkTimer.isActive())
            m_checkTimer.start(kRetryAfterFailure);
        co_return;
    }
    const QDateTime now = m_options.clock();
    // Only a forced check may run before the recorded next-check time.
    if (!force && m_nextCheckTime && now < *m_nextCheckTime)
        co_return;
    // The node id goes with the check when this desktop has one; every installation checks.
    const std::optional<qint64> nodeID = m_triggers ? m_triggers->currentNodeID() : std::nullopt;

    // The service can be deleted while the coroutine waits; the guarded pointer lets gone() detect
    // that after each await.
    QPointer self(this);
    m_busy = true;
    m_checkTimer.stop();
    // The next check is pushed 21600 s ahead before the network call. On success, runCheck
    // replaces this with the cloud's interval.
    m_nextCheckTime = now.addSecs(kDefaultCheckInterval.count());
    // A ready update stays visible while the cloud is asked again.
    if (!m_pending || !m_pending->verified)
        setStatus({DesktopUpdatePhase::Checking, std::nullopt, std::nullopt, 0, 0, std::nullopt});

    // The exception is only kept here. It is examined after the gone check, so nothing touches a
    // destroyed service.
    std::exception_ptr failure;
    try {
        co_await runCheck(nodeID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (gone(self))
        co_return;
    if (failure) {
        // Any failure retries after kRetryAfterFailure, whatever interval the cloud sent earlier.
        scheduleCheck(kRetryAfterFailure);
        QString message;
        try {
            // Rethrown only to sort it by type. DesktopUpdateFailure brings its own code for the
            // log and its user message; anything else goes through failureMessage with the
            // fallback text.
            std::rethrow_exception(failure);
        } catch (const DesktopUpdateFailure &e) {
            diag(QStringLiteral("Orvane update: check failed: %1").arg(e.code()));
            message = e.message();
        } catch (...) {
            message = failureMessage(failure,
                                     OwnMessage::Auth,
                                     QStringLiteral("Güncelleme kontrolü tamamlanamadı."),
                                     QStringLiteral("Orvane update"));
        }
        // The Failed status keeps the version of any pending record.
        setStatus({DesktopUpdatePhase::Failed,
                   m_pending ? std::optional<QString>(m_pending->version) : std::nullopt,
                   std::nullopt,
                   0,
                   0,
                   message});
    }
    // Reached on both success and failure. After an early return for a deleted or disposed
    // service, the flag stays set, and checkNow returns at once from then on.
    m_busy = false;
}

QCoro::Task<void> DesktopUpdateService::runCheck(std::optional<qint64> nodeID)
{
    QPointer self(this);
    // Reports queued by earlier steps go out before the new query.
    co_await replayReports();
    if (gone(self))
        co_return;

    // The channel is always "stable"; validateUpdateCandidate refuses any other channel in the
    // reply.
    RequestBody query{{key("currentVersion"), m_currentVersion},
                      {key("platform"), m_options.platform},
                      {key("architecture"), m_options.architecture},
                      {key("channel"), key("stable")}};
    if (nodeID)
        query.insert(key("nodeID"), *nodeID);
    const QJsonObject reply = co_await m_cloud->authenticated(endpoints::kUpdatesCheck, query);
    if (gone(self))
        co_return;

    // The cloud's interval is bounded to 900–86400 seconds. For example, 60 becomes 900, 100000
    // becomes 86400, and a missing or fractional value gives 21600.
    const std::optional<qint64> after = integerFromJson(reply.value(key("checkAfterSeconds")));
    scheduleCheck(
            std::chrono::seconds(after ? std::clamp(*after, kShortestInterval, kLongestInterval)
                                       : qint64(kDefaultCheckInterval.count())));

    // Anything other than JSON true means no update. A verified pending record stays Ready;
    // otherwise the status returns to Idle.
    if (reply.value(key("updateAvailable")) != QJsonValue(true)) {
        if (m_pending && m_pending->verified)
            showReady();
        else
            setStatus({});
        co_return;
    }

    // Throws on any broken rule. checkNow catches it, shows Failed and retries in an hour; the
    // earlier pending record stays as it was.
    PendingUpdate candidate = validateUpdateCandidate(reply,
                                                      {nodeID,
                                                       m_options.platform,
                                                       m_options.architecture,
                                                       m_options.signingKey,
                                                       m_currentVersion,
                                                       m_options.updatesDirectory});
    // Same artifact: its verification and install flags and its file path are kept, so a partial
    // download resumes and a verified file is not checked again.
    if (m_pending && m_pending->artifactID == candidate.artifactID) {
        candidate.verified = m_pending->verified;
        candidate.installStarted = m_pending->installStarted;
        candidate.filePath = m_pending->filePath;
    } else if (m_pending) {
        // A newer release replaces the old one; its bytes are of no further use.
        forgetArtifactFiles(*m_pending);
    }
    diag(QStringLiteral("Orvane update: candidate %1 (artifact %2)")
                 .arg(candidate.version)
                 .arg(candidate.artifactID));
    // Saved before any download, so a restart finds the new record.
    m_pending = std::move(candidate);
    saveState();

    // A verified file that still exists needs no download.
    if (m_pending->verified && QFileInfo(m_pending->filePath).isFile()) {
        showReady();
        co_return;
    }
    // Verification belonged to a file that is gone, so the flag is cleared and the path reset
    // before downloading.
    if (m_pending->verified) {
        // The verified file is gone: download it again from the start.
        m_pending->verified = false;
        m_pending->filePath = artifactDownloadPath(m_options.updatesDirectory,
                                                   m_pending->artifactID);
        saveState();
    }
    co_await downloadAndVerify();
}

} // namespace orvane
