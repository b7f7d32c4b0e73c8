/*
 * Adapts a mirror store to the tool backend interface. Queries and the capability list go to the
 * store, after store() has checked that one is set and open. Every other operation throws
 * StateError with kUnavailable. setStore swaps the store and advances the generation counter that
 * workspaceGeneration reports.
 */
#include "toolserverstorebackend.h"

#include "mirrorstore.h"

#include <core/failure.h>

namespace orvane {
namespace {

[[noreturn]] void unavailable()
{
    throw StateError(MirrorToolBackend::kUnavailable);
}

} // namespace

StoreMirrorToolBackend::StoreMirrorToolBackend(MirrorStore *store)
    : m_store(store)
{}

void StoreMirrorToolBackend::setStore(MirrorStore *store)
{
    m_store = store;
    // The counter moves even when the same pointer is set again, so any generation read before
    // this call no longer matches.
    ++m_generation;
}

MirrorStore &StoreMirrorToolBackend::store() const
{
    if (!m_store || !m_store->isOpen())
        throw StateError(QStringLiteral("Çalışma alanının yerel aynası hazır değil."));
    return *m_store;
}

QCoro::Task<MirrorQueryResult> StoreMirrorToolBackend::queryReadOnly(QString sql)
{
    // store() throws StateError when no open store is set; the exception reaches whoever awaits
    // this task.
    QCoro::Task<MirrorQueryResult> query = store().queryReadOnly(std::move(sql));
    co_return co_await std::move(query);
}

QCoro::Task<QCborArray> StoreMirrorToolBackend::availableCapabilities()
{
    co_return store().availableCapabilities();
}

QCoro::Task<QJsonArray> StoreMirrorToolBackend::memories()
{
    // unavailable() never returns. The co_return is there only to make this function a coroutine,
    // so the StateError surfaces when the task is awaited.
    unavailable();
    co_return {};
}

QCoro::Task<QJsonObject> StoreMirrorToolBackend::workspacePolicy()
{
    unavailable();
    co_return {};
}

QCoro::Task<QJsonArray> StoreMirrorToolBackend::socialAutomations()
{
    unavailable();
    co_return {};
}

QCoro::Task<QJsonObject> StoreMirrorToolBackend::saveSocialAutomation(QJsonObject)
{
    unavailable();
    co_return {};
}

QCoro::Task<QJsonObject> StoreMirrorToolBackend::stopSocialAutomation(qint64, qint64)
{
    unavailable();
    co_return {};
}

QCoro::Task<QJsonObject> StoreMirrorToolBackend::executeCapability(std::optional<QJsonObject>, QString,
                                                                   CapabilityApproval, bool, QJsonObject)
{
    unavailable();
    co_return {};
}

} // namespace orvane
