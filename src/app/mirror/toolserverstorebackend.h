#pragma once

#include "toolserverbackends.h"

namespace orvane {

class MirrorStore;

// Serves the agent's data tools straight from an open mirror store: queries and the capability
// catalogue. Memories, the workspace policy, automations and action execution need the cloud
// and answer kUnavailable here. The store is not owned; point the backend at the current one
// (or none) whenever the owner replaces it.
class StoreMirrorToolBackend final : public MirrorToolBackend
{
public:
    explicit StoreMirrorToolBackend(MirrorStore *store = nullptr);
    // Another store is another workspace (or the same one rebuilt): the generation moves on.
    void setStore(MirrorStore *store);

    quint64 workspaceGeneration() const override { return m_generation; }
    QCoro::Task<MirrorQueryResult> queryReadOnly(QString sql) override;
    QCoro::Task<QCborArray> availableCapabilities() override;
    QCoro::Task<QJsonArray> memories() override;
    QCoro::Task<QJsonObject> workspacePolicy() override;
    QCoro::Task<QJsonArray> socialAutomations() override;
    QCoro::Task<QJsonObject> saveSocialAutomation(QJsonObject automation) override;
    QCoro::Task<QJsonObject> stopSocialAutomation(qint64 automationID, qint64 expectedVersion) override;
    QCoro::Task<QJsonObject> executeCapability(std::optional<QJsonObject> authorization, QString capabilityID,
                                               CapabilityApproval approval, bool explicitIntent,
                                               QJsonObject input) override;

private:
    MirrorStore &store() const;

    MirrorStore *m_store;
    quint64 m_generation = 0;
};

} // namespace orvane
