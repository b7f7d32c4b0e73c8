#pragma once

#include <ports/workspacemirror.h>

#include <QPointer>

namespace orvane {

class MirrorSyncService;

// Adapts the account's mirror sync service to what the session service asks of it: selecting
// the active workspace. The sync service is not owned.
class WorkspaceMirrorAdapter final : public WorkspaceMirror
{
public:
    explicit WorkspaceMirrorAdapter(MirrorSyncService *sync);

    QCoro::Task<void> selectWorkspace(std::optional<qint64> accessId) override;

private:
    QPointer<MirrorSyncService> m_sync;
};

} // namespace orvane
