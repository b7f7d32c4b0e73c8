// DesktopUpdateService: the report queue, install, defer and the judgement of an earlier install.
#include "desktopupdateservice.h"

#include "desktopupdateplatform.h"
#include "updatecandidate.h"
#include "updatecloud.h"

#include <cloud/authcontract.h>
#include <core/diagnostics.h>
#include <core/wirevalues.h>

#include <QFile>

#include <chrono>

namespace orvane {
namespace {

// The current time in microseconds goes into the key, so two reports of the same state get
// different IDs; the ID pairs a report with its acknowledgement.
QString clientEventID(const QString &state)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    return idempotencyKey(QStringLiteral("desktop-update-") + state, micros);
}

} // namespace

void DesktopUpdateService::enqueueReport(const QString &state,
                                         std::optional<QString> errorCode,
                                         std::optional<QString> installedVersion)
{
    // Without a pending update there is no node, release or artifact to report on, so nothing is
    // queued.
    if (!m_pending)
        return;
    UpdateReport report;
    report.clientEventID = clientEventID(state);
    report.nodeID = m_pending->nodeID;
    report.releaseID = m_pending->releaseID;
    report.artifactID = m_pending->artifactID;
    report.state = state;
    report.fromVersion = m_pending->fromVersion;
    report.installedVersion = std::move(installedVersion);
    report.errorCode = std::move(errorCode);
    // Only queued in memory; callers save the state themselves, report right away and
    // judgePreviousInstall together with its state change.
    m_reports.append(std::move(report));
}

QCoro::Task<void> DesktopUpdateService::report(QString state, std::optional<QString> errorCode)
{
    if (!m_pending || m_disposed)
        co_return;
    enqueueReport(state, std::move(errorCode));
    // Saved before any network attempt, so a report queued before a crash or a failed delivery is
    // still queued at the next start.
    saveState();
    co_await replayReports();
}

QCoro::Task<void> DesktopUpdateService::replayReports()
{
    QPointer self(this);
    // One delivery runs at a time; a caller that finds one running waits for it and then
    // delivers what is still queued, so every report goes out once and in order.
    if (m_replay && !m_replay->isFinished()) {
        const SharedTask<void> running = *m_replay;
        co_await running;
        if (gone(self))
            co_return;
    }
    // The queue may have been emptied by the delivery just awaited.
    if (m_reports.isEmpty())
        co_return;
    // Another waiter may have started a new delivery while this one resumed; it will send the
    // queue, so this caller only waits for it.
    if (m_replay && !m_replay->isFinished()) {
        const SharedTask<void> running = *m_replay;
        co_await running;
        co_return;
    }
    // A SharedTask lets every concurrent caller await this one delivery.
    const SharedTask<void> flight(runReplay());
    m_replay = flight;
    co_await flight;
}

QCoro::Task<void> DesktopUpdateService::runReplay()
{
    QPointer self(this);
    // Always sends the queue's head, so reports leave in the order they were queued.
    while (!gone(self) && !m_reports.isEmpty()) {
        const UpdateReport report = m_reports.first();
        QJsonObject reply;
        try {
            const RequestBody body = report.toBody();
            reply = co_await m_cloud->authenticated(endpoints::kUpdatesReport, body);
        } catch (...) {
            if (self)
                diag(QStringLiteral("Orvane update: report %1 not delivered: %2")
                             .arg(report.state, failureDetail(std::current_exception())));
            // A failed delivery stops the loop and leaves the report queued for a later replay.
            co_return;
        }
        if (gone(self))
            co_return;
        // The reply must accept and echo this report's own ID; anything else leaves it at the
        // head.
        if (reply.value(QLatin1String("accepted")) != QJsonValue(true)
            || reply.value(QLatin1String("clientEventID")) != QJsonValue(report.clientEventID)) {
            diag(QStringLiteral("Orvane update: report %1 not accepted; the queue waits")
                         .arg(report.state));
            co_return;
        }
        // Removed by ID rather than by position, and saved at once so an acknowledged report is
        // never resent after a restart.
        m_reports.removeIf(
                [&](const UpdateReport &r) { return r.clientEventID == report.clientEventID; });
        saveState();
    }
}

void DesktopUpdateService::judgePreviousInstall()
{
    // Only a pending update whose installer was opened is judged; the running version decides
    // between installed and failed.
    if (!m_pending || !m_pending->installStarted)
        return;
    // The state changes together with its report in one save, so a crash cannot report twice.
    if (m_currentVersion == m_pending->version) {
        diag(QStringLiteral("Orvane update: %1 is installed").arg(m_currentVersion));
        enqueueReport(QStringLiteral("installed"), std::nullopt, m_currentVersion);
        forgetArtifactFiles(*m_pending);
        // The files are removed and the pending update dropped; the queued report still goes out,
        // since queuing needs only the fields already copied into it.
        m_pending.reset();
    } else {
        diag(QStringLiteral("Orvane update: the install of %1 did not happen; still %2")
                     .arg(m_pending->version, m_currentVersion));
        enqueueReport(QStringLiteral("failed"), QStringLiteral("update_version_not_installed"));
        // The update stays pending, verified as before, so the user can try the install again.
        m_pending->installStarted = false;
    }
    saveState();
}

