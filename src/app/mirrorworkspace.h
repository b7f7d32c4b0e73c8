#pragma once

#include <codex/workspacemirror.h>

#include <QObject>
#include <QPointer>

namespace orvane {

class MirrorSyncService;

// The account's mirror sync service as the session service drives it: selecting the active
// workspace, one change notification for its progress, realtime status and desktop presence,
// and its disposal. The sync service is not owned.
class MirrorWorkspace final : public QObject, public WorkspaceMirror
{
    Q_OBJECT
public:
    explicit MirrorWorkspace(MirrorSyncService *sync, QObject *parent = nullptr);

    QCoro::Task<void> selectWorkspace(std::optional<qint64> accessId) override;
    QMetaObject::Connection subscribe(QObject *context, std::function<void()> listener) override;
    QCoro::Task<void> dispose() override;

Q_SIGNALS:
    void changed();

private:
    QPointer<MirrorSyncService> m_sync;
};

} // namespace orvane
