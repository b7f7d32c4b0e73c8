/*
 * Owns the shared sync state and builds every sync part on it, with the service itself as the host
 * that receives progress reports. Selecting a workspace raises the generation, tears down the
 * previous store, channel and heartbeat, and runs a first sync. At most one sync is tracked in
 * m_inFlight. The background timer, realtime workspace events and debounced immediate syncs start
 * a new one only when none is running. Readers wait for the running sync before they use the
 * store. dispose ends everything, and the destructor calls it.
 */
#include "mirrorsyncservice.h"

#include "disconnectedrealtimechannel.h"
#include "mirrorsynccapabilities.h"
#include "mirrorsyncjobs.h"
#include "mirrorsyncnode.h"
#include "mirrorsyncpass.h"
#include "mirrorsyncrebuild.h"
#include "mirrorsyncreplay.h"
#include "mirrorsyncrunrecords.h"
#include "mirrorsyncsnapshot.h"

#include <core/diagnostics.h>
#include <core/failure.h>

namespace orvane {
namespace {

const QString kNotReady = QStringLiteral("Çalışma alanının yerel aynası hazır değil.");

// Rethrows the error so it can be sorted by type. The catch clauses are tried in order, so a type
// listed earlier wins over the general Failure. Any other exception gives "Error".
QString failureType(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthFailure &) {
        return QStringLiteral("AuthFailure");
    } catch (const FormatError &) {
        return QStringLiteral("FormatError");
    } catch (const StateError &) {
        return QStringLiteral("StateError");
    } catch (const Failure &) {
        return QStringLiteral("Failure");
    } catch (...) {
    }
    return QStringLiteral("Error");
}

} // namespace

// The parts are built in an order where each part gets only parts already made. Snapshot comes
// before replay, both come before rebuild, and node comes before jobs and pass.
MirrorSyncService::MirrorSyncService(QString mirrorDirectory,
                                     CloudSession *session,
                                     qint64 accountID,
                                     SecureStore *keychain,
                                     RealtimeChannel *realtime,
                                     QObject *parent)
    : QObject(parent)
    , m_state(this, std::move(mirrorDirectory), session, accountID, keychain)
{
    // Without a channel, the service owns one that never connects, so the realtime pointer is
    // never null.
    if (!realtime) {
        m_ownRealtime = std::make_unique<DisconnectedRealtimeChannel>();
        realtime = m_ownRealtime.get();
    }
    m_state.realtime = realtime;

    MirrorSyncHost &host = *this;
    m_snapshot = std::make_unique<MirrorSyncSnapshot>(m_state, host);
    m_replay = std::make_unique<MirrorSyncReplay>(m_state, host, *m_snapshot);
    m_capabilities = std::make_unique<MirrorSyncCapabilities>(m_state, host);
    m_rebuild = std::make_unique<MirrorSyncRebuild>(
            m_state, host, *m_capabilities, *m_snapshot, *m_replay);
    m_node = std::make_unique<MirrorSyncNode>(m_state, host);
    m_jobs = std::make_unique<MirrorSyncJobs>(m_state, host, *m_node);
    m_runs = std::make_unique<MirrorSyncRunRecords>(m_state);
    m_pass = std::make_unique<MirrorSyncPass>(
            m_state,
            host,
            MirrorSyncPass::Parts{*m_capabilities, *m_snapshot, *m_replay, *m_rebuild, *m_node});

    connect(realtime,
            &RealtimeChannel::statusChanged,
            this,
            &MirrorSyncService::realtimeStatusChanged);
    // Any workspace event, whatever its payload, leads to a debounced immediate sync.
    connect(realtime, &RealtimeChannel::workspaceEventReceived, this, [this](const QJsonObject &) {
        scheduleImmediateSync();
    });
    connect(realtime, &RealtimeChannel::jobWake, this, &MirrorSyncService::jobWake);
    connect(realtime, &RealtimeChannel::updateWake, this, &MirrorSyncService::updateWake);

    // Uses the workspace and generation saved by the last successful selection.
    // startBackgroundSync ignores a tick if they are stale or a sync is already running.
    connect(&m_backgroundTimer, &QTimer::timeout, this, [this] {
        startBackgroundSync(m_backgroundAccessID, m_backgroundGeneration);
    });
    m_readyResetTimer.setSingleShot(true);
    // Clears the Ready state only if it was not replaced in the meantime.
    connect(&m_readyResetTimer, &QTimer::timeout, this, [this] {
        if (m_progress.phase != MirrorSyncPhase::Ready)
            return;
        m_progress = MirrorSyncProgress::idle();
        Q_EMIT progressChanged();
    });
}

