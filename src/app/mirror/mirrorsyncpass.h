#pragma once

#include "mirrorsyncschemaidentity.h"
#include "mirrorsyncstate.h"

#include <QCborMap>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>

namespace orvane {

class MirrorSchema;
class MirrorSyncCapabilities;
class MirrorSyncHost;
class MirrorSyncNode;
class MirrorSyncRebuild;
class MirrorSyncReplay;
class MirrorSyncSnapshot;

// One sync of the selected workspace, from its manifest to the sync-state record: the policy,
// the schema check, the store (opened, rebuilt or filled from a snapshot), the replay, and the
// node registration when remote jobs are on. A schema change on the cloud is retried once with
// a fresh manifest; a failure cleans up after itself and is reported.
class MirrorSyncPass final
{
public:
    struct Parts
    {
        MirrorSyncCapabilities &capabilities;
        MirrorSyncSnapshot &snapshot;
        MirrorSyncReplay &replay;
        MirrorSyncRebuild &rebuild;
        MirrorSyncNode &node;
    };

    MirrorSyncPass(MirrorSyncState &state, MirrorSyncHost &host, Parts parts);

    // Ends quietly once the selection moved on; otherwise fails with the sync's failure.
    QCoro::Task<void> sync(qint64 accessID, quint64 generation);

private:
    QCoro::Task<void> syncOnce(qint64 accessID, quint64 generation);
    // Before the retry after a schema change: a first download cut for the old schema starts
    // over.
    QCoro::Task<void> dropIncompleteFirstDownload();
    QCoro::Task<void> failSync(qint64 accessID, quint64 generation, std::exception_ptr failure);

    // The steps of one sync, in order.
    void applyRealtimePolicy(qint64 accessID, const QCborMap &policy);
    QCoro::Task<void> openLiveStore(qint64 accessID, quint64 generation, MirrorSchema schema);
    // Brings the store up to the cloud's state; true when it was filled anew (a rebuild or a
    // snapshot), which the progress panel shows as a preparation.
    QCoro::Task<bool> fill(qint64 accessID,
                           quint64 generation,
                           MirrorSchema schema,
                           MirrorSyncSchemaIdentity identity,
                           QStringList entities,
                           bool firstPreparation);
    QCoro::Task<void> finish(qint64 accessID,
                             quint64 generation,
                             MirrorStorePtr store,
                             MirrorSyncSchemaIdentity identity,
                             QStringList entities,
                             bool firstPreparation);
    QCoro::Task<void> serveRemoteJobs(qint64 accessID,
                                      quint64 generation,
                                      MirrorStorePtr store,
                                      bool remoteJobsEnabled);
    QCoro::Task<void> recordSyncState(qint64 accessID,
                                      quint64 generation,
                                      MirrorStorePtr store,
                                      QString schemaVersion);

    MirrorSyncState &m_state;
    MirrorSyncHost &m_host;
    Parts m_parts;
};

} // namespace orvane
