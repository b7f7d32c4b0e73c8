#include "approvalqueue.h"

#include "codexruntime.h"

#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/json.h>

#include <QTimer>
#include <algorithm>

namespace orvane {
namespace {

const QString kCommand = QStringLiteral("item/commandExecution/requestApproval");
const QString kFileChange = QStringLiteral("item/fileChange/requestApproval");
const QString kPermissions = QStringLiteral("item/permissions/requestApproval");

bool present(const QJsonValue &value)
{
    return !value.isUndefined() && !value.isNull();
}

QString workspaceText(std::optional<qint64> accessId)
{
    return accessId ? QString::number(*accessId) : QStringLiteral("none");
}

// Gives a capability question its answer (copies of a promise share its result).
void settle(const CodexApproval &approval, bool answer)
{
    if (!approval.completer)
        return;
    Promise<bool> completer = *approval.completer;
    completer.resolve(answer);
}

QString describe(const CodexApproval &approval)
{
    return QStringLiteral("method=%1 id=%2 agent=%3 workspace=%4")
            .arg(approval.method,
                 QString::fromUtf8(json::compact(approval.id)),
                 QString::number(approval.generation),
                 workspaceText(approval.accessId));
}

} // namespace

ApprovalQueue::ApprovalQueue(CodexRuntime *runtime,
                             std::function<std::optional<qint64>()> activeWorkspace,
                             QObject *parent)
    : QObject(parent)
    , m_runtime(runtime)
    , m_activeWorkspace(std::move(activeWorkspace))
{}

ApprovalQueue::~ApprovalQueue()
{
    // A question nobody can answer any more is refused rather than left waiting.
    for (const CodexApproval &approval : std::as_const(m_queue)) {
        settle(approval, false);
    }
}

QString ApprovalQueue::title(const QString &method)
{
    if (method == kCommand)
        return QStringLiteral("Komut çalıştırma izni");
    if (method == kFileChange)
        return QStringLiteral("Dosya değişikliği izni");
    return QStringLiteral("Ek erişim izni");
}

QString ApprovalQueue::detail(const QString &method, const QJsonObject &params)
{
    QJsonValue value;
    if (method == kCommand) {
        value = params.value(QLatin1StringView("command"));
        if (!present(value))
            value = params.value(QLatin1StringView("reason"));
        if (!present(value))
            value = QStringLiteral("Codex bir komut çalıştırmak istiyor.");
    } else if (method == kFileChange) {
        value = params.value(QLatin1StringView("reason"));
        if (!present(value))
            value = params.value(QLatin1StringView("grantRoot"));
        if (!present(value))
            value = QStringLiteral("Codex dosyalarda değişiklik yapmak istiyor.");
    } else {
        value = params.value(QLatin1StringView("reason"));
        if (!present(value)) {
            const QJsonValue permissions = params.value(QLatin1StringView("permissions"));
            value = QString::fromUtf8(
                    json::compact(present(permissions) ? permissions : QJsonObject()));
        }
    }
    return cut(json::displayText(value), kAgentDetailLimit);
}

QString ApprovalQueue::cut(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype end = limit;
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end) + QStringLiteral("…");
}

QJsonObject ApprovalQueue::answer(const CodexApproval &approval, bool approve, bool forSession)
{
    if (approval.method == kPermissions) {
        const QJsonObject permissions
                = approve ? approval.params.value(QLatin1StringView("permissions")).toObject()
                          : QJsonObject();
        return QJsonObject{{QStringLiteral("permissions"), permissions},
                           {QStringLiteral("scope"),
                            forSession ? QStringLiteral("session") : QStringLiteral("turn")}};
    }
    const QString decision = !approve     ? QStringLiteral("decline")
                             : forSession ? QStringLiteral("acceptForSession")
                                          : QStringLiteral("accept");
    return QJsonObject{{QStringLiteral("decision"), decision}};
}

void ApprovalQueue::addAgentRequest(const QString &method,
                                    const QJsonObject &params,
                                    bool fullAccess)
{
    if (m_closed)
        return;
    QJsonObject rest = params;
    const QJsonValue id = rest.take(QLatin1StringView("_requestId"));
    const QJsonValue generation = rest.take(QLatin1StringView("_generation"));
    if (!present(id)) {
        diag(QStringLiteral("Orvane approval dropped: request without id: method=") + method);
        return;
    }
    CodexApproval approval;
    approval.id = id;
    approval.method = method;
    approval.title = title(method);
    approval.detail = detail(method, rest);
    approval.params = rest;
    approval.generation = generation.isDouble() ? quint64(generation.toInteger())
                                                : m_runtime->generation();
    approval.accessId = m_activeWorkspace();
    if (fullAccess) {
        // Full access: the agent is not asked to wait for anybody.
        send(approval, true, true);
        return;
    }
    m_queue.append(std::move(approval));
    if (m_queue.size() > 1)
        diag(QStringLiteral("Orvane approval queued behind %1 other(s): ").arg(m_queue.size() - 1)
             + describe(m_queue.last()));
    else
        Q_EMIT changed();
}