MirrorSyncService::~MirrorSyncService()
{
    dispose();
}

RealtimeConnectionStatus MirrorSyncService::realtimeStatus() const
{
    return m_state.realtime->status();
}

bool MirrorSyncService::heartbeatRunning() const
{
    return m_node->heartbeatRunning();
}

void MirrorSyncService::setTimings(const MirrorSyncTimings &timings)
{
    m_state.timings = timings;
}

// Stops the reset timer first, so an earlier Ready cannot clear this new progress. Only a Ready
// report starts the timer again.
void MirrorSyncService::report(MirrorSyncPhase phase,
                               QString title,
                               std::optional<QString> detail,
                               int completed,
                               int total,
                               qint64 rows)
{
    m_readyResetTimer.stop();
    m_progress = MirrorSyncProgress{
            phase, std::move(title), std::move(detail), completed, total, rows};
    Q_EMIT progressChanged();
    if (phase == MirrorSyncPhase::Ready)
        m_readyResetTimer.start(m_state.timings.readyReset);
}

// Emits no signal when the progress is already idle.
void MirrorSyncService::clearProgress()
{
    m_readyResetTimer.stop();
    if (m_progress == MirrorSyncProgress::idle())
        return;
    m_progress = MirrorSyncProgress::idle();
    Q_EMIT progressChanged();
}

void MirrorSyncService::setPresence(DesktopPresenceStatus presence)
{
    if (presence == m_presence)
        return;
    m_presence = std::move(presence);
    Q_EMIT desktopPresenceChanged();
}

void MirrorSyncService::wakeJobs(const QJsonObject &notice)
{
    Q_EMIT jobWake(notice);
}

