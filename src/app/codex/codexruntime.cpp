#include "codexruntime.h"

#include "codexmessage.h"

#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/json.h>
#include <core/safefailure.h>
#include <core/signalwait.h>

#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QTimerEvent>

#include <stdexcept>
#include <utility>
#include <vector>

namespace orvane {
namespace {

const QString kTimedOut = QStringLiteral("Codex yanıt süresi doldu. Bağlantıyı yenileyin.");
const QString kStartFailed = QStringLiteral("Codex process başlamadı. Kurulumu kontrol edin.");

// Message lines are built outside the coroutines (g++ 12: see README, Conventions).

QJsonObject initializeParams()
{
    const QJsonObject clientInfo{{QStringLiteral("name"), QStringLiteral("orvane_ai")},
                                 {QStringLiteral("title"), QStringLiteral("Orvane AI")},
                                 {QStringLiteral("version"), QStringLiteral("0.1.0")}};
    return QJsonObject{{QStringLiteral("clientInfo"), clientInfo},
                       {QStringLiteral("capabilities"),
                        QJsonObject{{QStringLiteral("experimentalApi"), false}}}};
}

QByteArray initializedLine()
{
    return json::OrderedObject{{QLatin1StringView("method"), QStringLiteral("initialized")},
                               {QLatin1StringView("params"), QJsonObject{}}}
            .toCompact();
}

// Members in the order id, method, params, as the agent's own clients write them.
QByteArray requestLine(qint64 id, const QString &method, const QJsonObject &params)
{
    return json::OrderedObject{{QLatin1StringView("id"), QJsonValue(id)},
                               {QLatin1StringView("method"), method},
                               {QLatin1StringView("params"), params}}
            .toCompact();
}

QByteArray replyLine(const QJsonValue &id, const QJsonObject &result)
{
    return json::OrderedObject{{QLatin1StringView("id"), id}, {QLatin1StringView("result"), result}}
            .toCompact();
}

QByteArray unsupportedLine(const QJsonValue &id)
{
    const QJsonObject error{
            {QStringLiteral("code"), -32601},
            {QStringLiteral("message"), QStringLiteral("Client capability not supported")}};
    return json::OrderedObject{{QLatin1StringView("id"), id}, {QLatin1StringView("error"), error}}
            .toCompact();
}

QJsonObject crashedEvent(quint64 generation)
{
    return QJsonObject{{QStringLiteral("method"), QStringLiteral("runtime/crashed")},
                       {QStringLiteral("params"),
                        QJsonObject{{QStringLiteral("generation"), qint64(generation)}}}};
}

// True once the child runs; false when it could not be launched, vanished, or took too long.
QCoro::Task<bool> waitForStarted(QPointer<QProcess> process, std::chrono::milliseconds timeout)
{
    if (!process || process->state() == QProcess::NotRunning)
        co_return false;
    if (process->state() == QProcess::Running)
        co_return true;
    SignalWait<bool> started(timeout, false);
    started.on(process.data(), &QProcess::started, true)
            .onIf(
                    process.data(),
                    &QProcess::errorOccurred,
                    [](QProcess::ProcessError error) { return error == QProcess::FailedToStart; },
                    false)
            .on(process.data(), &QProcess::finished, false)
            .onDestroyed(process.data(), false);
    co_return co_await started;
}

// True once the child has exited; false after the timeout.
QCoro::Task<bool> waitForExit(QPointer<QProcess> process, std::chrono::milliseconds timeout)
{
    if (!process || process->state() == QProcess::NotRunning)
        co_return true;
    SignalWait<bool> exited(timeout, false);
    exited.on(process.data(), &QProcess::finished, true).onDestroyed(process.data(), true);
    co_return co_await exited;
}

// Waits until everything written to the child's input has gone into the pipe. False when the
// child went away first; true (the bytes stay queued) when the child does not read in time.
QCoro::Task<bool> waitForWritten(QPointer<QProcess> process, std::chrono::milliseconds timeout)
{
    while (process && process->state() != QProcess::NotRunning && process->bytesToWrite() > 0) {
        SignalWait<bool> progress(timeout, false);
        progress.on(process.data(), &QProcess::bytesWritten, true)
                .on(process.data(), &QProcess::finished, true)
                .onDestroyed(process.data(), true);
        if (!co_await progress)
            co_return true;
    }
    co_return process && process->state() != QProcess::NotRunning;
}

// Lets go of a child: our handlers are detached, a child still running is killed, and the
// object is deleted once the child has been reaped (deleting a running QProcess blocks and
// warns). Never deletes synchronously: this may run inside the process's own signal.
void retire(QProcess *process, QObject *owner)
{
    process->disconnect(owner);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->kill();
}

} // namespace

CodexRuntime::CodexRuntime(QString workingDirectory,
                           QString agentHome,
                           LocalMcpConfiguration toolBridge,
                           QObject *parent)
    : QObject(parent)
    , m_workingDirectory(std::move(workingDirectory))
    , m_agentHome(std::move(agentHome))
    , m_toolBridge(std::move(toolBridge))
{}

CodexRuntime::~CodexRuntime()
{
    m_stopping = true;
    if (m_process) {
        diag(QStringLiteral("Orvane codex runtime destroyed while the agent runs: killing it"));
        forgetProcess();
    }
    failAllPending();
}

void CodexRuntime::setStopTimeouts(std::chrono::milliseconds afterClose,
                                   std::chrono::milliseconds afterTerminate)
{
    m_closeWait = afterClose;
    m_terminateWait = afterTerminate;
}

QCoro::Task<void> CodexRuntime::start()
{
    QPointer self(this);
    for (;;) {
        if (m_startFlight) {
            const SharedTask<void> starting = m_startFlight->task;
            co_await starting;
            co_return;
        }
        if (!m_stopFlight)
            break;
        const SharedTask<void> stopping = m_stopFlight->task;
        co_await stopping;
        if (!self)
            throw CodexFailure(kCodexDisconnected);
    }
    if (m_process)
        co_return;
    const quint64 id = ++m_flights;
    const SharedTask<void> flight(runStart(id));
    // A start that failed at once (no executable) is already over and is not kept.
    if (!flight.isFinished())
        m_startFlight = Flight{id, flight};
    co_await flight;
}

QCoro::Task<void> CodexRuntime::runStart(quint64 flight)
{
    QPointer self(this);
    quint64 generation = 0;
    std::exception_ptr failure;
    try {
        if (!QDir().mkpath(m_agentHome) || !QDir().mkpath(m_workingDirectory)) {
            diag(QStringLiteral("Orvane codex start: cannot create ") + m_agentHome
                 + QStringLiteral(" or ") + m_workingDirectory);
            throw CodexFailure(kStartFailed);
        }
        const QString executable = discover();
        launch(executable, childEnvironment(QProcessEnvironment::systemEnvironment(), m_agentHome));
        generation = m_generation;

        const QPointer<QProcess> launched(m_process);
        const bool started = co_await waitForStarted(launched, m_requestTimeout);
        if (!self)
            throw CodexFailure(kCodexDisconnected);
        if (!started) {
            const QString reason = launched ? launched->errorString()
                                            : QStringLiteral("process vanished");
            diag(QStringLiteral("Orvane codex start failed: ") + reason);
            throw std::runtime_error(reason.toStdString());
        }
        // A stop came meanwhile: the start is given up (the stop waits for its clean-up).
        if (m_stopping)
            throw CodexFailure(kCodexDisconnected);

        co_await send(QStringLiteral("initialize"), initializeParams());
        if (!self || m_stopping)
            throw CodexFailure(kCodexDisconnected);
        // The child may have ended between its answer and now.
        if (!writeLine(initializedLine()))
            throw CodexFailure(kCodexDisconnected);
        m_started = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // co_await is not allowed inside a handler, so the clean-up runs here.
    if (failure && generation != 0 && self)
        co_await shutDown(generation);
    if (self && m_startFlight && m_startFlight->id == flight)
        m_startFlight.reset();
    if (!failure)
        co_return;
    // Before a child was launched (folders, discovery) the failure is passed on unchanged.
    if (generation == 0)
        std::rethrow_exception(failure);
    throw CodexFailure(safeFailure(failure, kStartFailed));
}

void CodexRuntime::launch(const QString &executable, const QProcessEnvironment &environment)
{
    auto *process = new QProcess;
    process->setProgram(executable);
    process->setArguments(commandLine(m_toolBridge));
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(m_workingDirectory);
    // The agent's diagnostics on stderr are not part of the protocol.
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        onReadyRead(process);
    });
    connect(process, &QProcess::finished, this, [this, process] { onFinished(process); });
    m_reader.clear();
    m_process = process;
    ++m_generation;
    m_started = false;
    m_stopping = false;
    diag(QStringLiteral("Orvane codex start: generation=%1 executable=%2")
                 .arg(m_generation)
                 .arg(executable));
    process->start(QIODevice::ReadWrite);
}

