#pragma once

#include <cloudsync/cloudsynchost.h>

namespace orvane {

class ModelSelection;
class RuntimeAccount;
class SessionHost;
struct SessionState;

// The session service as the cloud conversation sync sees it: its agent state, the user's
// choices, the active workspace, the persisted connection state and the error line.
class CodexSyncHost final : public CloudSyncHost
{
public:
    CodexSyncHost(SessionState &state,
                  SessionHost &host,
                  const RuntimeAccount &account,
                  const ModelSelection &models)
        : m_state(state)
        , m_host(host)
        , m_account(account)
        , m_models(models)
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
    SessionState &m_state;
    SessionHost &m_host;
    const RuntimeAccount &m_account;
    const ModelSelection &m_models;
};

} // namespace orvane
