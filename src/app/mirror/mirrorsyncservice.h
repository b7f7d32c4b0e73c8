#pragma once

#include "desktoppresencestatus.h"
#include "mirrorfiles.h"
#include "mirrorstore.h"
#include "mirrorsyncprogress.h"
#include "realtimechannel.h"
#include "securemirrorkeyvault.h"

#include <cloud/authcontract.h>
#include <cloud/requestbody.h>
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
class MirrorSchema;
class SecureStore;

// The intervals of the mirror sync; tests shorten them.
struct MirrorSyncTimings
{
    std::chrono::milliseconds background{30000};      // the periodic sync of a selection
    std::chrono::milliseconds heartbeat{30000};       // node registration while remote jobs are on
    std::chrono::milliseconds readyReset{5000};       // a ready report disappears after this
    std::chrono::milliseconds snapshotPoll{1000};     // between snapshot status requests
    std::chrono::milliseconds immediateDebounce{100}; // a burst of change notices becomes one sync
    std::chrono::milliseconds immediateRecheck{400};  // while a sync runs, look again after this
    int replayFetchAhead = 6;                         // record requests in flight during replay
};

// Keeps the encrypted mirror of the account's active workspace in step with the cloud and
// represents this installation as the workspace's agent node. Selecting a workspace opens (or
// builds) its SQLCipher store and fills it from a snapshot, then replays change events from a
// cursor; a schema change rebuilds the store in a shadow file that is swapped in only when it
// is complete and sound. A sync runs again every 30 seconds and when the realtime channel
// announces a change. Every asynchronous step checks the selection's generation and stops
// quietly once another workspace was selected, so a late answer never touches the new
// workspace's store.
//
// Observable values: progress, realtimeStatus, desktopPresence (each with its changed signal).
// Streams: jobWake (poll signals and job notices for the remote-job runner), updateWake.
class MirrorSyncService final : public QObject
{
    Q_OBJECT
public:
    // `session` and `keychain` must outlive the service; `realtime` too when given (otherwise a
    // disconnected stand-in is used).
    MirrorSyncService(QString mirrorDirectory,
                      CloudSession *session,
                      qint64 accountId,
                      SecureStore *keychain,
                      RealtimeChannel *realtime = nullptr,
                      QObject *parent = nullptr);
    ~MirrorSyncService() override;

    const MirrorSyncProgress &progress() const { return m_progress; }
    RealtimeConnectionStatus realtimeStatus() const;
    const DesktopPresenceStatus &desktopPresence() const { return m_presence; }
    std::optional<qint64> accessID() const { return m_accessID; }
    const QString &mirrorDirectory() const { return m_directory; }
    // Moves on with every workspace selection and on dispose.
    quint64 generation() const { return m_generation; }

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
    // (The entry points take references and hand exact copies to their coroutines: g++ 12
    // destroys an argument converted for a coroutine's by-value parameter twice.)
    QCoro::Task<QJsonObject> createRun(qint64 conversationID,
                                       const QString &modelProfileID,
                                       const QString &prompt)
    {
        return doCreateRun(conversationID, modelProfileID, prompt);
    }
    QCoro::Task<QJsonObject> updateRun(qint64 runID,
                                       const QString &status,
                                       const std::optional<QString> &resultSummary = {},
                                       const std::optional<QString> &errorCode = {})
    {
        return doUpdateRun(runID, status, resultSummary, errorCode);
    }
    QCoro::Task<QJsonObject> recordRunActivity(const RunActivity &activity)
    {
        return doRecordRunActivity(activity);
    }
    QCoro::Task<QJsonArray> queuedJobs();
    QCoro::Task<QJsonObject> claimJob(qint64 conversationID, qint64 jobID);
    QCoro::Task<QJsonObject> updateJob(qint64 jobID,
                                       const QString &status,
                                       const std::optional<QString> &resultSummary = {},
                                       const std::optional<QString> &errorCode = {})
    {
        return doUpdateJob(jobID, status, resultSummary, errorCode);
    }
    QCoro::Task<QJsonArray> saveModelProfiles(const QJsonArray &profiles)
    {
        return doSaveModelProfiles(profiles);
    }

    // Stops everything and closes the store; the service does nothing afterwards.
    void dispose();

    // For tests: shorter intervals, a rebuild stopped at a chosen moment, and the state of
    // the timers.
    void setTimings(const MirrorSyncTimings &timings);
    void setRebuildProbe(MirrorRebuildProbe probe) { m_rebuildProbe = std::move(probe); }
    bool backgroundSyncScheduled() const { return m_backgroundTimer.isActive(); }
    bool heartbeatRunning() const { return m_heartbeatTimer.isActive(); }
    bool syncInFlight() const { return m_inFlight.has_value(); }
    // The open store (or none); it belongs to the service.
    MirrorStore *store() const { return m_store.get(); }

Q_SIGNALS:
    void progressChanged();
    void realtimeStatusChanged();
    void desktopPresenceChanged();
    void jobWake(const QJsonObject &notice);
    void updateWake(const QJsonObject &notice);

private:
    using StorePtr = std::shared_ptr<MirrorStore>;
    // Thrown inside a sync once its selection is no longer current; the sync then ends
    // quietly, without a report and without touching the store.
    struct Superseded
    {};

