#pragma once

#include "mirrorsyncstate.h"

#include <QCborMap>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <vector>

namespace orvane {

class MirrorSyncHost;
class MirrorSyncSnapshot;

// The replay of change events from the store's cursor up to the first page's high-water mark.
// Each changed record is fetched on its own; a few fetches run ahead of the one being applied,
// and events are applied strictly in their order, each in one transaction with the cursor.
// When the cloud answers that the gap is too wide, a snapshot replaces the replay.
class MirrorSyncReplay final
{
public:
    MirrorSyncReplay(MirrorSyncState &state, MirrorSyncHost &host, MirrorSyncSnapshot &snapshot);

    // Throws MirrorSyncSuperseded once the selection moved on.
    QCoro::Task<void> replay(qint64 accessID,
                             quint64 generation,
                             MirrorStorePtr store,
                             QStringList entities,
                             bool withProgress);

private:
    // Applies one page's events in order; returns the cursor after the last one.
    QCoro::Task<qint64> applyPage(qint64 accessID,
                                  quint64 generation,
                                  MirrorStorePtr store,
                                  std::vector<QCborMap> events,
                                  qint64 cursor);

    MirrorSyncState &m_state;
    MirrorSyncHost &m_host;
    MirrorSyncSnapshot &m_snapshot;
};

} // namespace orvane
