/*
 * Adapts the mirror sync service to the tool server's backend. Queries and the capability list go
 * to the service; every other tool throws StateError with kUnavailable.
 */
#include "mirrorsynctoolbackend.h"

#include "mirrorsyncservice.h"

#include <core/failure.h>

namespace orvane {
namespace {

// Each unavailable tool calls this before a co_return that makes the method a coroutine, so the
// error surfaces when the task is awaited.
[[noreturn]] void unavailable()
{
    throw StateError(MirrorToolBackend::kUnavailable);
}

} // namespace

MirrorSyncToolBackend::MirrorSyncToolBackend(MirrorSyncService *sync)
    : m_sync(sync)
{}

MirrorSyncService &MirrorSyncToolBackend::sync() const
{
    // The QPointer turns null once the service is destroyed, so later calls fail with a
    // StateError.
    if (!m_sync)
        throw StateError(QStringLiteral("Çalışma alanının yerel aynası hazır değil."));
    return *m_sync;
}

quint64 MirrorSyncToolBackend::workspaceGeneration() const
{
    // 0 stands for no service.
    return m_sync ? m_sync->generation() : 0;
}

QCoro::Task<MirrorQueryResult> MirrorSyncToolBackend::queryReadOnly(QString sql)
{
    // A failure of sync() is thrown inside this coroutine, so it reaches the caller when the task
    // is awaited.
    QCoro::Task<MirrorQueryResult> query = sync().queryReadOnly(sql);
    co_return co_await std::move(query);
}

QCoro::Task<QCborArray> MirrorSyncToolBackend::availableCapabilities()
{
    QCoro::Task<QCborArray> capabilities = sync().availableCapabilities();
    co_return co_await std::move(capabilities);
}

QCoro::Task<QJsonArray> MirrorSyncToolBackend::memories()
{
    unavailable();
    co_return {};
}

QCoro::Task<QJsonObject> MirrorSyncToolBackend::workspacePolicy()
{
    unavailable();
    co_return {};
}

QCoro::Task<QJsonArray> MirrorSyncToolBackend::socialAutomations()
{
    unavailable();
    co_return {};
}

QCoro::Task<QJsonObject> MirrorSyncToolBackend::saveSocialAutomation(QJsonObject)
{
    unavailable();
    co_return {};
}

QCoro::Task<QJsonObject> MirrorSyncToolBackend::stopSocialAutomation(qint64, qint64)
{
    unavailable();
    co_return {};
}

QCoro::Task<QJsonObject> MirrorSyncToolBackend::executeCapability(
        std::optional<QJsonObject>, QString, CapabilityApproval, bool, QJsonObject)
{
    unavailable();
    co_return {};
}

} // namespace orvane
