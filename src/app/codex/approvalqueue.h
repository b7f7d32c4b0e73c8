#pragma once

#include "codexapproval.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace orvane {

class CodexRuntime;

// The questions waiting for the user, oldest first; the dialog shows the first. A request that
// comes while another is shown waits its turn, so every request the agent asks is answered:
// by the user, or by a decline when its workspace is left, or by nobody only when the agent
// child that asked is gone. An agent request is answered only to the child that asked it (its
// runtime generation) and only while the workspace it came from is active; otherwise it is
// dropped with a log line. Emits `changed` whenever the first entry changes.
class ApprovalQueue final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kCapabilityTimeout{std::chrono::seconds(120)};
    static constexpr qsizetype kCapabilityDetailLimit = 6000;

    // `activeWorkspace` gives the workspace active now.
    ApprovalQueue(CodexRuntime *runtime,
                  std::function<std::optional<qint64>()> activeWorkspace,
                  QObject *parent = nullptr);
    ~ApprovalQueue() override;

    const CodexApproval *pending() const { return m_queue.isEmpty() ? nullptr : &m_queue.first(); }
    // Waiting behind the one shown.
    qsizetype waiting() const { return m_queue.isEmpty() ? 0 : m_queue.size() - 1; }
    bool isEmpty() const { return m_queue.isEmpty(); }

    // An approval request event of the agent (its method and params with `_requestId` and
    // `_generation`). In full-access mode it is accepted for the session at once; otherwise it
    // joins the queue. A request without an id is dropped.
    void addAgentRequest(const QString &method, const QJsonObject &params, bool fullAccess);
    // Asks the user to confirm an action; false after the time-out, at shutdown, or when the
    // workspace is left first.
    QCoro::Task<bool> askCapability(QString title, QString detail);
    // Answers the first entry and shows the next one.
    QCoro::Task<void> resolve(bool approve, bool forSession);

    // The agent child went away or was replaced: its requests can no longer be answered.
    void dropStaleAgentRequests();
    // Another workspace became active: the questions of the one left are withdrawn (agent
    // requests declined to their own child, actions refused).
    void leaveWorkspace();
    // Shutdown: every capability question is refused, nothing is shown any more.
    void clear();

    void setCapabilityTimeout(std::chrono::milliseconds timeout) { m_capabilityTimeout = timeout; }

    // What the dialog shows for an agent request, and the agent's answer to it. The detail is
    // what approving grants, whole (the command and its working folder, the folder writes are
    // asked for, the permissions line by line); the reason is the agent's own explanation,
    // shown apart from it (empty when the agent gave none).
    static QString title(const QString &method);
    static QString detail(const QString &method, const QJsonObject &params);
    static QString reason(const QJsonObject &params);
    static QJsonObject answer(const CodexApproval &approval, bool approve, bool forSession);
    static QString permissionLines(QJsonObject permissions);
    // The text cut to `limit` UTF-16 units (never inside a surrogate pair) followed by "…".
    static QString cut(const QString &text, qsizetype limit);

Q_SIGNALS:
    void changed();

private:
    // Whether the agent child that asked still runs and its workspace is still active.
    bool answerable(const CodexApproval &approval, QString *why) const;
    QCoro::Task<void> respond(CodexApproval approval, bool approve, bool forSession);
    static QCoro::Task<void> deliver(CodexRuntime *runtime,
                                     CodexApproval approval,
                                     QJsonObject result);
    void send(const CodexApproval &approval, bool approve, bool forSession);
    // Removes the entries `drop` selects; emits changed when the first entry changed.
    void removeIf(const std::function<bool(const CodexApproval &)> &drop,
                  const std::function<void(const CodexApproval &)> &onDropped);

    CodexRuntime *m_runtime;
    std::function<std::optional<qint64>()> m_activeWorkspace;
    QList<CodexApproval> m_queue;
    std::chrono::milliseconds m_capabilityTimeout = kCapabilityTimeout;
    qint64 m_lastActionId = 0;
    bool m_closed = false;
};

} // namespace orvane
