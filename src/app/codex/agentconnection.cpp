#include "agentconnection.h"

#include "codexruntime.h"
#include "orvanetoolcheck.h"

#include <core/diagnostics.h>
#include <core/failure.h>

#include <QPointer>

namespace orvane {

AgentConnection::AgentConnection(CodexRuntime *runtime, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_runtime(runtime)
    , m_hooks(std::move(hooks))
{
    Q_ASSERT(runtime && m_hooks.idle && m_hooks.actionRunning && m_hooks.healthProbe
             && m_hooks.reconnect);
    m_healthTimer.setInterval(m_timings.healthInterval);
    m_restartTimer.setSingleShot(true);
    connect(&m_healthTimer, &QTimer::timeout, this, &AgentConnection::healthTick);
    connect(&m_restartTimer, &QTimer::timeout, this, &AgentConnection::restartDue);
}

void AgentConnection::setTimings(Timings timings)
{
    m_timings = timings;
    m_healthTimer.setInterval(m_timings.healthInterval);
}

void AgentConnection::setReady(bool ready)
{
    if (m_ready == ready)
        return;
    m_ready = ready;
    Q_EMIT changed();
}

void AgentConnection::markNotReady()
{
    setReady(false);
}

QCoro::Task<void> AgentConnection::restart()
{
    if (m_shutDown)
        throw CodexFailure(kCodexDisconnected);
    const SharedTask<void> step = queue(Step::restart);
    co_await step;
}

SharedTask<void> AgentConnection::queue(Step step)
{
    QPointer self(this);
    return m_chain.enqueue([self, step]() -> QCoro::Task<void> {
        if (!self)
            throw CodexFailure(kCodexDisconnected);
        return self->runStep(step);
    });
}

QCoro::Task<void> AgentConnection::runStep(Step step)
{
    if (step == Step::stop) {
        setReady(false);
        co_await m_runtime->stop();
        co_return;
    }
    if (m_shutDown)
        throw CodexFailure(kCodexDisconnected);
    // Whoever restarts the agent now also does what a crash restart still owed would do.
    m_restartOwed = false;
    co_await doRestart();
}

QCoro::Task<void> AgentConnection::doRestart()
{
    QPointer self(this);
    setReady(false);
    co_await m_runtime->stop();
    if (!self || m_shutDown)
        throw CodexFailure(kCodexDisconnected);
    co_await m_runtime->start();
    if (!self || m_shutDown)
        throw CodexFailure(kCodexDisconnected);
    co_await OrvaneToolCheck::ensure(m_runtime);
    if (!self || m_shutDown)
        throw CodexFailure(kCodexDisconnected);
    setReady(true);
}

QString AgentConnection::noteCrash()
{
    setReady(false);
    ++m_crashCount;
    m_restartTimer.stop();
    m_restartOwed = false;
    if (m_crashCount > kAutomaticRestarts) {
        diag(QStringLiteral("Orvane codex crashed %1 times: no automatic restart")
                     .arg(m_crashCount));
        Q_EMIT changed();
        return QStringLiteral("Codex process sürekli kapanıyor. Kurulumu kontrol edip Yeniden "
                              "bağlan düğmesini kullanın.");
    }
    if (!m_shutDown) {
        m_restartOwed = true;
        m_restartTimer.start(m_timings.crashStep * m_crashCount);
        diag(QStringLiteral("Orvane codex crashed (%1): restarting in %2 ms")
                     .arg(m_crashCount)
                     .arg(m_restartTimer.interval()));
    }
    Q_EMIT changed();
    return QStringLiteral("Codex process beklenmedik şekilde kapandı. Yeniden bağlanılıyor…");
}

void AgentConnection::restartDue()
{
    Q_EMIT changed();
    runOwedRestart();
}

void AgentConnection::actionEnded()
{
    // Not before the crash's pause is over.
    if (m_restartOwed && !m_restartTimer.isActive())
        runOwedRestart();
}

void AgentConnection::runOwedRestart()
{
    if (!m_restartOwed || m_shutDown)
        return;
    if (m_hooks.actionRunning()) {
        diag(QStringLiteral("Orvane codex restart after a crash waits for the running action"));
        return;
    }
    // The reconnect is an action of its own; should it be refused (no action may start now),
    // the restart stays owed and the next health check tries again.
    runDetached(m_hooks.reconnect(), this, QStringLiteral("Orvane codex restart after a crash"));
}

void AgentConnection::startHealthChecks()
{
    if (!m_shutDown)
        m_healthTimer.start();
}

void AgentConnection::healthTick()
{
    if (m_healthCheckRunning || m_shutDown || !m_hooks.idle())
        return;
    if (!m_ready) {
        // Down after a crash whose restart could not run: try it now.
        if (m_restartOwed && !m_restartTimer.isActive())
            runOwedRestart();
        return;
    }
    runDetached(runHealthCheck(), this, QStringLiteral("Orvane codex health check"));
}

QCoro::Task<void> AgentConnection::runHealthCheck()
{
    QPointer self(this);
    m_healthCheckRunning = true;
    bool failed = false;
    try {
        co_await m_hooks.healthProbe();
    } catch (...) {
        failed = true;
        diag(QStringLiteral("Orvane codex health check failed: ")
             + failureDetail(std::current_exception()));
    }
    if (failed && self && !m_shutDown)
        co_await m_hooks.reconnect();
    if (self)
        m_healthCheckRunning = false;
}

QCoro::Task<void> AgentConnection::shutdown()
{
    m_shutDown = true;
    m_restartOwed = false;
    m_healthTimer.stop();
    m_restartTimer.stop();
    const SharedTask<void> step = queue(Step::stop);
    // A restart in progress is not waited for: the runtime gives up a start under way at once
    // (an agent that hangs in its handshake would hold the shutdown for the request time-out),
    // and nothing of the restart continues once it sees the shutdown.
    co_await m_runtime->stop();
    co_await step;
}

} // namespace orvane
