#include "workspacemirroradapter.h"

#include <mirror/mirrorsyncservice.h>

namespace orvane {

WorkspaceMirrorAdapter::WorkspaceMirrorAdapter(MirrorSyncService *sync)
    : m_sync(sync)
{}

QCoro::Task<void> WorkspaceMirrorAdapter::selectWorkspace(std::optional<qint64> accessId)
{
    // Gone only while the graph is being taken apart.
    if (m_sync)
        co_await m_sync->selectWorkspace(accessId);
}

} // namespace orvane
