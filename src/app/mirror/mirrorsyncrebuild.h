#pragma once

#include "mirrorsyncschemaidentity.h"
#include "mirrorsyncstate.h"

#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>

namespace orvane {

class MirrorFiles;
class MirrorSchema;
class MirrorSyncCapabilities;
class MirrorSyncHost;
class MirrorSyncReplay;
class MirrorSyncSnapshot;

// The schema rebuild of the mirror sync. A store whose data was built with another schema is
// rebuilt in a shadow file, checked, and swapped in; until the swap the live file stays as it
// was, and a failure puts it back and marks it for repair.
class MirrorSyncRebuild final
{
public:
    MirrorSyncRebuild(MirrorSyncState &state,
                      MirrorSyncHost &host,
                      MirrorSyncCapabilities &capabilities,
                      MirrorSyncSnapshot &snapshot,
                      MirrorSyncReplay &replay);

    // Leaves the rebuilt live store in the state's store, or after a failure the previous file
    // marked for repair, and rethrows the failure. Throws MirrorSyncSuperseded once the
    // selection moved on.
    QCoro::Task<void> rebuild(qint64 accessID,
                              quint64 generation,
                              MirrorSchema schema,
                              MirrorSyncSchemaIdentity identity,
                              QStringList entities);

private:
    // Opens the shadow into `*shadow`, fills it from the cloud and verifies it. The shadow is
    // the state's store meanwhile: the sync's steps write to it, not to the live file.
    QCoro::Task<void> fillShadow(qint64 accessID,
                                 quint64 generation,
                                 MirrorSchema schema,
                                 MirrorSyncSchemaIdentity identity,
                                 QStringList entities,
                                 MirrorStorePtr *shadow);
    // Swaps the closed shadow in and opens it as the live store.
    QCoro::Task<void> swapIn(qint64 accessID, quint64 generation, MirrorSchema schema);
    // After a failed rebuild: the previous live file back, opened as it is and marked for
    // repair.
    QCoro::Task<void> rollBack(qint64 accessID, quint64 generation);

    MirrorSyncState &m_state;
    MirrorSyncHost &m_host;
    MirrorSyncCapabilities &m_capabilities;
    MirrorSyncSnapshot &m_snapshot;
    MirrorSyncReplay &m_replay;
};

} // namespace orvane
