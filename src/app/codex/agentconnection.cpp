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
    m_restartDeferred = false;
    if (m_crashCount > kAutomaticRestarts) {
        diag(QStringLiteral("Orvane codex crashed %1 times: no automatic restart")
                     .arg(m_crashCount));
        Q_EMIT changed();
        return QStringLiteral("Codex process sürekli kapanıyor. Kurulumu kontrol edip Yeniden "
                              "bağlan düğmesini kullanın.");
    }
    if (!m_shutDown) {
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
    if (m_shutDown)
        return;
    // An action in progress gets one more pause; after it the reconnect runs (and does
    // nothing if an action still runs then).
    if (!m_restartDeferred && m_hooks.actionRunning()) {
        m_restartDeferred = true;
        m_restartTimer.start(m_timings.busyRetry);
        Q_EMIT changed();
        return;
    }
    m_restartDeferred = false;
    Q_EMIT changed();
    runDetached(m_hooks.reconnect(), this, QStringLiteral("Orvane codex restart after a crash"));
}

void AgentConnection::startHealthChecks()
{
    if (!m_shutDown)
        m_healthTimer.start();
}

void AgentConnection::healthTick()
{
    if (!m_ready || m_healthCheckRunning || m_shutDown || !m_hooks.idle())
        return;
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
    m_healthTimer.stop();
    m_restartTimer.stop();
    // A restart in progress ends first (a start waits at most the runtime's request time-out
    // for the agent's handshake); nothing of it continues once it sees the shutdown.
    const SharedTask<void> step = queue(Step::stop);
    co_await step;
}

} // namespace orvane
