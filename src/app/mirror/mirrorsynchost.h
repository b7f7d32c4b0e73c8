#pragma once

#include "desktoppresencestatus.h"
#include "mirrorsyncprogress.h"
#include "mirrorsyncstate.h"

#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

// What the mirror sync's parts need of the service beyond the shared state: its observable
// values (progress, presence), its job stream and the wait for the sync in flight. The service
// implements it; the parts never see the service itself.
class MirrorSyncHost
{
public:
    // Publishes a progress report (a ready report disappears by itself later).
    virtual void report(MirrorSyncPhase phase,
                        QString title,
                        std::optional<QString> detail,
                        int completed = 0,
                        int total = 0,
                        qint64 rows = 0)
            = 0;
    // The phase the progress panel shows now.
    virtual MirrorSyncPhase phase() const = 0;
    virtual void setPresence(DesktopPresenceStatus presence) = 0;
    // A notice for the remote-job runner (a poll signal or a job announcement).
    virtual void wakeJobs(const QJsonObject &notice) = 0;
    // Completes when the sync in flight (if any) ended, whatever its outcome.
    virtual QCoro::Task<void> waitForInFlight() = 0;
    // The selected workspace's open store once no sync is in flight; fails when there is none.
    virtual QCoro::Task<MirrorStorePtr> readyStore() = 0;

protected:
    ~MirrorSyncHost() = default;
};

} // namespace orvane