QCoro::Task<void> DesktopUpdateService::install()
{
    // m_busy keeps a second install from starting while one runs; an unverified update is never
    // opened.
    if (m_busy || m_disposed || !m_pending || !m_pending->verified)
        co_return;
    QPointer self(this);
    m_busy = true;
    setStatus({DesktopUpdatePhase::Installing,
               m_pending->version,
               std::nullopt,
               m_pending->sizeBytes,
               m_pending->sizeBytes,
               QStringLiteral("Doğrulanmış yükleyici açılıyor…")});
    // Saved before the installer is opened so that judgePreviousInstall can tell, after the
    // restart, that an install was attempted.
    m_pending->installStarted = true;
    saveState();
    co_await report(QStringLiteral("install_started"));
    if (gone(self))
        co_return;

    std::exception_ptr failure;
    try {
        // Any exception from verification or launch is kept so it can be reported after the
        // handler, outside the catch.
        co_await runInstall();
    } catch (...) {
        failure = std::current_exception();
    }
    if (gone(self))
        co_return;
    if (!failure) {
        diag(QStringLiteral("Orvane update: installer for %1 opened; quitting")
                     .arg(m_pending ? m_pending->version : QString()));
        // The application quits so the installer can replace it; m_busy stays set on this path.
        Q_EMIT quitRequested();
        if (m_options.quitApplication)
            m_options.quitApplication();
        co_return;
    }

    // The defaults apply when the failure carries no code of its own.
    QString code = QStringLiteral("update_installer_launch_failed");
    QString message = QStringLiteral("Güncelleme yükleyicisi açılamadı.");
    try {
        std::rethrow_exception(failure);
    } catch (const DesktopUpdateFailure &e) {
        code = e.code();
        message = e.message();
    } catch (...) {
        diag(QStringLiteral("Orvane update: install failed: ") + failureDetail(failure));
    }
    diag(QStringLiteral("Orvane update: install failed: %1").arg(code));
    if (m_pending) {
        m_pending->installStarted = false;
        // The same byte-level codes as in verification: the file changed after it was verified.
        if (code == QLatin1String("update_size_mismatch")
            || code == QLatin1String("update_sha256_mismatch")) {
            // The file changed after it was verified: it is not installed, and the next check
            // fetches the release again.
            forgetArtifactFiles(*m_pending);
            m_pending->verified = false;
            m_pending->filePath = artifactDownloadPath(m_options.updatesDirectory,
                                                       m_pending->artifactID);
        } else if (code == QLatin1String("update_signing_key_mismatch")
                   || code == QLatin1String("update_signature_invalid")) {
            // A key or signature refusal clears verified but keeps the file, so the next check
            // verifies it again instead of downloading it.
            m_pending->verified = false;
        }
    }
    // The reset state is saved before the report is awaited.
    saveState();
    co_await report(QStringLiteral("failed"), code);
    if (gone(self))
        co_return;
    setStatus({DesktopUpdatePhase::Failed,
               m_pending ? std::optional<QString>(m_pending->version) : std::nullopt,
               std::nullopt,
               0,
               0,
               message});
    // Cleared only on the failure path, after the Failed status is shown.
    m_busy = false;
}

QCoro::Task<void> DesktopUpdateService::runInstall()
{
    QPointer self(this);
    if (!m_pending)
        throw DesktopUpdateFailure(QStringLiteral("update_installer_launch_failed"),
                                   QStringLiteral("Güncelleme yükleyicisi açılamadı."));
    const PendingUpdate record = *m_pending;
    // Checked again right before the hand-over: what the installer opens is what was verified.
    co_await verifyArtifact(record.filePath, record);
    if (gone(self))
        co_return;
    const bool opened = co_await m_platform->launchInstaller(record.filePath, record.version);
    if (gone(self))
        co_return;
    if (!opened)
        throw DesktopUpdateFailure(QStringLiteral("update_installer_launch_failed"),
                                   QStringLiteral("Güncelleme yükleyicisi açılamadı."));
}

QCoro::Task<void> DesktopUpdateService::defer()
{
    if (!m_pending || m_disposed)
        co_return;
    // The panel goes away at once; the report may wait for the network.
    setStatus({});
    co_await report(QStringLiteral("deferred"));
}

} // namespace orvane
