/*
 * Tests the coroutine helpers. Promise settles once and resumes its waiters later, from the event
 * loop. SharedTask runs one task for many awaiters. runDetached logs a detached task's failure
 * only while its context object lives. SignalWait ends with whichever comes first: a signal, a
 * destruction or a timeout. Two failure helpers pick the message to show and name an exception's
 * type. Helper coroutines in the anonymous namespace count resumptions and runs, so each test can
 * see when and how often code ran.
 */
#include <core/async.h>
#include <core/failure.h>
#include <core/failurekind.h>
#include <core/securestore.h>
#include <core/signalwait.h>

#include <testsupport.h>

#include <QCoro/QCoroTimer>

#include <stdexcept>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// Counts the resumption after the await, so the caller can tell whether settling the promise
// resumed this coroutine inside the settling call or later.
QCoro::Task<int> awaitPromise(Promise<int> promise, int *resumed)
{
    const int value = co_await promise;
    ++*resumed;
    co_return value;
}

// runs counts how many times the body starts. The 20 ms sleep keeps the task pending long enough
// for a second awaiter to attach before it finishes.
QCoro::Task<int> slowValue(int *runs)
{
    ++*runs;
    co_await QCoro::sleepFor(20ms);
    co_return 7;
}

QCoro::Task<int> awaitShared(SharedTask<int> shared)
{
    co_return co_await shared;
}

// One value per way the wait can end, so each test can see which source settled it.
enum class Woke { Fired, Rejected, Gone, TimedOut };

QCoro::Task<Woke> waitOnTimer(QTimer *timer, QObject *sender, std::chrono::milliseconds timeout)
{
    SignalWait<Woke> wait(timeout, Woke::TimedOut);
    wait.on(timer, &QTimer::timeout, Woke::Fired);
    // Only a new object name equal to "no" settles the wait. The variadic tail takes any further
    // signal arguments, so the lambda fits the signal's full signature.
    wait.onIf(sender, &QObject::objectNameChanged, [](const QString &name, auto &&...) { return name == u"no"; },
              Woke::Rejected);
    // A null sender still registers here; the last case of signalWaitSettlesWithTheFirstOutcome
    // shows that it settles as Gone.
    wait.onDestroyed(sender, Woke::Gone);
    co_return co_await wait;
}

// Throws only after a delay, so runDetached has returned before the failure happens.
QCoro::Task<void> failLater()
{
    co_await QCoro::sleepFor(5ms);
    throw StateError(QStringLiteral("geç kalan hata"));
}

} // namespace

class TestAsync : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void promiseWakesEveryWaiterFromTheEventLoop();
    void promiseSettlesOnce();
    void sharedTaskRunsOnceForManyAwaiters();
    void runDetachedLogsFailuresWhileContextLives();
    void signalWaitSettlesWithTheFirstOutcome();
    void signalWaitIgnoresSignalsAfterItEnded();
    void failureMessageShowsOnlyTheChosenKinds();
    void failureKindNamesTheType();
};

void TestAsync::promiseWakesEveryWaiterFromTheEventLoop()
{
    Promise<int> promise;
    int resumed = 0;
    QCoro::Task<int> a = awaitPromise(promise, &resumed);
    QCoro::Task<int> b = awaitPromise(promise, &resumed);
    promise.resolve(5);
    // Settling never resumes a waiter inside the settling call.
    QCOMPARE(resumed, 0);
    QCOMPARE(test::await(std::move(a)), 5);
    QCOMPARE(test::await(std::move(b)), 5);
    QCOMPARE(resumed, 2);
    // A late waiter gets the value at once.
    QCOMPARE(test::await(awaitPromise(promise, &resumed)), 5);
}

void TestAsync::promiseSettlesOnce()
{
    Promise<int> promise;
    // fail returns true because it settles the promise. The resolve after it returns false and
    // leaves the failure in place, which the waiter then rethrows.
    QVERIFY(promise.fail(CodexFailure(QStringLiteral("Codex bağlantısı kesildi."))));
    QVERIFY(!promise.resolve(1));
    int resumed = 0;
    try {
        test::await(awaitPromise(promise, &resumed));
        QFAIL("expected the failure");
    } catch (const CodexFailure &failure) {
        QCOMPARE(failure.message(), QStringLiteral("Codex bağlantısı kesildi."));
    }
}

void TestAsync::sharedTaskRunsOnceForManyAwaiters()
{
    int runs = 0;
    SharedTask<int> shared(slowValue(&runs));
    QCoro::Task<int> first = awaitShared(shared);
    QCoro::Task<int> second = awaitShared(shared);
    QCOMPARE(test::await(std::move(first)), 7);
    QCOMPARE(test::await(std::move(second)), 7);
    // runs is 1 because both awaiters got the value of one run of the body.
    QCOMPARE(runs, 1);
    QVERIFY(shared.isFinished());
    // A default-constructed SharedTask<void> has no work, so it reports itself as finished.
    SharedTask<void> done;
    QVERIFY(done.isFinished());
}

void TestAsync::runDetachedLogsFailuresWhileContextLives()
{
    test::DiagnosticCapture log;
    QObject context;
    runDetached(failLater(), &context, QStringLiteral("Orvane test"));
    // The log line is the area given to runDetached, a colon and the exception's message.
    QVERIFY(test::waitUntil([&] { return log.contains(QStringLiteral("Orvane test: geç kalan hata")); }));

    auto *gone = new QObject;
    // Deleting the context before the 5 ms failure must suppress the log. The 30 ms spin outlasts
    // that delay, so a missing line means it was dropped and not merely late.
    runDetached(failLater(), gone, QStringLiteral("Orvane gone"));
    delete gone;
    test::spin(30ms);
    QVERIFY(!log.contains(QStringLiteral("Orvane gone")));
}