QCoro::Task<bool> ApprovalQueue::askCapability(QString title, QString detail)
{
    if (m_closed)
        co_return false;
    CodexApproval approval;
    // Microseconds since the epoch, one more than the last when the clock has not moved on,
    // so the id names this question alone.
    const qint64 now = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    m_lastActionId = std::max(now, m_lastActionId + 1);
    approval.id = QString(QStringLiteral("orvane-action-") + QString::number(m_lastActionId));
    approval.method = CodexApproval::kCapabilityMethod;
    approval.title = std::move(title);
    approval.detail = cut(detail, kCapabilityDetailLimit);
    approval.completer = Promise<bool>();
    approval.accessId = m_activeWorkspace();
    Promise<bool> answer = *approval.completer;
    const QJsonValue id = approval.id;
    m_queue.append(approval);
    if (m_queue.size() == 1)
        Q_EMIT changed();

    // The question is withdrawn unanswered after the time-out.
    QTimer::singleShot(m_capabilityTimeout, this, [this, answer, id]() mutable {
        if (answer.isSettled())
            return;
        diag(QStringLiteral("Orvane action approval timed out"));
        removeIf(
                [&id](const CodexApproval &entry) {
                    return entry.isCapability() && entry.id == id;
                },
                {});
        answer.resolve(false);
    });
    co_return co_await answer;
}

bool ApprovalQueue::answerable(const CodexApproval &approval, QString *why) const
{
    if (!approval.isCapability()
        && (approval.generation != m_runtime->generation() || !m_runtime->isRunning())) {
        *why = m_runtime->isRunning()
                       ? QStringLiteral("agent %1 runs now").arg(m_runtime->generation())
                       : QStringLiteral("the agent is gone");
        return false;
    }
    if (approval.accessId != m_activeWorkspace()) {
        *why = QStringLiteral("workspace %1 is active now").arg(workspaceText(m_activeWorkspace()));
        return false;
    }
    return true;
}

QCoro::Task<void> ApprovalQueue::resolve(bool approve, bool forSession)
{
    if (m_queue.isEmpty())
        co_return;
    CodexApproval approval = m_queue.takeFirst();
    Q_EMIT changed();
    co_await respond(std::move(approval), approve, forSession);
}

QCoro::Task<void> ApprovalQueue::respond(CodexApproval approval, bool approve, bool forSession)
{
    QString why;
    if (!answerable(approval, &why)) {
        diag(QStringLiteral("Orvane approval dropped (%1): ").arg(why) + describe(approval));
        settle(approval, false);
        co_return;
    }
    if (approval.completer) {
        settle(approval, approve);
        co_return;
    }
    const QJsonObject result = answer(approval, approve, forSession);
    co_await deliver(m_runtime, std::move(approval), result);
}

void ApprovalQueue::send(const CodexApproval &approval, bool approve, bool forSession)
{
    const QJsonObject result = answer(approval, approve, forSession);
    runDetached(
            deliver(m_runtime, approval, result), this, QStringLiteral("Orvane approval answer"));
}

QCoro::Task<void> ApprovalQueue::deliver(CodexRuntime *runtime,
                                         CodexApproval approval,
                                         QJsonObject result)
{
    try {
        co_await runtime->respondToServerRequest(approval.id, result, approval.generation);
    } catch (...) {
        diag(QStringLiteral("Orvane approval answer not delivered: ") + describe(approval)
             + QStringLiteral(": ") + failureDetail(std::current_exception()));
    }
}

void ApprovalQueue::removeIf(const std::function<bool(const CodexApproval &)> &drop,
                             const std::function<void(const CodexApproval &)> &onDropped)
{
    const bool firstGoes = !m_queue.isEmpty() && drop(m_queue.first());
    QList<CodexApproval> kept;
    QList<CodexApproval> dropped;
    for (CodexApproval &approval : m_queue)
        (drop(approval) ? dropped : kept).append(std::move(approval));
    m_queue = std::move(kept);
    for (const CodexApproval &approval : std::as_const(dropped)) {
        if (onDropped)
            onDropped(approval);
    }
    if (firstGoes)
        Q_EMIT changed();
}

void ApprovalQueue::dropStaleAgentRequests()
{
    const quint64 current = m_runtime->generation();
    const bool running = m_runtime->isRunning();
    removeIf(
            [current, running](const CodexApproval &approval) {
                return !approval.isCapability() && (!running || approval.generation != current);
            },
            [](const CodexApproval &approval) {
                diag(QStringLiteral("Orvane approval dropped (its agent is gone): ")
                     + describe(approval));
            });
}

void ApprovalQueue::leaveWorkspace()
{
    const std::optional<qint64> active = m_activeWorkspace();
    removeIf([active](const CodexApproval &approval) { return approval.accessId != active; },
             [this](const CodexApproval &approval) {
                 diag(QStringLiteral("Orvane approval dropped (workspace changed): ")
                      + describe(approval));
                 if (approval.completer) {
                     settle(approval, false);
                 } else if (approval.generation == m_runtime->generation()
                            && m_runtime->isRunning()) {
                     // The child that asked still waits: it is told no, so its turn goes on
                     // without the step instead of waiting for ever.
                     send(approval, false, false);
                 }
             });
}

void ApprovalQueue::clear()
{
    m_closed = true;
    removeIf([](const CodexApproval &) { return true; },
             [](const CodexApproval &approval) { settle(approval, false); });
}

} // namespace orvane
