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
#include <unordered_map>

class QProcess;

namespace orvane {

// The bridge to the Codex agent: finds the agent executable, runs it as a child process in its
// "app-server" mode and speaks JSON-RPC with it, one JSON object per line in each direction.
// It is the only owner of the child. Everything the agent reports arrives on eventReceived:
// notifications unchanged, the three approval requests with the agent's id in `_requestId`,
// and {"method": "runtime/crashed"} once when the child ends without being asked to.
class CodexRuntime final : public QObject
{
    Q_OBJECT

public:
    CodexRuntime(QString workingDirectory, QString agentHome, LocalMcpConfiguration toolBridge,
                 QObject *parent = nullptr);
    ~CodexRuntime() override;

    // Launches the agent and completes once it is initialised; nothing happens while a child
    // runs. Throws CodexFailure.
    QCoro::Task<void> start();
    // Asks the child to end (closed input), then terminates and finally kills it. Requests still
    // waiting fail with "Codex bağlantısı kesildi.". No crash event follows a stop.
    QCoro::Task<void> stop();
    // Sends a request and returns the response's `result` (empty when it has none). Throws
    // CodexFailure, or CodexThreadUnavailable when the agent has no record of the thread.
    QCoro::Task<QJsonObject> request(QString method, QJsonObject params = {});
    // Answers a request of the agent (an approval) with its id as received. Completes when the
    // line has been handed to the child.
    QCoro::Task<void> respondToServerRequest(QJsonValue id, QJsonObject result);

    bool isRunning() const { return m_process != nullptr; }
    const QString &workingDirectory() const { return m_workingDirectory; }
    const QString &agentHome() const { return m_agentHome; }
    const LocalMcpConfiguration &toolBridge() const { return m_toolBridge; }

    // Tests shorten the waits; the defaults are 45 s per request, and 4 s after closing the
    // child's input plus 2 s after terminating it before it is killed.
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }
    void setStopTimeouts(std::chrono::milliseconds afterClose, std::chrono::milliseconds afterTerminate);

    // The agent executable: ORVANE_CODEX_BINARY when it names a file, else the first existing
    // candidate. Throws CodexFailure when there is none.
    static QString discover();
    static QString discover(const QProcessEnvironment &environment);
    // The places searched after ORVANE_CODEX_BINARY, in order.
    static QStringList discoveryCandidates(const QProcessEnvironment &environment);
    // This process's environment without CODEX_* and OPENAI_* variables, plus CODEX_HOME.
    static QProcessEnvironment childEnvironment(const QProcessEnvironment &parent, const QString &agentHome);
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
    };

    void onReadyRead(QProcess *process);
    void onFinished(QProcess *process);
    void dispatchLine(QByteArrayView line);
    void completeRequest(qint64 id, const QJsonObject &message);
    bool writeLine(QByteArray line);
    void forgetProcess();
    void failAllPending();
    std::optional<PendingRequest> takePending(qint64 id);

    QString m_workingDirectory;
    QString m_agentHome;
    LocalMcpConfiguration m_toolBridge;
    QProcess *m_process = nullptr;
    Utf8LineReader m_reader;
    std::unordered_map<qint64, PendingRequest> m_pending;
    std::unordered_map<int, qint64> m_requestByTimer;
    qint64 m_lastId = 0;
    bool m_stopping = false;
    std::chrono::milliseconds m_requestTimeout{45000};
    std::chrono::milliseconds m_closeWait{4000};
    std::chrono::milliseconds m_terminateWait{2000};
};

} // namespace orvane
