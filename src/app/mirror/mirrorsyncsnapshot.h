#pragma once

#include "mirrorsyncstate.h"

#include <QStringList>

#include <QCoro/QCoroTask>

namespace orvane {

class MirrorSyncHost;

// The snapshot download of the mirror sync. The cloud cuts a consistent copy of the workspace
// (polled until ready), the store is emptied and filled page by page, each page one
// transaction, while the next page is already on its way.
class MirrorSyncSnapshot final
{
public:
    MirrorSyncSnapshot(MirrorSyncState &state, MirrorSyncHost &host);

    // Replaces the store's rows with a fresh snapshot of `entities` and sets the cursor to the
    // snapshot's event cursor. Throws MirrorSyncSuperseded once the selection moved on.
    QCoro::Task<void> download(qint64 accessID,
                               quint64 generation,
                               MirrorStorePtr store,
                               QStringList entities,
                               bool withProgress);

private:
    // The cloud's snapshot once it is ready (started, then polled).
    QCoro::Task<QCborMap> readySnapshot(qint64 accessID, quint64 generation, MirrorStorePtr store);
    // All pages of one entity type into the store; returns the rows received so far.
    QCoro::Task<qint64> downloadEntity(qint64 accessID,
                                       quint64 generation,
                                       MirrorStorePtr store,
                                       QJsonValue snapshotID,
                                       QString type,
                                       QString detail,
                                       int index,
                                       int count,
                                       qint64 rows,
                                       bool withProgress);

    MirrorSyncState &m_state;
    MirrorSyncHost &m_host;
};

} // namespace orvane
