// Cost per inbound line of CodexRuntime: the fake agent writes N "item/agentMessage/delta"
// lines in one burst, the runtime splits, checks, parses and publishes each of them.
//
//   bench_codexruntime [--lines 100000] [--rounds 5]
//
// Prints wall time and this process's CPU time per line and lines per second. Under
// `valgrind --tool=callgrind --instr-atstart=no` only the measured bursts are instrumented
// (see callgrind.sh), which gives instructions per line.

#include <codex/codexruntime.h>
#include <core/async.h>
#include <core/failure.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

using namespace orvane;

namespace {

// CPU time of the whole process across all threads, in seconds; only differences between two
// readings are used.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs the event loop until the task finished (a benchmark has no test helpers).
template<typename T>
std::optional<T> run(QCoro::Task<T> task)
{
    std::optional<T> result;
    bool done = false;
    QEventLoop loop;
    // Wraps the task in a void coroutine that stores its value, marks it finished and quits the
    // loop. A Failure is printed and leaves the result empty.
    auto drive = [](QCoro::Task<T> inner, std::optional<T> *out, bool *finished, QEventLoop *l) -> QCoro::Task<void> {
        try {
            out->emplace(co_await std::move(inner));
        } catch (const Failure &failure) {
            std::fprintf(stderr, "failed: %s\n", failure.what());
        }
        *finished = true;
        l->quit();
    };
    // The driver must stay alive until run() returns, since it owns the running coroutine.
    auto driver = drive(std::move(task), &result, &done, &loop);
    // If the task already finished synchronously, its quit() happened before the loop ran, so
    // exec() would never return; this check skips it.
    if (!done)
        loop.exec();
    return result;
}

QCoro::Task<bool> startAndConfirm(CodexRuntime *runtime)
{
    co_await runtime->start();
    co_return runtime->isRunning();
}

QCoro::Task<bool> stopRuntime(CodexRuntime *runtime)
{
    co_await runtime->stop();
    co_return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int lines = 100000;
    int rounds = 5;
    const QStringList args = app.arguments();
    // Flags are read as flag/value pairs; a trailing flag without a value is ignored, and a
    // non-numeric value becomes 0.
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == u"--lines")
            lines = args.at(i + 1).toInt();
        else if (args.at(i) == u"--rounds")
            rounds = args.at(i + 1).toInt();
    }

    // Set before the runtime is made and started.
    qputenv("ORVANE_CODEX_BINARY", ORVANE_FAKE_AGENT_PATH);
    QTemporaryDir dir;
    CodexRuntime runtime(dir.filePath(QStringLiteral("session")), dir.filePath(QStringLiteral("codex")),
                         LocalMcpConfiguration{QStringLiteral("/unused"), {}});
    runtime.setRequestTimeout(std::chrono::minutes(10));
    qint64 received = 0;
    // Counts each non-empty event; each round compares this count with the number of lines
    // requested.
    QObject::connect(&runtime, &CodexRuntime::eventReceived, &runtime, [&received](const QJsonObject &event) {
        if (!event.isEmpty())
            ++received;
    });
    if (!run(startAndConfirm(&runtime)).value_or(false)) {
        std::fprintf(stderr, "the fake agent did not start\n");
        return 1;
    }
    const auto flood = [&runtime](int count) {
        return runtime.request(QStringLiteral("fake/flood"), QJsonObject{{QStringLiteral("count"), count}});
    };
    // Warm-up burst whose reply is discarded; the counter is reset at the start of each round.
    run(flood(2000)); // warm-up: allocations, first reads

    std::vector<double> wallNs;
    std::vector<double> cpuNs;
    for (int round = 0; round < rounds; ++round) {
        received = 0;
        QElapsedTimer wall;
        const double cpuStart = processCpuSeconds();
        wall.start();
        // These expand to nothing when the callgrind header is absent, so the measurement still
        // runs.
        CALLGRIND_START_INSTRUMENTATION;
        const auto reply = run(flood(lines));
        CALLGRIND_STOP_INSTRUMENTATION;
        const qint64 elapsed = wall.nsecsElapsed();
        const double cpu = processCpuSeconds() - cpuStart;
        // A round fails if the request produced no reply or fewer or more events than lines
        // arrived.
        if (!reply || received != lines) {
            std::fprintf(stderr, "round %d: %lld of %d lines arrived\n", round, static_cast<long long>(received), lines);
            return 1;
        }
        // Per-line cost: for example, 50 ms of wall time for 100000 lines gives 500 ns per line.
        wallNs.push_back(double(elapsed) / lines);
        cpuNs.push_back(cpu * 1e9 / lines);
    }
    run(stopRuntime(&runtime));

    std::sort(wallNs.begin(), wallNs.end());
    std::sort(cpuNs.begin(), cpuNs.end());
    // The median is the element at size/2 of the sorted rounds; with 5 rounds that is index 2, and
    // with an even count it is the upper middle value.
    const double wallMedian = wallNs[wallNs.size() / 2];
    const double cpuMedian = cpuNs[cpuNs.size() / 2];
    std::printf("lines per round     %d (%d rounds)\n", lines, rounds);
    std::printf("wall per line       median %.0f ns, best %.0f ns\n", wallMedian, wallNs.front());
    // From the median per-line time: 500 ns per line gives 2,000,000 lines per second.
    std::printf("lines per second    median %.0f\n", 1e9 / wallMedian);
    std::printf("runtime CPU / line  median %.0f ns, best %.0f ns\n", cpuMedian, cpuNs.front());
    return 0;
}
