#pragma once

#include <core/async.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace orvane::test {

// Thrown when an awaited task or condition did not finish in time: reported as a failure of
// the test function instead of a hang.
class WatchdogExpired : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

namespace detail {
template<typename T>
struct AwaitState
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
};

template<typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value.emplace(true);
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}
} // namespace detail

// Runs the event loop until the task finished; returns its value or rethrows its failure.
// After `timeout` it throws WatchdogExpired.
template<typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    auto state = std::make_shared<detail::AwaitState<T>>();
    detail::drive(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &loop, &QEventLoop::quit);
        watchdog.start(timeout);
        loop.exec();
        state->loop = nullptr;
        if (!state->done)
            throw WatchdogExpired("awaited task did not finish in time");
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// The message of the Failure that `action` throws, or "<no failure>" when it throws none.
QString failureOf(const std::function<void()> &action);

// Runs the event loop until `condition` holds; false after `timeout`.
bool waitUntil(const std::function<bool()> &condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs the event loop for a while (lets queued work and timers run).
void spin(std::chrono::milliseconds duration);

// Collects the developer log while alive.
class DiagnosticCapture
{
public:
    DiagnosticCapture();
    ~DiagnosticCapture();
    const QStringList &lines() const { return m_lines; }
    bool contains(const QString &fragment) const;

private:
    QStringList m_lines;
};

// Installs a message handler that makes Qt's warnings about misuse fail the test run
// (a process destroyed while running, a timer started from another thread, ...).
void installStrictMessageHandler();

// Path of a file in the source tree or the build tree (set by the test registration).
QString sourcePath(const QString &relative);
QString binaryPath(const QString &relative);

// Whether a missing real part (the agent CLI, the Secret Service, node and the MCP SDK, a
// plain SQLite library, ...) fails the test instead of skipping it: under scripts/test
// (ORVANE_REQUIRE_REAL_PARTS=1) and in CI (CI=true), where a broken install step must not turn
// into a quiet skip. A developer running one test by hand sees the skip.
bool realPartsRequired();
QString missingRealPartMessage(const char *reason);

} // namespace orvane::test

// Use instead of QSKIP where a test cannot run because a real part is missing.
#define ORVANE_MISSING_REAL_PART(reason)                                                           \
    do {                                                                                           \
        if (orvane::test::realPartsRequired()) {                                                   \
            QTest::qFail(qPrintable(orvane::test::missingRealPartMessage(reason)), __FILE__,       \
                         __LINE__);                                                                \
            return;                                                                                \
        }                                                                                          \
        QSKIP(reason);                                                                             \
    } while (false)

// Like QTEST_MAIN with an application object of the given kind and the strict handler.
#ifndef Q_MOC_RUN
#define ORVANE_TEST_MAIN_APP(AppType, TestObject)                                                  \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        AppType app(argc, argv);                                                                   \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        orvane::test::installStrictMessageHandler();                                               \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

#define ORVANE_TEST_MAIN(TestObject) ORVANE_TEST_MAIN_APP(QCoreApplication, TestObject)
#endif
