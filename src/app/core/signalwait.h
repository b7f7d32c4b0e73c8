#pragma once

#include "async.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace orvane {

// Waits for the first of several Qt signals, with a time-out, and settles with the value given
// for whichever came first. The wait owns its connections and its timer, so a signal arriving
// after the wait ended (or after the coroutine that holds it was destroyed) touches nothing.
// Waiters resume from the event loop, as with Promise.
//
//     SignalWait<bool> started(timeout, false);
//     started.on(process, &QProcess::started, true);
//     started.on(process, &QProcess::finished, false);
//     started.onDestroyed(process, false);
//     if (!co_await started.wait()) ...
//
// A sender that may die must be watched with onDestroyed (or have a time-out): awaiting a
// signal of a dead object would otherwise wait for ever.
template<typename T>
class SignalWait
{
public:
    // Without a time-out (std::nullopt) the wait lasts until a signal comes.
    SignalWait(std::optional<std::chrono::milliseconds> timeout, T onTimeout)
        : m_scope(std::make_unique<QObject>())
    {
        if (timeout) {
            m_timer.setSingleShot(true);
            QObject::connect(&m_timer, &QTimer::timeout, m_scope.get(),
                             [promise = m_promise, value = std::move(onTimeout)]() mutable {
                                 promise.resolve(value);
                             });
            m_timer.start(*timeout);
        }
    }

    SignalWait(const SignalWait &) = delete;
    SignalWait &operator=(const SignalWait &) = delete;

    // Settles with `value` when `signal` of `sender` fires (whatever its arguments).
    template<typename Sender, typename Signal>
    SignalWait &on(Sender *sender, Signal signal, T value)
    {
        if (sender) {
            QObject::connect(sender, signal, m_scope.get(),
                             [promise = m_promise, value = std::move(value)](auto &&...) mutable {
                                 promise.resolve(value);
                             });
        }
        return *this;
    }

    // Settles with `value` when `signal` fires and `accept(arguments…)` holds. The predicate gets
    // every argument Qt passes, a private signal's tag included: end it with `auto &&...`.
    template<typename Sender, typename Signal, typename Predicate>
    SignalWait &onIf(Sender *sender, Signal signal, Predicate accept, T value)
    {
        if (sender) {
            QObject::connect(sender, signal, m_scope.get(),
                             [promise = m_promise, value = std::move(value), accept](auto &&...args) mutable {
                                 if (accept(args...))
                                     promise.resolve(value);
                             });
        }
        return *this;
    }

    // Settles with `value` when `sender` is destroyed (or is already gone).
    SignalWait &onDestroyed(QObject *sender, T value)
    {
        if (!sender) {
            m_promise.resolve(std::move(value));
            return *this;
        }
        return on(sender, &QObject::destroyed, std::move(value));
    }

    // Settles now, e.g. when the awaited state already holds before waiting.
    void settle(T value) { m_promise.resolve(std::move(value)); }

    bool isSettled() const { return m_promise.isSettled(); }

    auto operator co_await() const { return m_promise.operator co_await(); }

private:
    Promise<T> m_promise;
    std::unique_ptr<QObject> m_scope;
    QTimer m_timer;
};

} // namespace orvane
