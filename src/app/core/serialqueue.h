#pragma once

#include "async.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace orvane {

// Steps that run one at a time in the order they were queued: each waits for the one before,
// whether that one succeeded or failed (its own caller has its failure). A queued step is the
// caller's to guard: it captures what it needs (a QPointer to its owner, checked when its turn
// comes), because the queue may be gone by then; the queued steps still run in order.
class SerialQueue
{
public:
    SerialQueue();

    // Queues `step`, started once every step queued before it has finished. The returned task
    // settles with the step's own result or failure.
    template<typename T>
    SharedTask<T> enqueue(std::function<QCoro::Task<T>()> step)
    {
        const Promise<void> previous = m_last;
        const Promise<void> done;
        m_last = done;
        // g++ 12: see README, Conventions.
        return SharedTask<T>(runAfter<T>(previous, done, step));
    }

    SharedTask<void> enqueue(std::function<QCoro::Task<void>()> step) { return enqueue<void>(std::move(step)); }

    // Finishes when every step queued so far has finished; never fails.
    QCoro::Task<void> settled() const;

private:
    template<typename T>
    static QCoro::Task<T> runAfter(Promise<void> previous, Promise<void> done,
                                   std::function<QCoro::Task<T>()> step)
    {
        co_await previous;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await step();
                done.resolve();
            } else {
                T value = co_await step();
                done.resolve();
                co_return value;
            }
        } catch (...) {
            done.resolve();
            throw;
        }
    }

    static QCoro::Task<void> awaitDone(Promise<void> last);

    Promise<void> m_last;
};

} // namespace orvane
