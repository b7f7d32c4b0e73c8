/*
 * Adapts the session's state, its host, the account and the model selection to the CloudSyncHost
 * interface that the cloud conversation sync calls. Each override forwards to one of the four
 * referenced objects and keeps nothing of its own, so reads always see the session's live values.
 * Writes to the connection state or the last error go straight into SessionState.
 */
#include "codexsynchost.h"

#include "modelselection.h"
#include "runtimeaccount.h"
#include "sessionhost.h"
#include "sessionstate.h"

namespace orvane {

bool CodexSyncHost::agentConnected() const
{
    return m_host.connected();
}

std::optional<qint64> CodexSyncHost::activeAccessId() const
{
    return m_state.activeAccessId;
}

std::optional<QJsonObject> CodexSyncHost::agentAccount() const
{
    return m_account.account();
}

QList<QJsonObject> CodexSyncHost::agentModels() const
{
    return m_models.models();
}

std::optional<QString> CodexSyncHost::selectedModel() const
{
    return m_models.model();
}

std::optional<QString> CodexSyncHost::selectedEffort() const
{
    return m_models.effort();
}

QCoro::Task<void> CodexSyncHost::loadConnectionState()
{
    return m_host.loadConnectionState();
}

// Returns a reference, so the sync edits the session's connection state in place;
// storeConnectionState then hands it to the host.
ConnectionState &CodexSyncHost::connectionState()
{
    return m_state.connectionState;
}

QCoro::Task<void> CodexSyncHost::storeConnectionState()
{
    return m_host.storeConnectionState();
}

const std::optional<QString> &CodexSyncHost::lastError() const
{
    return m_state.lastError;
}

void CodexSyncHost::setLastError(std::optional<QString> message)
{
    m_state.lastError = std::move(message);
}

void CodexSyncHost::notifyChanged()
{
    m_host.notifyChanged();
}

bool CodexSyncHost::disposed() const
{
    return m_state.disposed;
}

} // namespace orvane
