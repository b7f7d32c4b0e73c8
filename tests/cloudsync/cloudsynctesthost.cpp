#include "cloudsynctesthost.h"

#include <QCoro/QCoroTimer>

namespace orvane::test {

CloudSyncTestHost::CloudSyncTestHost(SecureStore *keychain, const QString &accountId)
    : m_store(keychain, accountId)
{}

QCoro::Task<void> CloudSyncTestHost::loadConnectionState()
{
    if (!m_load)
        m_load = SharedTask<void>(doLoad());
    const SharedTask<void> load = *m_load;
    co_await load;
}

QCoro::Task<void> CloudSyncTestHost::doLoad()
{
    const std::optional<QJsonObject> stored = co_await m_store.read();
    if (stored)
        m_state.merge(*stored);
}

QCoro::Task<void> CloudSyncTestHost::storeConnectionState()
{
    // As the session service does: nothing is written before the stored state was read, and
    // a failed write throws.
    co_await loadConnectionState();
    ++stores;
    if (storeDelay.count() > 0)
        co_await QCoro::sleepFor(storeDelay);
    co_await m_store.write(m_state);
}

} // namespace orvane::test
