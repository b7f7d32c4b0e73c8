#pragma once

#include "desktoppresencestatus.h"
#include "mirrorsynchost.h"
#include "mirrorsyncprogress.h"
#include "mirrorsyncstate.h"
#include "realtimechannel.h"

#include <core/async.h>
#include <ports/runactivity.h>

#include <QCborArray>
#include <QCborMap>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace orvane {

class CloudSession;
class MirrorSyncCapabilities;
class MirrorSyncJobs;
class MirrorSyncNode;
class MirrorSyncPass;
class MirrorSyncRebuild;
class MirrorSyncReplay;
class MirrorSyncRunRecords;
class MirrorSyncSnapshot;
class SecureStore;

// Keeps the encrypted mirror of the account's active workspace in step with the cloud and
// represents this installation as the workspace's agent node. Selecting a workspace opens (or
// builds) its SQLCipher store and fills it from a snapshot, then replays change events from a
// cursor; a schema change rebuilds the store in a shadow file that is swapped in only when it
// is complete and sound. A sync runs again every 30 seconds and when the realtime channel
// announces a change. Every asynchronous step checks the selection's generation and stops
// quietly once another workspace was selected, so a late answer never touches the new
// workspace's store.
//
// The service is the façade: it owns the selection, the sync in flight, the timers and the
// observable values; each concern is a part of its own beside it (one sync pass, the snapshot
// download, the event replay, the shadow rebuild, the capability catalogue, the agent node,
// its remote jobs and the run records), sharing MirrorSyncState and seeing the service only
// as a MirrorSyncHost.
//
// Observable values: progress, realtimeStatus, desktopPresence (each with its changed signal).
// Streams: jobWake (poll signals and job notices for the remote-job runner), updateWake.
class MirrorSyncService final : public QObject, private MirrorSyncHost
{
    Q_OBJECT
public:
    // `session` and `keychain` must outlive the service; `realtime` too when given (otherwise a
    // disconnected stand-in is used).
    MirrorSyncService(QString mirrorDirectory,
                      CloudSession *session,
                      qint64 accountID,
                      SecureStore *keychain,
                      RealtimeChannel *realtime = nullptr,
                      QObject *parent = nullptr);
    ~MirrorSyncService() override;

    const MirrorSyncProgress &progress() const { return m_progress; }
    RealtimeConnectionStatus realtimeStatus() const;
    const DesktopPresenceStatus &desktopPresence() const { return m_presence; }
    std::optional<qint64> accessID() const { return m_state.accessID; }
    const QString &mirrorDirectory() const { return m_state.directory; }
    // Moves on with every workspace selection and on dispose.
    quint64 generation() const { return m_state.generation; }

    // Points the mirror at a workspace (or at none) and completes when the first sync of the
    // selection ends; fails with that sync's failure. Selecting the current workspace while
    // its sync runs returns that sync's completion.
    QCoro::Task<void> selectWorkspace(std::optional<qint64> accessID);
    // Makes sure the mirror holds every event up to `eventID`.
    QCoro::Task<void> synchronizeThrough(qint64 eventID);
    // The agent's read-only query, after an in-flight sync.
    QCoro::Task<MirrorQueryResult> queryReadOnly(const QString &sql) { return runQuery(sql); }
    QCoro::Task<QCborArray> availableCapabilities();
    // A sync soon, for a change announced by the realtime channel; bursts become one sync.
    void scheduleImmediateSync();

    // Agent node and the cloud's records of agent work.
    std::optional<qint64> currentNodeID() const;
    // (The entry points take references and hand exact copies on; g++ 12: see README,
    // Conventions.)
    QCoro::Task<QJsonObject> createRun(qint64 conversationID,
                                       const std::optional<QString> &modelProfileID,
                                       const QString &prompt);
    QCoro::Task<QJsonObject> updateRun(qint64 runID,
                                       const QString &status,
                                       const std::optional<QString> &resultSummary = {},
                                       const std::optional<QString> &errorCode = {});
    QCoro::Task<QJsonObject> recordRunActivity(const RunActivity &activity);
    QCoro::Task<QJsonArray> queuedJobs();
    QCoro::Task<QJsonObject> claimJob(qint64 conversationID, qint64 jobID);
    QCoro::Task<QJsonObject> updateJob(qint64 jobID,
                                       const QString &status,
                                       const std::optional<QString> &resultSummary = {},
                                       const std::optional<QString> &errorCode = {});
    QCoro::Task<QJsonArray> saveModelProfiles(const QJsonArray &profiles);

    // Stops everything and closes the store; the service does nothing afterwards.
    void dispose();

    // For tests: shorter intervals, a rebuild stopped at a chosen moment, and the state of
    // the timers.
    void setTimings(const MirrorSyncTimings &timings);
    void setRebuildProbe(MirrorRebuildProbe probe) { m_state.rebuildProbe = std::move(probe); }
    bool backgroundSyncScheduled() const { return m_backgroundTimer.isActive(); }
    bool heartbeatRunning() const;
    bool syncInFlight() const { return m_inFlight.has_value(); }
    // The open store (or none); it belongs to the service.
    MirrorStore *store() const { return m_state.store.get(); }

Q_SIGNALS:
    void progressChanged();
    void realtimeStatusChanged();
    void desktopPresenceChanged();
    void jobWake(const QJsonObject &notice);
    void updateWake(const QJsonObject &notice);

private:
    // MirrorSyncHost
    void report(MirrorSyncPhase phase,
                QString title,
                std::optional<QString> detail,
                int completed = 0,
                int total = 0,
                qint64 rows = 0) override;
    MirrorSyncPhase phase() const override { return m_progress.phase; }
    void setPresence(DesktopPresenceStatus presence) override;
    void wakeJobs(const QJsonObject &notice) override;
    QCoro::Task<void> waitForInFlight() override;
    QCoro::Task<MirrorStorePtr> readyStore() override;

    // Selection and timers
    SharedTask<void> beginSync(qint64 accessID, quint64 generation);
    QCoro::Task<void> trackedSync(qint64 accessID, quint64 generation, quint64 serial);
    void startBackgroundSync(qint64 accessID, quint64 generation);
    QCoro::Task<void> backgroundSync(SharedTask<void> flight);
    void scheduleImmediateSync(qint64 accessID, quint64 generation);
    void clearProgress();
    QCoro::Task<MirrorQueryResult> runQuery(QString sql);

    MirrorSyncState m_state;
    std::unique_ptr<RealtimeChannel> m_ownRealtime;

    // The parts, each sharing m_state and seeing this service as its host.
    std::unique_ptr<MirrorSyncSnapshot> m_snapshot;
    std::unique_ptr<MirrorSyncReplay> m_replay;
    std::unique_ptr<MirrorSyncCapabilities> m_capabilities;
    std::unique_ptr<MirrorSyncRebuild> m_rebuild;
    std::unique_ptr<MirrorSyncNode> m_node;
    std::unique_ptr<MirrorSyncJobs> m_jobs;
    std::unique_ptr<MirrorSyncRunRecords> m_runs;
    std::unique_ptr<MirrorSyncPass> m_pass;

    MirrorSyncProgress m_progress;
    DesktopPresenceStatus m_presence;

    std::optional<SharedTask<void>> m_inFlight;
    quint64 m_inFlightSerial = 0;
    bool m_immediatePending = false;

    QTimer m_backgroundTimer;
    qint64 m_backgroundAccessID = 0;
    quint64 m_backgroundGeneration = 0;
    QTimer m_readyResetTimer;
};

} // namespace orvane
