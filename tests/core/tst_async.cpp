#include <core/async.h>
#include <core/failure.h>

#include <testsupport.h>

#include <QCoro/QCoroTimer>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

QCoro::Task<int> awaitPromise(Promise<int> promise, int *resumed)
{
    const int value = co_await promise;
    ++*resumed;
    co_return value;
}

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
    QCOMPARE(runs, 1);
    QVERIFY(shared.isFinished());
    SharedTask<void> done;
    QVERIFY(done.isFinished());
}

void TestAsync::runDetachedLogsFailuresWhileContextLives()
{
    test::DiagnosticCapture log;
    QObject context;
    runDetached(failLater(), &context, QStringLiteral("Orvane test"));
    QVERIFY(test::waitUntil([&] { return log.contains(QStringLiteral("Orvane test: geç kalan hata")); }));

    auto *gone = new QObject;
    runDetached(failLater(), gone, QStringLiteral("Orvane gone"));
    delete gone;
    test::spin(30ms);
    QVERIFY(!log.contains(QStringLiteral("Orvane gone")));
}

ORVANE_TEST_MAIN(TestAsync)
#include "tst_async.moc"