QCoro::Task<void> CodexRuntime::stop()
{
    QPointer self(this);
    m_stopping = true;
    for (;;) {
        if (m_stopFlight) {
            const SharedTask<void> stopping = m_stopFlight->task;
            co_await stopping;
            co_return;
        }
        if (!m_startFlight)
            break;
        // The start is given up now rather than awaited to its end (a child that hangs in its
        // handshake would hold the stop for the whole request time-out): its handshake fails
        // at once, and its own clean-up stops the child. How it went is its callers' news.
        diag(QStringLiteral("Orvane codex stop: giving up the start in progress"));
        failPending(m_generation);
        const SharedTask<void> starting = m_startFlight->task;
        try {
            co_await starting;
        } catch (...) {
        }
        if (!self)
            co_return;
        m_stopping = true;
    }
    if (!m_process)
        co_return;
    const quint64 id = ++m_flights;
    const SharedTask<void> flight(runStop(id));
    if (!flight.isFinished())
        m_stopFlight = Flight{id, flight};
    co_await flight;
}

QCoro::Task<void> CodexRuntime::runStop(quint64 flight)
{
    QPointer self(this);
    co_await shutDown(m_generation);
    if (self && m_stopFlight && m_stopFlight->id == flight)
        m_stopFlight.reset();
}

