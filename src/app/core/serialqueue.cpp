#include "serialqueue.h"

namespace orvane {

SerialQueue::SerialQueue()
{
    m_last.resolve();
}

QCoro::Task<void> SerialQueue::settled() const
{
    const Promise<void> last = m_last;
    return awaitDone(last);
}

QCoro::Task<void> SerialQueue::awaitDone(Promise<void> last)
{
    // Steps only ever resolve their turn, so this never throws.
    co_await last;
}

} // namespace orvane
