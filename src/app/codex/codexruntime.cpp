#include "codexruntime.h"

#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/json.h>
#include <core/safefailure.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QTimerEvent>

#include <stdexcept>
#include <utility>

namespace orvane {
namespace {

const QString kDisconnected = QStringLiteral("Codex bağlantısı kesildi.");
const QString kTimedOut = QStringLiteral("Codex yanıt süresi doldu. Bağlantıyı yenileyin.");
const QString kStartFailed = QStringLiteral("Codex process başlamadı. Kurulumu kontrol edin.");

bool isApprovalRequest(const QString &method)
{
    return method == u"item/commandExecution/requestApproval" || method == u"item/fileChange/requestApproval"
           || method == u"item/permissions/requestApproval";
}

// JSON-RPC ids of our requests are integers; a reply whose id is anything else (a string, a
// real number) cannot be ours.
bool isInteger(const QJsonValue &value)
{
    return value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong;
}

// Message lines are built outside the coroutines: GCC 12 miscompiles initializer lists that
// live across a co_await.

QJsonObject initializeParams()
{
    const QJsonObject clientInfo{{QStringLiteral("name"), QStringLiteral("orvane_ai")},
                                 {QStringLiteral("title"), QStringLiteral("Orvane AI")},
                                 {QStringLiteral("version"), QStringLiteral("0.1.0")}};
    return QJsonObject{{QStringLiteral("clientInfo"), clientInfo},
                       {QStringLiteral("capabilities"), QJsonObject{{QStringLiteral("experimentalApi"), false}}}};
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
    return json::OrderedObject{{QLatin1StringView("id"), id}, {QLatin1StringView("result"), result}}.toCompact();
}

QByteArray unsupportedLine(const QJsonValue &id)
{
    const QJsonObject error{{QStringLiteral("code"), -32601},
                            {QStringLiteral("message"), QStringLiteral("Client capability not supported")}};
    return json::OrderedObject{{QLatin1StringView("id"), id}, {QLatin1StringView("error"), error}}.toCompact();
}

QJsonObject crashedEvent()
{
    return QJsonObject{{QStringLiteral("method"), QStringLiteral("runtime/crashed")},
                       {QStringLiteral("params"), QJsonObject{}}};
}

// The waits below resume from the event loop through a Promise; a guard object owns the
// connections and the timer so that nothing fires into a finished wait.

// True once the child runs; false when it could not be launched, vanished, or took too long.
QCoro::Task<bool> waitForStarted(QPointer<QProcess> process, std::chrono::milliseconds timeout)
{
    if (!process || process->state() == QProcess::NotRunning)
        co_return false;
    if (process->state() == QProcess::Running)
        co_return true;
    Promise<bool> outcome;
    QObject guard;
    QObject::connect(process, &QProcess::started, &guard, [outcome]() mutable { outcome.resolve(true); });
    QObject::connect(process, &QProcess::errorOccurred, &guard, [outcome](QProcess::ProcessError error) mutable {
        if (error == QProcess::FailedToStart)
            outcome.resolve(false);
    });
    QObject::connect(process, &QProcess::finished, &guard, [outcome]() mutable { outcome.resolve(false); });
    QObject::connect(process, &QObject::destroyed, &guard, [outcome]() mutable { outcome.resolve(false); });
    QTimer::singleShot(timeout, &guard, [outcome]() mutable { outcome.resolve(false); });
    co_return co_await outcome;
}

// True once the child has exited; false after the timeout.
QCoro::Task<bool> waitForExit(QPointer<QProcess> process, std::chrono::milliseconds timeout)
{
    if (!process || process->state() == QProcess::NotRunning)
        co_return true;
    Promise<bool> outcome;
    QObject guard;
    QObject::connect(process, &QProcess::finished, &guard, [outcome]() mutable { outcome.resolve(true); });
    QObject::connect(process, &QObject::destroyed, &guard, [outcome]() mutable { outcome.resolve(true); });
    QTimer::singleShot(timeout, &guard, [outcome]() mutable { outcome.resolve(false); });
    co_return co_await outcome;
}

// Waits until everything written to the child's input has gone into the pipe. False when the
// child went away first; true (the bytes stay queued) when the child does not read in time.
QCoro::Task<bool> waitForWritten(QPointer<QProcess> process, std::chrono::milliseconds timeout)
{
    while (process && process->state() != QProcess::NotRunning && process->bytesToWrite() > 0) {
        Promise<bool> progress;
        QObject guard;
        QObject::connect(process, &QProcess::bytesWritten, &guard, [progress]() mutable { progress.resolve(true); });
        QObject::connect(process, &QProcess::finished, &guard, [progress]() mutable { progress.resolve(true); });
        QObject::connect(process, &QObject::destroyed, &guard, [progress]() mutable { progress.resolve(true); });
        QTimer::singleShot(timeout, &guard, [progress]() mutable { progress.resolve(false); });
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

CodexRuntime::CodexRuntime(QString workingDirectory, QString agentHome, LocalMcpConfiguration toolBridge,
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

void CodexRuntime::setStopTimeouts(std::chrono::milliseconds afterClose, std::chrono::milliseconds afterTerminate)
{
    m_closeWait = afterClose;
    m_terminateWait = afterTerminate;
}

QCoro::Task<void> CodexRuntime::start()
{
    if (m_process)
        co_return;
    m_stopping = false;
    if (!QDir().mkpath(m_agentHome) || !QDir().mkpath(m_workingDirectory)) {
        diag(QStringLiteral("Orvane codex start: cannot create ") + m_agentHome + QStringLiteral(" or ")
             + m_workingDirectory);
        throw CodexFailure(kStartFailed);
    }
    const QString executable = discover();
    const QProcessEnvironment environment =
        childEnvironment(QProcessEnvironment::systemEnvironment(), m_agentHome);

    QPointer self(this);
    std::exception_ptr failure;
    try {
        auto *process = new QProcess;
        process->setProgram(executable);
        process->setArguments(commandLine(m_toolBridge));
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(m_workingDirectory);
        // The agent's diagnostics on stderr are not part of the protocol.
        process->setStandardErrorFile(QProcess::nullDevice());
        connect(process, &QProcess::readyReadStandardOutput, this, [this, process] { onReadyRead(process); });
        connect(process, &QProcess::finished, this, [this, process] { onFinished(process); });
        m_reader.clear();
        m_process = process;
        diag(QStringLiteral("Orvane codex start: executable=") + executable);
        process->start(QIODevice::ReadWrite);

        const QPointer<QProcess> launched(process);
        const bool started = co_await waitForStarted(launched, m_requestTimeout);
        if (!self)
            throw CodexFailure(kDisconnected);
        if (!started) {
            const QString reason = launched ? launched->errorString() : QStringLiteral("process vanished");
            diag(QStringLiteral("Orvane codex start failed: ") + reason);
            if (m_process == launched)
                forgetProcess();
            throw std::runtime_error(reason.toStdString());
        }

        co_await request(QStringLiteral("initialize"), initializeParams());
        if (!self)
            throw CodexFailure(kDisconnected);
        if (!writeLine(initializedLine()))
            throw CodexFailure(kDisconnected);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // co_await is not allowed inside a handler, so the clean-up runs here.
    if (self)
        co_await stop();
    throw CodexFailure(safeFailure(failure, kStartFailed));
}

QCoro::Task<void> CodexRuntime::stop()
{
    m_stopping = true;
    const QPointer<QProcess> process(m_process);
    if (!process)
        co_return;
    QPointer self(this);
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
    if (!self)
        co_return;
    if (process && m_process == process.data())
        forgetProcess();
    failAllPending();
}

QCoro::Task<QJsonObject> CodexRuntime::request(QString method, QJsonObject params)
{
    if (!m_process)
        throw CodexFailure(kDisconnected);
    const qint64 id = ++m_lastId;
    PendingRequest pending;
    pending.timerId = startTimer(m_requestTimeout);
    const Promise<QJsonObject> completion = pending.completion;
    m_requestByTimer.emplace(pending.timerId, id);
    m_pending.emplace(id, std::move(pending));

    const QByteArray line = requestLine(id, method, params);
    if (!writeLine(line)) {
        takePending(id);
        throw CodexFailure(kDisconnected);
    }
    // Whoever settles the completion (reply, time-out, exit, stop) has already removed the id.
    co_return co_await completion;
}

QCoro::Task<void> CodexRuntime::respondToServerRequest(QJsonValue id, QJsonObject result)
{
    const QPointer<QProcess> process(m_process);
    const QByteArray line = replyLine(id, result);
    if (!process || !writeLine(line))
        throw CodexFailure(kDisconnected);
    // The agent waits on this decision: see it handed over now rather than with the next write.
    if (!co_await waitForWritten(process, m_requestTimeout))
        throw CodexFailure(kDisconnected);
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
}

void CodexRuntime::onFinished(QProcess *process)
{
    if (process != m_process)
        return;
    diag(QStringLiteral("Orvane codex exited: status=")
         + (process->exitStatus() == QProcess::NormalExit ? QStringLiteral("normal") : QStringLiteral("crashed"))
         + QStringLiteral(" code=") + QString::number(process->exitCode()));
    forgetProcess();
    failAllPending();
    if (!m_stopping)
        Q_EMIT eventReceived(crashedEvent());
}

void CodexRuntime::dispatchLine(QByteArrayView line)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()));
    if (!document.isObject())
        return;
    const QJsonObject message = document.object();
    const QJsonValue id = message.value(QLatin1StringView("id"));
    const auto method = message.constFind(QLatin1StringView("method"));
    if (method != message.constEnd()) {
        if (id.isUndefined() || id.isNull()) {
            Q_EMIT eventReceived(message);
            return;
        }
        const QString name = method->toString();
        if (isApprovalRequest(name)) {
            QJsonObject params = message.value(QLatin1StringView("params")).toObject();
            params.insert(QStringLiteral("_requestId"), id);
            Q_EMIT eventReceived(
                QJsonObject{{QStringLiteral("method"), name}, {QStringLiteral("params"), params}});
            return;
        }
        writeLine(unsupportedLine(id));
        return;
    }
    if (isInteger(id))
        completeRequest(id.toInteger(), message);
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
            pending->completion.fail(
                CodexThreadUnavailable(QStringLiteral("Bu boş konuşmanın yerel Codex kaydı bulunamadı.")));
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
    m_reader.clear();
    if (process)
        retire(process, this);
}

void CodexRuntime::failAllPending()
{
    auto pending = std::exchange(m_pending, {});
    m_requestByTimer.clear();
    for (auto &[id, entry] : pending) {
        killTimer(entry.timerId);
        entry.completion.fail(CodexFailure(kDisconnected));
    }
}

} // namespace orvane