QCoro::Task<void> CodexRuntime::shutDown(quint64 generation)
{
    QPointer self(this);
    const QPointer<QProcess> process(generation == m_generation ? m_process : nullptr);
    if (!process)
        co_return;
    process->closeWriteChannel();
    bool exited = co_await waitForExit(process, m_closeWait);
    if (!exited && process) {
        diag(QStringLiteral("Orvane codex stop: no exit after closing its input, terminating"));
        process->terminate();
        exited = co_await waitForExit(process, m_terminateWait);
        if (!exited && process) {
            diag(QStringLiteral("Orvane codex stop: no exit after terminate, killing"));
            process->kill();
        }
    }
    // An exit seen meanwhile has already let the child go.
    if (self && process && process.data() == m_process && generation == m_generation)
        forgetProcess();
}

QCoro::Task<QJsonObject> CodexRuntime::request(QString method, QJsonObject params)
{
    if (m_startFlight) {
        QPointer self(this);
        const SharedTask<void> starting = m_startFlight->task;
        try {
            co_await starting;
        } catch (...) {
            // The start's callers hear why; this request finds no agent below.
        }
        if (!self)
            throw CodexFailure(kCodexDisconnected);
    }
    co_return co_await send(std::move(method), std::move(params));
}

QCoro::Task<QJsonObject> CodexRuntime::send(QString method, QJsonObject params)
{
    if (!m_process || m_stopFlight)
        throw CodexFailure(kCodexDisconnected);
    const qint64 id = ++m_lastId;
    PendingRequest pending;
    pending.timerId = startTimer(m_requestTimeout);
    pending.generation = m_generation;
    const Promise<QJsonObject> completion = pending.completion;
    m_requestByTimer.emplace(pending.timerId, id);
    m_pending.emplace(id, std::move(pending));

    const QByteArray line = requestLine(id, method, params);
    if (!writeLine(line)) {
        takePending(id);
        throw CodexFailure(kCodexDisconnected);
    }
    // Whoever settles the completion (reply, time-out, exit, stop) has already removed the id.
    co_return co_await completion;
}

QCoro::Task<void> CodexRuntime::respondToServerRequest(QJsonValue id,
                                                       QJsonObject result,
                                                       quint64 generation)
{
    const QPointer<QProcess> process(m_process);
    if (!process || generation != m_generation) {
        // Never hand an approval meant for an ended child to its successor.
        diag(QStringLiteral("Orvane codex: dropped the answer to request %1 of agent %2 (%3)")
                     .arg(QString::fromUtf8(json::compact(id)),
                          QString::number(generation),
                          process ? QStringLiteral("agent %1 runs now").arg(m_generation)
                                  : QStringLiteral("no agent runs")));
        throw CodexFailure(kCodexDisconnected);
    }
    const QByteArray line = replyLine(id, result);
    if (!writeLine(line))
        throw CodexFailure(kCodexDisconnected);
    // The agent waits on this decision: see it handed over now rather than with the next write.
    if (!co_await waitForWritten(process, m_requestTimeout))
        throw CodexFailure(kCodexDisconnected);
}

void CodexRuntime::timerEvent(QTimerEvent *event)
{
    const auto found = m_requestByTimer.find(event->timerId());
    if (found == m_requestByTimer.end()) {
        QObject::timerEvent(event);
        return;
    }
    const qint64 id = found->second;
    if (auto pending = takePending(id)) {
        diag(QStringLiteral("Orvane codex request timed out: id=") + QString::number(id));
        pending->completion.fail(CodexFailure(kTimedOut));
    }
}