    // Selection and timers (mirrorsyncservice.cpp)
    SharedTask<void> beginSync(qint64 accessID, quint64 generation);
    QCoro::Task<void> trackedSync(qint64 accessID, quint64 generation, quint64 serial);
    void startBackgroundSync(qint64 accessID, quint64 generation);
    QCoro::Task<void> backgroundSync(SharedTask<void> flight);
    void scheduleImmediateSync(qint64 accessID, quint64 generation);
    QCoro::Task<void> waitForInFlight();
    QCoro::Task<StorePtr> readyStore();
    void report(MirrorSyncPhase phase,
                QString title,
                std::optional<QString> detail,
                int completed = 0,
                int total = 0,
                qint64 rows = 0);
    void setPresence(DesktopPresenceStatus presence);
    void closeStore();
    // Throws Superseded once the selection moved on or the service is gone.
    static void ensureCurrent(const QPointer<MirrorSyncService> &self, quint64 generation);
    bool isCurrent(quint64 generation) const { return m_generation == generation && !m_disposed; }
    QCoro::Task<QCborMap> call(const AuthEndpoint &endpoint, RequestBody body);
    QCoro::Task<StorePtr> openStore(qint64 workspaceId,
                                    QString fileName,
                                    std::optional<MirrorSchema> schema);

    // One sync (mirrorsyncpass.cpp)
    QCoro::Task<void> sync(qint64 accessID, quint64 generation);
    QCoro::Task<void> syncOnce(qint64 accessID, quint64 generation);
    QCoro::Task<void> failSync(qint64 accessID, quint64 generation, std::exception_ptr failure);
    QCoro::Task<void> fetchCapabilities(qint64 accessID, quint64 generation, StorePtr store);
    QCoro::Task<void> recordSyncState(qint64 accessID,
                                      quint64 generation,
                                      StorePtr store,
                                      QString schemaVersion);
    struct SchemaIdentity
    {
        QString version;
        QString hash;
        qint64 revision = 0;
        QString projectionProfile;
    };
    static void writeSchemaMeta(MirrorStore &store, const SchemaIdentity &identity);

    // Snapshot and replay (mirrorsyncsnapshot.cpp, mirrorsyncreplay.cpp)
    QCoro::Task<void> snapshot(qint64 accessID,
                               quint64 generation,
                               StorePtr store,
                               QStringList entities,
                               bool withProgress);
    QCoro::Task<void> replay(qint64 accessID,
                             quint64 generation,
                             StorePtr store,
                             QStringList entities,
                             bool withProgress);

    // Schema rebuild (mirrorsyncrebuild.cpp)
    QCoro::Task<void> rebuild(qint64 accessID,
                              quint64 generation,
                              MirrorSchema schema,
                              SchemaIdentity identity,
                              QStringList entities);
    void probe(MirrorRebuildPoint point) const;

    QCoro::Task<MirrorQueryResult> runQuery(QString sql);

    // Agent node (mirrorsyncnode.cpp)
    QCoro::Task<QJsonObject> doCreateRun(qint64 conversationID,
                                         QString modelProfileID,
                                         QString prompt);
    QCoro::Task<QJsonObject> doUpdateRun(qint64 runID,
                                         QString status,
                                         std::optional<QString> resultSummary,
                                         std::optional<QString> errorCode);
    QCoro::Task<QJsonObject> doRecordRunActivity(RunActivity activity);
    QCoro::Task<QJsonObject> doUpdateJob(qint64 jobID,
                                         QString status,
                                         std::optional<QString> resultSummary,
                                         std::optional<QString> errorCode);
    QCoro::Task<QJsonArray> doSaveModelProfiles(QJsonArray profiles);
    QCoro::Task<void> registerNode(qint64 accessID, StorePtr store);
    void startHeartbeat(qint64 accessID);
    void heartbeat();
    QCoro::Task<qint64> readyNode();
    static QJsonObject pollNotice(qint64 workspaceID);

    const QString m_directory;
    CloudSession *const m_session;
    const qint64 m_accountId;
    SecureMirrorKeyVault m_vault;
    std::unique_ptr<RealtimeChannel> m_ownRealtime;
    RealtimeChannel *m_realtime;
    MirrorSyncTimings m_timings;

    MirrorSyncProgress m_progress;
    DesktopPresenceStatus m_presence;
    StorePtr m_store;
    quint64 m_generation = 0;
    std::optional<qint64> m_accessID;
    bool m_disposed = false;

    std::optional<SharedTask<void>> m_inFlight;
    quint64 m_inFlightSerial = 0;
    bool m_immediatePending = false;

    QTimer m_backgroundTimer;
    qint64 m_backgroundAccessID = 0;
    quint64 m_backgroundGeneration = 0;
    QTimer m_heartbeatTimer;
    qint64 m_heartbeatAccessID = 0;
    QTimer m_readyResetTimer;

    MirrorRebuildProbe m_rebuildProbe;
};

} // namespace orvane
