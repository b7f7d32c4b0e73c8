/*
 * Relays the mirror sync service's presence and update-wake signals as the update triggers' own
 * signals, and reads the node id from that service.
 */
#include "mirrorupdatetriggers.h"

#include <mirror/mirrorsyncservice.h>

namespace orvane {

MirrorUpdateTriggers::MirrorUpdateTriggers(MirrorSyncService *sync, QObject *parent)
    : DesktopUpdateTriggers(parent)
    , m_sync(sync)
{
    connect(sync,
            &MirrorSyncService::desktopPresenceChanged,
            this,
            &DesktopUpdateTriggers::presenceChanged);
    connect(sync, &MirrorSyncService::updateWake, this, &DesktopUpdateTriggers::updateWake);
}

std::optional<qint64> MirrorUpdateTriggers::currentNodeID() const
{
    // m_sync is a QPointer, so once the sync service is deleted this returns nullopt.
    return m_sync ? m_sync->currentNodeID() : std::nullopt;
}

} // namespace orvane
