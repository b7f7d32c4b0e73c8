#pragma once

#include <core/async.h>
#include <core/serialqueue.h>

#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

namespace orvane {

class CodexRuntime;

// The life of the agent child behind the session: (re)starting it with the check of the tool
// bridge's tools, the periodic health check, the restart after a crash with a growing pause
// (2, 4, 6 seconds; none after the fourth crash), and the stop at shutdown. A crash restart
// that falls due while a user action runs is owed until it runs: once the action ends, or at
// the next health check while the agent is down. Restarts and the stop form one serial chain:
// each waits for the one before, so there is never more than one child, and a request never
// reaches a child that is still starting. Emits `changed` after every change of what it
// reports.
class AgentConnection final : public QObject
{
    Q_OBJECT

public:
    // What the health check and the crash restart need from the session around them.
    struct Hooks
    {
        // A health check may run now: no action, no turn and no sign-in in progress.
        std::function<bool()> idle;
        // An action is running (a crash restart waits until it ends).
        std::function<bool()> actionRunning;
        // The health check itself; a failure means the agent must be reconnected.
        std::function<QCoro::Task<void>()> healthProbe;
        // The user-level reconnect (an action: it does nothing while another action runs).
        std::function<QCoro::Task<void>()> reconnect;
    };

    struct Timings
    {
        std::chrono::milliseconds healthInterval{std::chrono::seconds(30)};
        // The n-th crash waits n times this before the restart.
        std::chrono::milliseconds crashStep{std::chrono::seconds(2)};
    };

    // Crashes after which the agent is restarted on its own.
    static constexpr qint64 kAutomaticRestarts = 3;

    AgentConnection(CodexRuntime *runtime, Hooks hooks, QObject *parent = nullptr);

    // The agent was started and sees the tool bridge's tools.
    bool runtimeReady() const { return m_ready; }
    // Crashes since this object was made; never reset.
    qint64 crashCount() const { return m_crashCount; }
    bool healthCheckRunning() const { return m_healthCheckRunning; }
    bool healthChecksScheduled() const { return m_healthTimer.isActive(); }
    // The pause before the pending crash restart, or -1 when none is pending.
    int restartDelayMs() const
    {
        return m_restartTimer.isActive() ? m_restartTimer.interval() : -1;
    }
    // A crash restart is due (or its pause still runs) and no restart has begun since.
    bool restartOwed() const { return m_restartOwed; }

    // Stops the agent and starts it again, then checks its tools. Waits for the restart or stop
    // in progress first. Throws CodexFailure; the runtime is not ready then.
    QCoro::Task<void> restart();
    // The agent is gone or going: not ready until the next restart.
    void markNotReady();
    // Counts a crash of the agent and, for the first three, schedules the restart. Returns the
    // message the user sees.
    QString noteCrash();
    void startHealthChecks();
    // A user action has ended: a crash restart that fell due meanwhile runs now.
    void actionEnded();
    // Cancels the timers, gives up a restart in progress and stops the agent. Nothing starts
    // afterwards.
    QCoro::Task<void> shutdown();

    void setTimings(Timings timings);

Q_SIGNALS:
    void changed();

private:
    enum class Step { restart, stop };

    SharedTask<void> queue(Step step);
    QCoro::Task<void> runStep(Step step);
    QCoro::Task<void> doRestart();
    QCoro::Task<void> runHealthCheck();
    void healthTick();
    void restartDue();
    // Runs the owed crash restart unless an action runs (then its end runs it).
    void runOwedRestart();
    void setReady(bool ready);

    CodexRuntime *m_runtime;
    Hooks m_hooks;
    Timings m_timings;
    SerialQueue m_chain;
    bool m_ready = false;
    bool m_shutDown = false;
    bool m_healthCheckRunning = false;
    qint64 m_crashCount = 0;
    bool m_restartOwed = false;
    QTimer m_healthTimer;
    QTimer m_restartTimer;
};

} // namespace orvane
