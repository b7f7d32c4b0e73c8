#include "codexsynchost.h"

#include "codexservice.h"

namespace orvane {

bool CodexSyncHost::agentConnected() const
{
    return m_service.connected();
}

std::optional<qint64> CodexSyncHost::activeAccessId() const
{
    return m_service.activeAccessId();
}

std::optional<QJsonObject> CodexSyncHost::agentAccount() const
{
    return m_service.account();
}

QList<QJsonObject> CodexSyncHost::agentModels() const
{
    return m_service.models();
}

std::optional<QString> CodexSyncHost::selectedModel() const
{
    return m_service.model();
}

std::optional<QString> CodexSyncHost::selectedEffort() const
{
    return m_service.effort();
}

QCoro::Task<void> CodexSyncHost::loadConnectionState()
{
    return m_service.loadConnectionState();
}

ConnectionState &CodexSyncHost::connectionState()
{
    return m_service.connectionState();
}

QCoro::Task<void> CodexSyncHost::storeConnectionState()
{
    return m_service.storeConnectionState();
}

const std::optional<QString> &CodexSyncHost::lastError() const
{
    return m_service.lastError();
}

void CodexSyncHost::setLastError(std::optional<QString> message)
{
    m_service.m_lastError = std::move(message);
}

void CodexSyncHost::notifyChanged()
{
    m_service.notify();
}

bool CodexSyncHost::disposed() const
{
    return m_service.disposed();
}

} // namespace orvane
