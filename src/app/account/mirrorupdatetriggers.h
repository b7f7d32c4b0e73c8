#pragma once

#include <update/desktopupdatetriggers.h>

#include <QPointer>

namespace orvane {

class MirrorSyncService;

// Where the account's update service learns that it may check: the desktop's agent node id,
// its presence changes and update notices, all from the mirror sync service (not owned).
class MirrorUpdateTriggers final : public DesktopUpdateTriggers
{
    Q_OBJECT
public:
    explicit MirrorUpdateTriggers(MirrorSyncService *sync, QObject *parent = nullptr);

    std::optional<qint64> currentNodeID() const override;

private:
    QPointer<MirrorSyncService> m_sync;
};

} // namespace orvane
