#pragma once

#include "diagnostics.h"
#include "failure.h"

#include <QCoreApplication>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace orvane {

namespace detail {

// Waiters resume from the event loop, never inside the code that settles the promise: a
// settling call made from a socket or process signal must not re-enter its own caller.
inline void resumeLater(std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); },
                              Qt::QueuedConnection);
}

template<typename T>
struct PromiseState
{
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Stored> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
    bool settled() const { return value.has_value() || error != nullptr; }
    void wake()
    {
        auto pending = std::move(waiters);
        waiters.clear();
        for (auto handle : pending)
            resumeLater(handle);
    }
};

} // namespace detail

// A one-shot result that can be settled from outside (a reply matched by id, a login finished
// by a notification) and awaited by any number of coroutines. Copies share the same result.
template<typename T>
class Promise
{
public:
    Promise()
        : m_state(std::make_shared<detail::PromiseState<T>>())
    {}

    bool isSettled() const { return m_state->settled(); }

    template<typename U = T>
        requires(!std::is_void_v<U>)
    bool resolve(U value)
    {
        if (isSettled())
            return false;
        m_state->value.emplace(std::move(value));
        m_state->wake();
        return true;
    }

    template<typename U = T>
        requires std::is_void_v<U>
    bool resolve()
    {
        if (isSettled())
            return false;
        m_state->value.emplace(true);
        m_state->wake();
        return true;
    }

    bool reject(std::exception_ptr error)
    {
        if (isSettled())
            return false;
        m_state->error = std::move(error);
        m_state->wake();
        return true;
    }

    template<typename E>
    bool fail(E error)
    {
        return reject(std::make_exception_ptr(std::move(error)));
    }

    auto operator co_await() const
    {
        struct Awaiter
        {
            std::shared_ptr<detail::PromiseState<T>> state;
            bool await_ready() const noexcept { return state->settled(); }
            void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
            T await_resume() const
            {
                if (state->error)
                    std::rethrow_exception(state->error);
                if constexpr (!std::is_void_v<T>)
                    return *state->value;
            }
        };
        return Awaiter{m_state};
    }

private:
    std::shared_ptr<detail::PromiseState<T>> m_state;
};

// A task whose one result is awaited by several callers (single flight, memoised loads,
// chains of shutdowns). Built from a running QCoro task.
template<typename T>
class SharedTask
{
public:
    // An already finished task (void) — the start of a chain.
    SharedTask()
        requires std::is_void_v<T>
    {
        m_promise.resolve();
    }

    explicit SharedTask(QCoro::Task<T> task) { feed(std::move(task), m_promise); }

    bool isFinished() const { return m_promise.isSettled(); }
    auto operator co_await() const { return m_promise.operator co_await(); }

private:
    static QCoro::Task<void> feed(QCoro::Task<T> task, Promise<T> promise)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                promise.resolve();
            } else {
                promise.resolve(co_await std::move(task));
            }
        } catch (...) {
            promise.reject(std::current_exception());
        }
    }

    Promise<T> m_promise;
};

namespace detail {

void logDetachedFailure(const QString &tag, const std::exception_ptr &error);

template<typename T>
QCoro::Task<void> runDetachedImpl(QCoro::Task<T> task, QPointer<QObject> context, bool hadContext, QString tag)
{
    try {
        co_await std::move(task);
    } catch (...) {
        if (!hadContext || context)
            logDetachedFailure(tag, std::current_exception());
    }
}

} // namespace detail

// Runs a task "without waiting": its failure is caught and logged with the tag, and nothing is
// logged once `context` is gone. The task itself guards its object after every await.
template<typename T>
void runDetached(QCoro::Task<T> task, QObject *context, const QString &tag)
{
    detail::runDetachedImpl(std::move(task), QPointer<QObject>(context), context != nullptr, tag);
}

} // namespace orvane
