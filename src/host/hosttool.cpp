#include "hosttool.h"

#include <core/signalwait.h>

#include <QProcess>

#include <memory>

namespace orvane {
namespace {

// A tool still running when its caller goes away (the program shuts down) is ended.
struct ProcessDeleter
{
    void operator()(QProcess *process) const
    {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(2000);
        }
        delete process;
    }
};

QCoro::Task<std::optional<QByteArray>> run(QString program, QStringList arguments, bool keepOutput)
{
    const std::unique_ptr<QProcess, ProcessDeleter> process(new QProcess);
    process->setStandardInputFile(QProcess::nullDevice());
    if (!keepOutput)
        process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());

    // The checks have no time limit of their own: verifying a large image can take minutes.
    SignalWait<bool> ended(std::nullopt, false);
    ended.on(process.get(), &QProcess::finished, true);
    ended.onIf(
            process.get(),
            &QProcess::errorOccurred,
            [](QProcess::ProcessError error) { return error == QProcess::FailedToStart; },
            false);
    process->start(program, arguments);
    if (!co_await ended)
        co_return std::nullopt;
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
        co_return std::nullopt;
    co_return keepOutput ? process->readAllStandardOutput() : QByteArray();
}

} // namespace

QCoro::Task<bool> runTool(QString program, QStringList arguments)
{
    co_return (co_await run(std::move(program), std::move(arguments), false)).has_value();
}

QCoro::Task<std::optional<QByteArray>> runToolForOutput(QString program, QStringList arguments)
{
    return run(std::move(program), std::move(arguments), true);
}

} // namespace orvane
