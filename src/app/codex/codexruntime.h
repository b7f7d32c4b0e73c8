#pragma once

#include "localmcpconfiguration.h"
#include "utf8linereader.h"

#include <core/async.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <unordered_map>

class QProcess;

namespace orvane {

// What every call of the agent layer reports once the agent is gone (or was never there).
inline const QString kCodexDisconnected = QStringLiteral("Codex bağlantısı kesildi.");

// The bridge to the Codex agent: finds the agent executable, runs it as a child process in its
// "app-server" mode and speaks JSON-RPC with it, one JSON object per line in each direction.
// It is the only owner of the child. Each child launched gets the next generation number, and
// whatever belongs to a child (its requests, its questions to the user) ends with it.
// Everything the agent reports arrives on eventReceived: notifications unchanged, the three
// approval requests with the agent's id in `_requestId` and the child's generation in
// `_generation`, and {"method": "runtime/crashed", "params": {"generation": n}} once when a
// child that had finished starting ends without being asked to.
class CodexRuntime final : public QObject
{
    Q_OBJECT

public:
    CodexRuntime(QString workingDirectory,
                 QString agentHome,
                 LocalMcpConfiguration toolBridge,
                 QObject *parent = nullptr);
    ~CodexRuntime() override;

    // Launches the agent and completes once it is initialised. Callers that come while a start
    // is in progress share it (and its failure); a stop in progress is waited for first; while a
    // started child runs nothing happens. A child that ends during its start, or a stop that
    // comes meanwhile, makes the start fail; no crash event is published. Throws CodexFailure.
    QCoro::Task<void> start();
    // Asks the child to end (closed input), terminates and finally kills it. A start in
    // progress is given up at once (it fails with kCodexDisconnected; a child that hangs in its
    // handshake does not hold the stop for the request time-out) and its child is stopped the
    // same way. Requests still waiting for that child fail with kCodexDisconnected. No crash
    // event follows a stop.
    QCoro::Task<void> stop();
    // Sends a request and returns the response's `result` (empty when it has none); a start in
    // progress is waited for first. Throws CodexFailure, or CodexThreadUnavailable when the agent
    // has no record of the thread.
    QCoro::Task<QJsonObject> request(QString method, QJsonObject params = {});
    // Answers a request of the agent (an approval) with its `_requestId` and `_generation` as
    // received. Completes when the line has been handed to the child. An answer meant for a
    // child that has ended is dropped (never given to its successor) and fails with
    // kCodexDisconnected.
    QCoro::Task<void> respondToServerRequest(QJsonValue id, QJsonObject result, quint64 generation);

    // A child runs (it may still be starting or stopping).
    bool isRunning() const { return m_process != nullptr; }
    // The generation of the current (or last) child: 0 before the first start, one more for each
    // child launched.
    quint64 generation() const { return m_generation; }
    const QString &workingDirectory() const { return m_workingDirectory; }
    const QString &agentHome() const { return m_agentHome; }
    const LocalMcpConfiguration &toolBridge() const { return m_toolBridge; }

    // Tests shorten the waits; the defaults are 45 s per request, and 4 s after closing the
    // child's input plus 2 s after terminating it before it is killed.
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }
    void setStopTimeouts(std::chrono::milliseconds afterClose,
                         std::chrono::milliseconds afterTerminate);

    // The agent executable: ORVANE_CODEX_BINARY when it names a file, else the first candidate
    // that is a file. The folders below the search roots are walked only when no fixed place
    // has the agent. Throws CodexFailure when there is none.
    static QString discover();
    static QString discover(const QProcessEnvironment &environment);
    // The places searched after ORVANE_CODEX_BINARY, in order (all of them, the walk included).
    static QStringList discoveryCandidates(const QProcessEnvironment &environment);
    // Bounds of the walk below each search root (the agent's npm folder, editor extensions):
    // directory levels below a matching child, and entries looked at per root.
    static constexpr int kDiscoveryDepth = 8;
    static constexpr int kDiscoveryEntries = 10000;
    // This process's environment without CODEX_* and OPENAI_* variables, plus CODEX_HOME.
    static QProcessEnvironment childEnvironment(const QProcessEnvironment &parent,
                                                const QString &agentHome);
    // The arguments after the executable: app-server on stdio and the "-c" overrides.
    static QStringList commandLine(const LocalMcpConfiguration &toolBridge);
    // A double-quoted string that reads the same as JSON and as a TOML basic string.
    static QString tomlString(const QString &text);

Q_SIGNALS:
    void eventReceived(const QJsonObject &event);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct PendingRequest
    {
        Promise<QJsonObject> completion;
        int timerId = 0;
        quint64 generation = 0; // of the child the request was written to
    };

    // A start or stop in progress, shared by every caller that comes meanwhile.
    struct Flight
    {
        quint64 id = 0;
        SharedTask<void> task;
    };

    // Calls `take` with each candidate in order until it returns true; true when one was taken.
    static bool forEachCandidate(const QProcessEnvironment &environment,
                                 const std::function<bool(const QString &)> &take);

    QCoro::Task<void> runStart(quint64 flight);
    QCoro::Task<void> runStop(quint64 flight);
    // Ends the child of `generation` if it is still the current one: closed input, terminate,
    // kill.
    QCoro::Task<void> shutDown(quint64 generation);
    QCoro::Task<QJsonObject> send(QString method, QJsonObject params);
    void launch(const QString &executable, const QProcessEnvironment &environment);
    void onReadyRead(QProcess *process);
    void onFinished(QProcess *process);
    void dispatchLine(QByteArrayView line);
    void completeRequest(qint64 id, const QJsonObject &message);
    bool writeLine(QByteArray line);
    // The current child has ended (or is given up): it is let go, its requests fail, and a
    // crash is published when it had started and nobody asked it to stop.
    void childEnded();
    void forgetProcess();
    void failPending(quint64 generation);
    void failAllPending();
    std::optional<PendingRequest> takePending(qint64 id);

    QString m_workingDirectory;
    QString m_agentHome;
    LocalMcpConfiguration m_toolBridge;
    QProcess *m_process = nullptr;
    quint64 m_generation = 0;
    bool m_started = false;  // the current child finished its handshake
    bool m_stopping = false; // set by stop, cleared by a launch: an exit then is no crash
    std::optional<Flight> m_startFlight;
    std::optional<Flight> m_stopFlight;
    quint64 m_flights = 0;
    Utf8LineReader m_reader;
    std::unordered_map<qint64, PendingRequest> m_pending;
    std::unordered_map<int, qint64> m_requestByTimer;
    qint64 m_lastId = 0;
    std::chrono::milliseconds m_requestTimeout{45000};
    std::chrono::milliseconds m_closeWait{4000};
    std::chrono::milliseconds m_terminateWait{2000};
};

} // namespace orvane