void TestAsync::signalWaitSettlesWithTheFirstOutcome()
{
    QTimer timer;
    timer.setSingleShot(true);
    {
        QObject sender;
        timer.start(5ms);
        QCOMPARE(test::await(waitOnTimer(&timer, &sender, 5s)), Woke::Fired);
    }
    {
        // A signal whose arguments do not match the predicate does not settle the wait.
        QObject sender;
        // The name "yes" at 1 ms fails the predicate and is ignored. Only "no" at 5 ms settles the
        // wait, well before the 5 s timeout.
        QTimer::singleShot(1ms, &sender, [&sender] { sender.setObjectName(QStringLiteral("yes")); });
        QTimer::singleShot(5ms, &sender, [&sender] { sender.setObjectName(QStringLiteral("no")); });
        QCOMPARE(test::await(waitOnTimer(nullptr, &sender, 5s)), Woke::Rejected);
    }
    {
        auto *sender = new QObject;
        // deleteLater destroys the sender from the event loop while the wait is pending, which
        // yields the destroyed outcome.
        QTimer::singleShot(5ms, sender, [sender] { sender->deleteLater(); });
        QCOMPARE(test::await(waitOnTimer(nullptr, sender, 5s)), Woke::Gone);
    }
    {
        QObject sender;
        // No timer is set and no signal comes within 10 ms, so the wait ends with its timeout
        // value.
        QCOMPARE(test::await(waitOnTimer(nullptr, &sender, 10ms)), Woke::TimedOut);
    }
    // With no sender at all the wait reports Gone and does not run out the 5 s timeout.
    QCOMPARE(test::await(waitOnTimer(nullptr, nullptr, 5s)), Woke::Gone);
}

void TestAsync::signalWaitIgnoresSignalsAfterItEnded()
{
    QTimer timer;
    QObject sender;
    // The timer was never started here, so the 5 ms timeout is what ends the wait.
    QCOMPARE(test::await(waitOnTimer(&timer, &sender, 5ms)), Woke::TimedOut);
    // The wait and its connections are gone: these must not reach a finished coroutine.
    timer.start(0ms);
    sender.setObjectName(QStringLiteral("no"));
    // Spinning gives any leftover connection the chance to run. Passing means neither emission
    // reached the ended wait.
    test::spin(10ms);
}

void TestAsync::failureMessageShowsOnlyTheChosenKinds()
{
    // Wraps an exception object in an exception_ptr, as a catch block would hold it.
    const auto caught = [](auto failure) { return std::make_exception_ptr(failure); };
    const QString fallback = QStringLiteral("yedek");
    struct Row
    {
        std::exception_ptr error;
        OwnMessages shown;
        QString expected;
    };
    // Each row pairs an exception with the allowed kinds. Its own message comes back only when its
    // kind is among them. Otherwise, for standard exceptions and for a null pointer, the result is
    // the fallback. For example, AuthFailure shows under Auth but falls back under Codex.
    const std::vector<Row> rows{
        {caught(AuthFailure(QStringLiteral("bulut"), 401, QStringLiteral("x"))), OwnMessage::Auth, QStringLiteral("bulut")},
        {caught(AuthFailure(QStringLiteral("bulut"))), OwnMessage::Codex, fallback},
        {caught(CodexThreadUnavailable(QStringLiteral("iş parçası"))), OwnMessage::Codex, QStringLiteral("iş parçası")},
        {caught(FormatError(QStringLiteral("biçim"))), OwnMessage::Auth | OwnMessage::Format, QStringLiteral("biçim")},
        {caught(StateError(QStringLiteral("durum"))), OwnMessage::Format, fallback},
        {caught(StateError(QStringLiteral("durum"))), OwnMessage::State, QStringLiteral("durum")},
        {caught(std::runtime_error("internal detail")), OwnMessage::Auth | OwnMessage::Codex, fallback},
        {std::exception_ptr{}, OwnMessage::Auth, fallback},
    };
    for (const Row &row : rows)
        QCOMPARE(failureMessage(row.error, row.shown, fallback), row.expected);

    // What falls back is logged with the area, never shown.
    test::DiagnosticCapture log;
    QCOMPARE(failureMessage(caught(std::runtime_error("disk dolu")), OwnMessage::Auth, fallback,
                            QStringLiteral("Orvane test")),
             fallback);
    QVERIFY(log.contains(QStringLiteral("Orvane test: disk dolu")));
}

void TestAsync::failureKindNamesTheType()
{
    const QString text = QStringLiteral("x");
    // failureKind returns the library exception's class name and "runtime_error" for that standard
    // type. A thrown int or a null pointer both give "unknown".
    const QList<std::pair<std::exception_ptr, QString>> cases{
            {std::make_exception_ptr(AuthFailure(text, 401)), QStringLiteral("AuthFailure")},
            {std::make_exception_ptr(CodexThreadUnavailable(text)),
             QStringLiteral("CodexThreadUnavailable")},
            {std::make_exception_ptr(SecureStoreError(text)), QStringLiteral("SecureStoreError")},
            {std::make_exception_ptr(std::runtime_error("x")), QStringLiteral("runtime_error")},
            {std::make_exception_ptr(7), QStringLiteral("unknown")},
            {std::exception_ptr(), QStringLiteral("unknown")},
    };
    for (const auto &[error, kind] : cases)
        QCOMPARE(failureKind(error), kind);
}

ORVANE_TEST_MAIN(TestAsync)
#include "tst_async.moc"
