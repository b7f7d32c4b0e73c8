// MirrorSyncService: the selection of a workspace, the in-flight sync, the timers, progress
// reports and the calls that wait for a sync (queries, the ready store).
#include "mirrorsyncservice.h"

#include "disconnectedrealtimechannel.h"
#include "mirrorschema.h"

#include <cloud/cloudsession.h>
#include <core/diagnostics.h>
#include <core/failure.h>

namespace orvane {
namespace {

const QString kNotReady = QStringLiteral("Çalışma alanının yerel aynası hazır değil.");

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

MirrorSyncService::MirrorSyncService(QString mirrorDirectory,
                                     CloudSession *session,
                                     qint64 accountId,
                                     SecureStore *keychain,
                                     RealtimeChannel *realtime,
                                     QObject *parent)
    : QObject(parent)
    , m_directory(std::move(mirrorDirectory))
    , m_session(session)
    , m_accountId(accountId)
    , m_vault(keychain)
    , m_realtime(realtime)
{
    if (!m_realtime) {
        m_ownRealtime = std::make_unique<DisconnectedRealtimeChannel>();
        m_realtime = m_ownRealtime.get();
    }
    connect(m_realtime,
            &RealtimeChannel::statusChanged,
            this,
            &MirrorSyncService::realtimeStatusChanged);
    connect(m_realtime,
            &RealtimeChannel::workspaceEventReceived,
            this,
            [this](const QJsonObject &) { scheduleImmediateSync(); });
    connect(m_realtime, &RealtimeChannel::jobWake, this, &MirrorSyncService::jobWake);
    connect(m_realtime, &RealtimeChannel::updateWake, this, &MirrorSyncService::updateWake);

    connect(&m_backgroundTimer, &QTimer::timeout, this, [this] {
        startBackgroundSync(m_backgroundAccessID, m_backgroundGeneration);
    });
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &MirrorSyncService::heartbeat);
    m_readyResetTimer.setSingleShot(true);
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
    return m_realtime->status();
}

void MirrorSyncService::setTimings(const MirrorSyncTimings &timings)
{
    m_timings = timings;
}

void MirrorSyncService::ensureCurrent(const QPointer<MirrorSyncService> &self, quint64 generation)
{
    if (!self || !self->isCurrent(generation))
        throw Superseded{};
}

QCoro::Task<QCborMap> MirrorSyncService::call(const AuthEndpoint &endpoint, RequestBody body)
{
    return m_session->authenticatedExact(endpoint, std::move(body));
}

QCoro::Task<MirrorSyncService::StorePtr> MirrorSyncService::openStore(
        qint64 workspaceId, QString fileName, std::optional<MirrorSchema> schema)
{
    // Named, not braced into the awaited call: g++ 12 destroys an aggregate temporary of a
    // co_await expression twice.
    MirrorStore::OpenOptions options;
    options.fileName = std::move(fileName);
    options.schema = std::move(schema);
    std::unique_ptr<MirrorStore> store = co_await MirrorStore::open(
            m_directory, &m_vault, QString::number(m_accountId), workspaceId, std::move(options));
    co_return StorePtr(std::move(store));
}

void MirrorSyncService::closeStore()
{
    if (!m_store)
        return;
    m_store->close();
    m_store.reset();
}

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
        m_readyResetTimer.start(m_timings.readyReset);
}

void MirrorSyncService::setPresence(DesktopPresenceStatus presence)
{
    if (presence == m_presence)
        return;
    m_presence = std::move(presence);
    Q_EMIT desktopPresenceChanged();
}

