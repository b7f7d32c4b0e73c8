#pragma once

#include <cloudsync/cloudsynchost.h>

namespace orvane {

class CodexService;

// The session service as the cloud conversation sync sees it: its agent state, the user's
// choices, the active workspace, the persisted connection state and the error line.
class CodexSyncHost final : public CloudSyncHost
{
public:
    explicit CodexSyncHost(CodexService &service)
        : m_service(service)
    {}

    bool agentConnected() const override;
    std::optional<qint64> activeAccessId() const override;
    std::optional<QJsonObject> agentAccount() const override;
    QList<QJsonObject> agentModels() const override;
    std::optional<QString> selectedModel() const override;
    std::optional<QString> selectedEffort() const override;

    QCoro::Task<void> loadConnectionState() override;
    ConnectionState &connectionState() override;
    QCoro::Task<void> storeConnectionState() override;

    const std::optional<QString> &lastError() const override;
    void setLastError(std::optional<QString> message) override;
    void notifyChanged() override;
    bool disposed() const override;

private:
    CodexService &m_service;
};

} // namespace orvane