void CodexRuntime::onReadyRead(QProcess *process)
{
    if (process != m_process)
        return;
    m_reader.append(process->readAllStandardOutput());
    QPointer self(this);
    while (const auto line = m_reader.takeLine()) {
        dispatchLine(*line);
        // A listener may have stopped or destroyed us; the rest of this read is not ours then.
        if (!self || m_process != process)
            return;
    }
    if (m_reader.lineTooLong()) {
        // A child that never ends its line would hold ever more memory: it has broken the
        // protocol and is treated like one that crashed.
        diag(QStringLiteral("Orvane codex protocol fault: agent %1 wrote a line longer than %2 "
                            "bytes; ending it")
                     .arg(m_generation)
                     .arg(m_reader.maxLineBytes()));
        childEnded();
    }
}

void CodexRuntime::onFinished(QProcess *process)
{
    if (process != m_process)
        return;
    diag(QStringLiteral("Orvane codex exited: generation=") + QString::number(m_generation)
         + QStringLiteral(" status=")
         + (process->exitStatus() == QProcess::NormalExit ? QStringLiteral("normal")
                                                          : QStringLiteral("crashed"))
         + QStringLiteral(" code=") + QString::number(process->exitCode()));
    childEnded();
}

void CodexRuntime::childEnded()
{
    // A child that ends during its start fails that start; a stopped one was asked to end.
    const bool crashed = m_started && !m_stopping;
    const quint64 generation = m_generation;
    forgetProcess();
    if (crashed)
        Q_EMIT eventReceived(crashedEvent(generation));
}

void CodexRuntime::dispatchLine(QByteArrayView line)
{
    const CodexMessage message = CodexMessage::parse(line);
    switch (message.kind) {
    case CodexMessage::Kind::Notification:
        Q_EMIT eventReceived(message.object);
        return;
    case CodexMessage::Kind::ServerRequest: {
        const QString method = message.object.value(QLatin1StringView("method")).toString();
        if (!CodexMessage::isApprovalRequest(method)) {
            writeLine(unsupportedLine(message.id));
            return;
        }
        QJsonObject params = message.object.value(QLatin1StringView("params")).toObject();
        params.insert(QStringLiteral("_requestId"), message.id);
        params.insert(QStringLiteral("_generation"), qint64(m_generation));
        Q_EMIT eventReceived(QJsonObject{{QStringLiteral("method"), method},
                                         {QStringLiteral("params"), params}});
        return;
    }
    case CodexMessage::Kind::Response:
        completeRequest(message.responseId, message.object);
        return;
    case CodexMessage::Kind::Malformed:
        return;
    }
}

void CodexRuntime::completeRequest(qint64 id, const QJsonObject &message)
{
    auto pending = takePending(id);
    if (!pending)
        return; // timed out earlier, or not ours
    const QJsonValue error = message.value(QLatin1StringView("error"));
    if (!error.isUndefined() && !error.isNull()) {
        QString text;
        if (error.isObject()) {
            const QJsonValue errorMessage = error.toObject().value(QLatin1StringView("message"));
            if (!errorMessage.isUndefined() && !errorMessage.isNull())
                text = json::displayText(errorMessage).toLower();
        }
        if (text.contains(u"no rollout found for thread id"))
            pending->completion.fail(CodexThreadUnavailable(
                    QStringLiteral("Bu boş konuşmanın yerel Codex kaydı bulunamadı.")));
        else
            pending->completion.fail(CodexFailure(safeFailure(error)));
        return;
    }
    pending->completion.resolve(message.value(QLatin1StringView("result")).toObject());
}

std::optional<CodexRuntime::PendingRequest> CodexRuntime::takePending(qint64 id)
{
    const auto found = m_pending.find(id);
    if (found == m_pending.end())
        return std::nullopt;
    PendingRequest pending = std::move(found->second);
    m_pending.erase(found);
    m_requestByTimer.erase(pending.timerId);
    killTimer(pending.timerId);
    return pending;
}

bool CodexRuntime::writeLine(QByteArray line)
{
    if (!m_process)
        return false;
    line.append('\n');
    return m_process->write(line) == line.size();
}

void CodexRuntime::forgetProcess()
{
    QProcess *process = std::exchange(m_process, nullptr);
    m_started = false;
    m_reader.clear();
    if (process)
        retire(process, this);
    failPending(m_generation);
}

void CodexRuntime::failPending(quint64 generation)
{
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->second.generation != generation) {
            ++it;
            continue;
        }
        PendingRequest pending = std::move(it->second);
        it = m_pending.erase(it);
        m_requestByTimer.erase(pending.timerId);
        killTimer(pending.timerId);
        // Waiters resume from the event loop, so nothing runs inside this loop.
        pending.completion.fail(CodexFailure(kCodexDisconnected));
    }
}

void CodexRuntime::failAllPending()
{
    auto pending = std::exchange(m_pending, {});
    m_requestByTimer.clear();
    for (auto &[id, entry] : pending) {
        killTimer(entry.timerId);
        entry.completion.fail(CodexFailure(kCodexDisconnected));
    }
}

} // namespace orvane