QCoro::Task<void> MirrorSyncService::selectWorkspace(std::optional<qint64> accessID)
{
    if (m_disposed)
        co_return;
    if (accessID && accessID == m_accessID && m_inFlight) {
        const SharedTask<void> running = *m_inFlight;
        co_await running;
        co_return;
    }

    const quint64 generation = ++m_generation;
    m_backgroundTimer.stop();
    m_heartbeatTimer.stop();
    m_realtime->disconnectChannel(true);
    closeStore();
    m_inFlight.reset();
    m_accessID = accessID;
    // The node belongs to the workspace it registered for; the next one registers anew.
    setPresence({});
    if (!accessID) {
        m_readyResetTimer.stop();
        if (!(m_progress == MirrorSyncProgress::idle())) {
            m_progress = MirrorSyncProgress::idle();
            Q_EMIT progressChanged();
        }
        co_return;
    }

    report(MirrorSyncPhase::Checking,
           QStringLiteral("Çalışma alanı kontrol ediliyor"),
           QStringLiteral("Wren izinleri ve yerel veri ayarları alınıyor."));
    const SharedTask<void> flight = beginSync(*accessID, generation);
    QPointer self(this);
    std::exception_ptr failure;
    try {
        co_await flight;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed first sync is retried by the background sync with a fresh manifest.
    if (self && isCurrent(generation)) {
        m_backgroundAccessID = *accessID;
        m_backgroundGeneration = generation;
        m_backgroundTimer.start(m_timings.background);
    }
    if (failure)
        std::rethrow_exception(failure);
}

SharedTask<void> MirrorSyncService::beginSync(qint64 accessID, quint64 generation)
{
    const quint64 serial = ++m_inFlightSerial;
    SharedTask<void> flight(trackedSync(accessID, generation, serial));
    // A sync that ended at once (signed out) is no longer in flight.
    if (!flight.isFinished() && m_inFlightSerial == serial)
        m_inFlight = flight;
    return flight;
}

QCoro::Task<void> MirrorSyncService::trackedSync(qint64 accessID,
                                                 quint64 generation,
                                                 quint64 serial)
{
    QPointer self(this);
    std::exception_ptr failure;
    try {
        co_await sync(accessID, generation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && m_inFlightSerial == serial)
        m_inFlight.reset();
    if (failure)
        std::rethrow_exception(failure);
}

void MirrorSyncService::startBackgroundSync(qint64 accessID, quint64 generation)
{
    if (m_inFlight || !isCurrent(generation) || m_accessID != accessID)
        return;
    runDetached(backgroundSync(beginSync(accessID, generation)),
                this,
                QStringLiteral("Orvane background mirror sync"));
}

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
    if (m_accessID && !m_disposed)
        scheduleImmediateSync(*m_accessID, m_generation);
}

void MirrorSyncService::scheduleImmediateSync(qint64 accessID, quint64 generation)
{
    if (m_immediatePending)
        return;
    m_immediatePending = true;
    QTimer::singleShot(m_timings.immediateDebounce, this, [this, accessID, generation] {
        m_immediatePending = false;
        if (!isCurrent(generation))
            return;
        if (!m_inFlight) {
            startBackgroundSync(accessID, generation);
            return;
        }
        QTimer::singleShot(m_timings.immediateRecheck, this, [this, accessID, generation] {
            scheduleImmediateSync(accessID, generation);
        });
    });
}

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

QCoro::Task<MirrorSyncService::StorePtr> MirrorSyncService::readyStore()
{
    QPointer self(this);
    co_await waitForInFlight();
    if (!self || !m_accessID || !m_store || !m_store->isOpen()
        || m_store->workspaceID() != *m_accessID)
        throw StateError(kNotReady);
    // A copy: QCoro's return_value moves from a non-const lvalue it is given.
    co_return StorePtr(m_store);
}

QCoro::Task<MirrorQueryResult> MirrorSyncService::runQuery(QString sql)
{
    QPointer self(this);
    co_await waitForInFlight();
    if (!self || !m_accessID)
        throw StateError(QStringLiteral("Aktif Orvane çalışma alanı yok."));
    if (!m_store || !m_store->isOpen() || m_store->workspaceID() != *m_accessID)
        throw StateError(kNotReady);
    const StorePtr store = m_store;
    co_return co_await store->queryReadOnly(sql);
}

QCoro::Task<QCborArray> MirrorSyncService::availableCapabilities()
{
    const StorePtr store = co_await readyStore();
    co_return store->availableCapabilities();
}

QCoro::Task<void> MirrorSyncService::synchronizeThrough(qint64 eventID)
{
    if (!m_accessID || m_disposed)
        throw StateError(QStringLiteral("Aktif çalışma alanı yok."));
    const QString unreachable = QStringLiteral(
            "Yerel ayna tetikleyici olayına kadar eşitlenemedi.");
    QPointer self(this);
    const quint64 generation = m_generation;
    co_await waitForInFlight();
    if (!self || !isCurrent(generation))
        throw StateError(unreachable);
    if ((m_store ? m_store->lastEventID() : 0) >= eventID)
        co_return;

    const SharedTask<void> flight = m_inFlight ? *m_inFlight : beginSync(*m_accessID, generation);
    co_await flight;
    if (!self || !isCurrent(generation))
        throw StateError(unreachable);
    if ((m_store ? m_store->lastEventID() : 0) < eventID) {
        if (m_store)
            m_store->setMeta(QStringLiteral("freshness"), QStringLiteral("repair_required"));
        throw StateError(unreachable);
    }
}

void MirrorSyncService::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    ++m_generation;
    m_backgroundTimer.stop();
    m_heartbeatTimer.stop();
    m_readyResetTimer.stop();
    m_realtime->disconnectChannel(true);
    closeStore();
    m_inFlight.reset();
}

} // namespace orvane
