#pragma once

#include "mirrorfiles.h"
#include "mirrorstore.h"
#include "securemirrorkeyvault.h"

#include <cloud/authcontract.h>
#include <cloud/requestbody.h>

#include <QCborMap>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace orvane {

class CloudSession;
class MirrorSchema;
class RealtimeChannel;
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

using MirrorStorePtr = std::shared_ptr<MirrorStore>;

// Thrown inside a sync once its selection is no longer current; the sync then ends quietly,
// without a report and without touching the store.
struct MirrorSyncSuperseded
{};

struct MirrorSyncState;

// What a step of the mirror sync checks after every suspension: that the service still exists
// and that its selection is still the one the step began for. The service's parts live as long
// as the service, so a live guard also means the part that awaited is still there.
class MirrorSyncGuard final
{
public:
    MirrorSyncGuard(const MirrorSyncState &state, quint64 generation);

    // The service still exists.
    bool alive() const { return !m_owner.isNull(); }
    // The service exists, is not disposed and still has the selection of `generation`.
    bool current() const;
    // Throws MirrorSyncSuperseded unless current().
    void ensure() const;
    quint64 generation() const { return m_generation; }

private:
    QPointer<QObject> m_owner;
    const MirrorSyncState *m_state;
    quint64 m_generation;
};

// The state the mirror sync's parts share, owned by MirrorSyncService: what the service was
// built with, the selection (workspace and generation) and the open store. The parts read and
// write it through this one struct; nothing else of the service is theirs to touch.
struct MirrorSyncState
{
    MirrorSyncState(QObject *owner,
                    QString directory,
                    CloudSession *session,
                    qint64 accountID,
                    SecureStore *keychain);

    // Fixed for the service's life.
    QObject *const owner; // the service; guards watch it
    const QString directory;
    CloudSession *const session;
    const qint64 accountID;
    SecureMirrorKeyVault vault;
    RealtimeChannel *realtime = nullptr;
    MirrorSyncTimings timings;
    MirrorRebuildProbe rebuildProbe;

    // The selection. `generation` moves on with every selection and on dispose.
    quint64 generation = 0;
    std::optional<qint64> accessID;
    bool disposed = false;
    MirrorStorePtr store;

    bool isCurrent(quint64 of) const { return generation == of && !disposed; }
    MirrorSyncGuard guard(quint64 of) const { return MirrorSyncGuard(*this, of); }
    // The open store when it belongs to the selected workspace, otherwise none.
    MirrorStorePtr selectedStore() const;

    QCoro::Task<QCborMap> call(const AuthEndpoint &endpoint, RequestBody body) const;
    // One write of the cloud's records of agent work (runs, their steps, jobs) in `accessID`:
    // the body is the access id, a new idempotency key made with `keyPrefix`, then `members` in
    // their order. The answer's data as JSON.
    QCoro::Task<QJsonObject> writeWorkRecord(const AuthEndpoint &endpoint,
                                             qint64 accessID,
                                             const QString &keyPrefix,
                                             const RequestBody &members) const;
    // Opens (or creates) a store of this account in the mirror directory; an empty file name
    // is the workspace's live file.
    QCoro::Task<MirrorStorePtr> openStore(qint64 workspaceID,
                                          QString fileName,
                                          std::optional<MirrorSchema> schema);
    void closeStore();
    void probe(MirrorRebuildPoint point) const;
};

} // namespace orvane