// Selecting the current workspace while its sync is running joins that sync instead of starting
// over.
QCoro::Task<void> MirrorSyncService::selectWorkspace(std::optional<qint64> accessID)
{
    if (m_state.disposed)
        co_return;
    if (accessID && accessID == m_state.accessID && m_inFlight) {
        const SharedTask<void> running = *m_inFlight;
        co_await running;
        co_return;
    }

    // Raising the generation makes every guard of the previous selection stale. The teardown below
    // then runs before the new access ID is set.
    const quint64 generation = ++m_state.generation;
    m_backgroundTimer.stop();
    m_node->stopHeartbeat();
    m_state.realtime->disconnectChannel(true);
    m_state.closeStore();
    m_inFlight.reset();
    m_state.accessID = accessID;
    // The node belongs to the workspace it registered for; the next one registers anew.
    setPresence({});
    // With no workspace selected, only the progress is cleared. No sync and no timer are started.
    if (!accessID) {
        clearProgress();
        co_return;
    }

    report(MirrorSyncPhase::Checking,
           QStringLiteral("Çalışma alanı kontrol ediliyor"),
           QStringLiteral("Wren izinleri ve yerel veri ayarları alınıyor."));
    const SharedTask<void> flight = beginSync(*accessID, generation);
    const MirrorSyncGuard guard = m_state.guard(generation);
    std::exception_ptr failure;
    try {
        co_await flight;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed first sync is retried by the background sync with a fresh manifest. A failure
    // of a selection that is no longer current is not its successor's to report.
    if (!guard.current())
        co_return;
    // The timer starts even after a failure, so the background sync retries. It is skipped if
    // another selection has taken over.
    m_backgroundAccessID = *accessID;
    m_backgroundGeneration = generation;
    m_backgroundTimer.start(m_state.timings.background);
    if (failure)
        std::rethrow_exception(failure);
}

// Each sync gets a serial number. A sync that finished during its own start, or one overtaken by a
// newer beginSync, is not recorded as in flight.
SharedTask<void> MirrorSyncService::beginSync(qint64 accessID, quint64 generation)
{
    const quint64 serial = ++m_inFlightSerial;
    SharedTask<void> flight(trackedSync(accessID, generation, serial));
    // A sync that ended at once (signed out) is no longer in flight.
    if (!flight.isFinished() && m_inFlightSerial == serial)
        m_inFlight = flight;
    return flight;
}

// Clears m_inFlight only if the guard reports alive and no newer sync has taken the slot. A later
// sync keeps its own entry.
QCoro::Task<void> MirrorSyncService::trackedSync(qint64 accessID,
                                                 quint64 generation,
                                                 quint64 serial)
{
    const MirrorSyncGuard guard = m_state.guard(generation);
    std::exception_ptr failure;
    try {
        co_await m_pass->sync(accessID, generation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard.alive() && m_inFlightSerial == serial)
        m_inFlight.reset();
    if (failure)
        std::rethrow_exception(failure);
}

// Does nothing while a sync is running, when the generation is stale, or when another workspace is
// selected.
void MirrorSyncService::startBackgroundSync(qint64 accessID, quint64 generation)
{
    if (m_inFlight || !m_state.isCurrent(generation) || m_state.accessID != accessID)
        return;
    runDetached(backgroundSync(beginSync(accessID, generation)),
                this,
                QStringLiteral("Orvane background mirror sync"));
}

// Background failures are logged, not rethrown. The repeating background timer tries again on its
// next tick.
QCoro::Task<void> MirrorSyncService::backgroundSync(SharedTask<void> flight)
{
    try {
        co_await flight;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        diag(QStringLiteral("Orvane background mirror sync paused: ") + failureType(failure)
             + QStringLiteral(": ") + failureDetail(failure));
    }
}

void MirrorSyncService::scheduleImmediateSync()
{
    if (m_state.accessID && !m_state.disposed)
        scheduleImmediateSync(*m_state.accessID, m_state.generation);
}

// Only one debounce is pending at a time. If a sync is still running when it fires, the check
// repeats after immediateRecheck, which starts a new debounce.
void MirrorSyncService::scheduleImmediateSync(qint64 accessID, quint64 generation)
{
    if (m_immediatePending)
        return;
    m_immediatePending = true;
    QTimer::singleShot(m_state.timings.immediateDebounce, this, [this, accessID, generation] {
        m_immediatePending = false;
        if (!m_state.isCurrent(generation))
            return;
        if (!m_inFlight) {
            startBackgroundSync(accessID, generation);
            return;
        }
        QTimer::singleShot(m_state.timings.immediateRecheck, this, [this, accessID, generation] {
            scheduleImmediateSync(accessID, generation);
        });
    });
}

// Swallows the running sync's failure. Callers only need the sync to have ended.
QCoro::Task<void> MirrorSyncService::waitForInFlight()
{
    if (!m_inFlight)
        co_return;
    const SharedTask<void> running = *m_inFlight;
    try {
        co_await running;
    } catch (...) {
        // The sync reported its own failure; callers look at the store as it is now.
    }
}

// Throws StateError when the guard is no longer alive after the wait, or when no store is
// selected.
QCoro::Task<MirrorStorePtr> MirrorSyncService::readyStore()
{
    const MirrorSyncGuard guard = m_state.guard(m_state.generation);
    co_await waitForInFlight();
    const MirrorStorePtr store = guard.alive() ? m_state.selectedStore() : MirrorStorePtr();
    if (!store)
        throw StateError(kNotReady);
    // A copy: QCoro's return_value moves from a non-const lvalue it is given.
    co_return MirrorStorePtr(store);
}

// Waits for the running sync, then runs the SQL through the selected store's read-only query.
QCoro::Task<MirrorQueryResult> MirrorSyncService::runQuery(QString sql)
{
    const MirrorSyncGuard guard = m_state.guard(m_state.generation);
    co_await waitForInFlight();
    if (!guard.alive() || !m_state.accessID)
        throw StateError(QStringLiteral("Aktif Orvane çalışma alanı yok."));
    const MirrorStorePtr store = m_state.selectedStore();
    if (!store)
        throw StateError(kNotReady);
    co_return co_await store->queryReadOnly(sql);
}

QCoro::Task<QCborArray> MirrorSyncService::availableCapabilities()
{
    return m_capabilities->available();
}

// Example: the store is at 90 and 100 is asked for. A sync is joined or started; if the store
// reaches only 98, it is marked repair_required and StateError is thrown. Having no store counts
// as 0.
QCoro::Task<void> MirrorSyncService::synchronizeThrough(qint64 eventID)
{
    if (!m_state.accessID || m_state.disposed)
        throw StateError(QStringLiteral("Aktif çalışma alanı yok."));
    const QString unreachable = QStringLiteral(
            "Yerel ayna tetikleyici olayına kadar eşitlenemedi.");
    const MirrorSyncGuard guard = m_state.guard(m_state.generation);
    co_await waitForInFlight();
    if (!guard.current())
        throw StateError(unreachable);
    if ((m_state.store ? m_state.store->lastEventID() : 0) >= eventID)
        co_return;

    // Joins a sync started during the wait if there is one; otherwise starts a new sync for the
    // same generation.
    const SharedTask<void> flight = m_inFlight ? *m_inFlight
                                               : beginSync(*m_state.accessID, guard.generation());
    co_await flight;
    if (!guard.current())
        throw StateError(unreachable);
    if ((m_state.store ? m_state.store->lastEventID() : 0) < eventID) {
        if (m_state.store)
            m_state.store->setMeta(QStringLiteral("freshness"), QStringLiteral("repair_required"));
        throw StateError(unreachable);
    }
}

std::optional<qint64> MirrorSyncService::currentNodeID() const
{
    return m_node->currentNodeID();
}

QCoro::Task<QJsonObject> MirrorSyncService::createRun(qint64 conversationID,
                                                      const std::optional<QString> &modelProfileID,
                                                      const QString &prompt)
{
    return m_runs->createRun(conversationID, modelProfileID, prompt);
}

QCoro::Task<QJsonObject> MirrorSyncService::updateRun(qint64 runID,
                                                      const QString &status,
                                                      const std::optional<QString> &resultSummary,
                                                      const std::optional<QString> &errorCode)
{
    return m_runs->updateRun(runID, status, resultSummary, errorCode);
}

QCoro::Task<QJsonObject> MirrorSyncService::recordRunActivity(const RunActivity &activity)
{
    return m_runs->recordActivity(activity);
}

QCoro::Task<QJsonArray> MirrorSyncService::queuedJobs()
{
    return m_jobs->queued();
}

QCoro::Task<QJsonObject> MirrorSyncService::claimJob(qint64 conversationID, qint64 jobID)
{
    return m_jobs->claim(conversationID, jobID);
}

QCoro::Task<QJsonObject> MirrorSyncService::updateJob(qint64 jobID,
                                                      const QString &status,
                                                      const std::optional<QString> &resultSummary,
                                                      const std::optional<QString> &errorCode)
{
    return m_jobs->update(jobID, status, resultSummary, errorCode);
}

QCoro::Task<QJsonArray> MirrorSyncService::saveModelProfiles(const QJsonArray &profiles)
{
    return m_node->saveModelProfiles(profiles);
}

// Safe to call more than once. The raised generation makes every outstanding guard stale, and the
// ready timer is stopped along with the rest of the teardown done on selection.
void MirrorSyncService::dispose()
{
    if (m_state.disposed)
        return;
    m_state.disposed = true;
    ++m_state.generation;
    m_backgroundTimer.stop();
    m_node->stopHeartbeat();
    m_readyResetTimer.stop();
    m_state.realtime->disconnectChannel(true);
    m_state.closeStore();
    m_inFlight.reset();
}

} // namespace orvane
