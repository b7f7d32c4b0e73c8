#include "toolserverstorebackend.h"

#include "mirrorstore.h"

#include <core/failure.h>

namespace orvane {
namespace {

[[noreturn]] void unavailable()
{
    throw StateError(QStringLiteral("Bu araç henüz kullanılamıyor."));
}

} // namespace

StoreMirrorToolBackend::StoreMirrorToolBackend(MirrorStore *store)
    : m_store(store)
{}

MirrorStore &StoreMirrorToolBackend::store() const
{
    if (!m_store || !m_store->isOpen())
        throw StateError(QStringLiteral("Çalışma alanının yerel aynası hazır değil."));
    return *m_store;
}

QCoro::Task<MirrorQueryResult> StoreMirrorToolBackend::queryReadOnly(QString sql)
{
    co_return store().queryReadOnly(sql);
}

QCoro::Task<QJsonArray> StoreMirrorToolBackend::availableCapabilities()
{
    co_return store().availableCapabilities();
}

QCoro::Task<QJsonArray> StoreMirrorToolBackend::memories()
{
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
