/*
 * Makes fire-and-forget calls on the host's attention channel. request() and clear() each start a
 * detached coroutine bound to the messenger. That coroutine makes one call with an empty argument
 * and swallows any exception.
 */
#include "approvalattention.h"

#include <core/async.h>

namespace orvane {

ApprovalAttention::ApprovalAttention(ChannelMessenger *messenger)
    : m_messenger(messenger)
{}

void ApprovalAttention::request()
{
    if (m_messenger)
        runDetached(call(m_messenger, QStringLiteral("requestApprovalAttention")),
                    m_messenger,
                    QStringLiteral("Orvane approval attention"));
}

void ApprovalAttention::clear()
{
    if (m_messenger)
        runDetached(call(m_messenger, QStringLiteral("clearApprovalAttention")),
                    m_messenger,
                    QStringLiteral("Orvane approval attention"));
}

QCoro::Task<void> ApprovalAttention::call(QPointer<ChannelMessenger> messenger, QString method)
{
    // The QPointer copy lets the coroutine see that the messenger was destroyed between being
    // scheduled and starting to run.
    if (!messenger)
        co_return;
    try {
        // The reply (a value, an error or "not implemented") changes nothing here.
        const QString channel = channelName();
        const QVariant none;
        co_await messenger->call(channel, method, none);
    } catch (...) {
    }
}

} // namespace orvane
