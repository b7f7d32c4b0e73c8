/*
 * Wraps the sync service for the session. Its progress, realtime-status and desktop-presence
 * signals are merged into one changed signal, which subscribe connects listeners to. Workspace
 * selection and disposal are forwarded only while the guarded service still exists.
 */
#include "mirrorworkspace.h"

#include <mirror/mirrorsyncservice.h>

namespace orvane {

MirrorWorkspace::MirrorWorkspace(MirrorSyncService *sync, QObject *parent)
    : QObject(parent)
    , m_sync(sync)
{
    connect(sync, &MirrorSyncService::progressChanged, this, &MirrorWorkspace::changed);
    connect(sync, &MirrorSyncService::realtimeStatusChanged, this, &MirrorWorkspace::changed);
    connect(sync, &MirrorSyncService::desktopPresenceChanged, this, &MirrorWorkspace::changed);
}

QCoro::Task<void> MirrorWorkspace::selectWorkspace(std::optional<qint64> accessId)
{
    // Gone only while the graph is being taken apart.
    if (m_sync)
        co_await m_sync->selectWorkspace(accessId);
}

QMetaObject::Connection MirrorWorkspace::subscribe(QObject *context, std::function<void()> listener)
{
    return connect(this, &MirrorWorkspace::changed, context, std::move(listener));
}

QCoro::Task<void> MirrorWorkspace::dispose()
{
    // Completes at once after calling the service's dispose; a service that is already gone makes
    // this a no-op.
    if (m_sync)
        m_sync->dispose();
    co_return;
}

} // namespace orvane
