#pragma once

#include "mirrorsyncstate.h"

#include <QCborArray>

#include <QCoro/QCoroTask>

namespace orvane {

class MirrorSyncHost;

// The workspace's capability catalogue as the mirror holds it: fetched with every sync into
// the store and read back for the agent. Capability execution belongs here too when it comes.
class MirrorSyncCapabilities final
{
public:
    MirrorSyncCapabilities(MirrorSyncState &state, MirrorSyncHost &host);

    // Replaces the store's catalogue with the cloud's. Throws MirrorSyncSuperseded once the
    // selection moved on.
    QCoro::Task<void> fetch(qint64 accessID, quint64 generation, MirrorStorePtr store);
    // The catalogue of the selected workspace, after a sync in flight.
    QCoro::Task<QCborArray> available();

private:
    MirrorSyncState &m_state;
    MirrorSyncHost &m_host;
};

} // namespace orvane
