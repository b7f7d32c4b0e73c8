/*
 * Tests SerialQueue: enqueued coroutine steps run one at a time in the order they were queued, a
 * failing step's error reaches only the caller awaiting that step, and steps still queued when the
 * queue is destroyed go on to run. The helpers build steps that log a start entry and an end entry
 * around a pause, so any overlap between steps would show up as interleaved log entries. awaitStep
 * and awaitValue wrap a SharedTask in a QCoro::Task so that test::await can drive it.
 */
#include <core/failure.h>
#include <core/serialqueue.h>

#include <testsupport.h>

#include <QCoro/QCoroTimer>
#include <QPointer>

#include <memory>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// A step that records its start and end around a pause, so overlapping steps show up.
QCoro::Task<void> recordedStep(QStringList *log, QString name, std::chrono::milliseconds pause, bool fail)
{
    // The start and end entries bracket the pause. With "a" pausing 20ms and "b" 1ms, any overlap
    // would put b's entries between a's.
    log->append(name + QStringLiteral(" başladı"));
    co_await QCoro::sleepFor(pause);
    log->append(name + QStringLiteral(" bitti"));
    // The throw comes after the end entry, so the log shows the failed step did run to completion.
    if (fail)
        throw StateError(name + QStringLiteral(" başarısız"));
}

// Returns a factory rather than a task, so the coroutine only starts when the returned function is
// called.
std::function<QCoro::Task<void>()> step(QStringList *log, const QString &name,
                                        std::chrono::milliseconds pause, bool fail = false)
{
    // Everything is captured by value because `name` is a reference to the caller's argument,
    // which may be a temporary gone by the time the step runs.
    return [log, name, pause, fail] { return recordedStep(log, name, pause, fail); };
}

// A value-returning step for enqueue<int>. It logs its value after a 1ms pause, so its place in
// the log shows when it ran.
QCoro::Task<int> valueAfter(QStringList *log, int value)
{
    co_await QCoro::sleepFor(1ms);
    log->append(QString::number(value));
    co_return value;
}

// Adapts a SharedTask to a QCoro::Task, which is what test::await takes.
QCoro::Task<void> awaitStep(SharedTask<void> task)
{
    co_await task;
}

QCoro::Task<int> awaitValue(SharedTask<int> task)
{
    co_return co_await task;
}

} // namespace

class TestSerialQueue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void stepsRunOneAtATimeInOrder();
    void aFailedStepDoesNotBlockTheNext();
    void queuedStepsRunAfterTheQueueIsGone();
};

// Awaiting only `c` is enough to test the order. Because the queue runs steps in order, `a` and
// `b` must already be finished, as the next two checks confirm.
void TestSerialQueue::stepsRunOneAtATimeInOrder()
{
    QStringList log;
    SerialQueue queue;
    // The first step is the slowest: a later, quicker step still waits for it.
    const SharedTask<void> a = queue.enqueue(step(&log, QStringLiteral("a"), 20ms));
    const SharedTask<void> b = queue.enqueue(step(&log, QStringLiteral("b"), 1ms));
    const SharedTask<int> c = queue.enqueue<int>([&log] { return valueAfter(&log, 3); });
    QCOMPARE(test::await(awaitValue(c)), 3);
    QVERIFY(a.isFinished());
    QVERIFY(b.isFinished());
    QCOMPARE(log, (QStringList{QStringLiteral("a başladı"), QStringLiteral("a bitti"),
                               QStringLiteral("b başladı"), QStringLiteral("b bitti"),
                               QStringLiteral("3")}));
    // settled() waits for the queue to go idle, so step `d` below is enqueued on an empty queue.
    test::await(queue.settled());
    // An idle queue starts the next step at once, from the event loop.
    const SharedTask<void> d = queue.enqueue(step(&log, QStringLiteral("d"), 1ms));
    test::await(awaitStep(d));
    QCOMPARE(log.last(), QStringLiteral("d bitti"));
}

void TestSerialQueue::aFailedStepDoesNotBlockTheNext()
{
    QStringList log;
    SerialQueue queue;
    // `a` fails after 5ms, while `b` is already waiting behind it.
    const SharedTask<void> a = queue.enqueue(step(&log, QStringLiteral("a"), 5ms, true));
    const SharedTask<void> b = queue.enqueue(step(&log, QStringLiteral("b"), 1ms));
    // The failure goes to the failed step's caller only.
    QCOMPARE(test::failureOf([&] { test::await(awaitStep(a)); }), QStringLiteral("a başarısız"));
    // `b` still runs and completes after the failure; the log below shows it started only after
    // a's end entry.
    test::await(awaitStep(b));
    test::await(queue.settled());
    QCOMPARE(log, (QStringList{QStringLiteral("a başladı"), QStringLiteral("a bitti"),
                               QStringLiteral("b başladı"), QStringLiteral("b bitti")}));
}

void TestSerialQueue::queuedStepsRunAfterTheQueueIsGone()
{
    QStringList log;
    auto owner = std::make_unique<QObject>();
    auto queue = std::make_unique<SerialQueue>();
    // The guard becomes null once `owner` is destroyed.
    QPointer<QObject> guard(owner.get());
    // `a` pauses 10ms and holds the queue, so `b` and `c` are still pending when the queue and the
    // owner are destroyed below.
    const SharedTask<void> a = queue->enqueue(step(&log, QStringLiteral("a"), 10ms));
    // A step guarded by its owner sees the owner gone when its turn comes.
    const SharedTask<void> b = queue->enqueue([guard, &log]() -> QCoro::Task<void> {
        // The guard is read only when the queue calls this lambda, not at enqueue time. By then
        // `owner` has been reset.
        if (!guard)
            throw StateError(QStringLiteral("sahibi yok"));
        // The lambda itself is not a coroutine: it returns the task, so the throw above leaves the
        // factory call directly.
        return recordedStep(&log, QStringLiteral("b"), 1ms, false);
    });
    const SharedTask<void> c = queue->enqueue(step(&log, QStringLiteral("c"), 1ms));
    // The queue is destroyed first and the owner second, both while `a` is still pausing. So `b`
    // finds its guard null when its turn comes.
    queue.reset();
    owner.reset();
    test::await(awaitStep(c));
    // b's error reaches b's awaiter, and b never logs anything, as the expected log confirms.
    QCOMPARE(test::failureOf([&] { test::await(awaitStep(b)); }), QStringLiteral("sahibi yok"));
    QVERIFY(a.isFinished());
    QCOMPARE(log, (QStringList{QStringLiteral("a başladı"), QStringLiteral("a bitti"),
                               QStringLiteral("c başladı"), QStringLiteral("c bitti")}));
}

ORVANE_TEST_MAIN(TestSerialQueue)
#include "tst_serialqueue.moc"
