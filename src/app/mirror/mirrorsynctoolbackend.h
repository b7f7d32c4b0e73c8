#pragma once

#include "toolserverbackends.h"

#include <QPointer>

namespace orvane {

class MirrorSyncService;

// The loopback tool server's data tools served by the account's mirror sync service: queries
// and the capability catalogue wait for a sync in flight and answer from the active
// workspace's store. Memories, the workspace policy, automations and actions answer
// kUnavailable until the service offers them. The service is not owned.
class MirrorSyncToolBackend final : public MirrorToolBackend
{
public:
    explicit MirrorSyncToolBackend(MirrorSyncService *sync);

    quint64 workspaceGeneration() const override;
    QCoro::Task<MirrorQueryResult> queryReadOnly(QString sql) override;
    QCoro::Task<QCborArray> availableCapabilities() override;
    QCoro::Task<QJsonArray> memories() override;
    QCoro::Task<QJsonObject> workspacePolicy() override;
    QCoro::Task<QJsonArray> socialAutomations() override;
    QCoro::Task<QJsonObject> saveSocialAutomation(QJsonObject automation) override;
    QCoro::Task<QJsonObject> stopSocialAutomation(qint64 automationID,
                                                  qint64 expectedVersion) override;
    QCoro::Task<QJsonObject> executeCapability(std::optional<QJsonObject> authorization,
                                               QString capabilityID,
                                               CapabilityApproval approval,
                                               bool explicitIntent,
                                               QJsonObject input) override;

private:
    MirrorSyncService &sync() const;

    QPointer<MirrorSyncService> m_sync;
};

} // namespace orvane
