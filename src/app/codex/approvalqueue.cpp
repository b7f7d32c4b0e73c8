/*
 * Holds the approval questions that wait for the user, shown one at a time from the head of
 * m_queue. There are two kinds: requests from the agent child (run a command, change files, grant
 * extra permissions) and the app's own capability questions. Each agent request gets a title, a
 * Turkish detail text and a reason, and is tagged with the agent generation and the workspace
 * active when it arrived; under full access it is answered at once instead of queued. resolve
 * takes the head, and respond answers it only while the same running agent and the same workspace
 * are current. removeIf is the one path for dropping entries and emits changed only when the head
 * goes.
 */
#include "approvalqueue.h"

#include "codexruntime.h"

#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/json.h>

#include <QTimer>
#include <algorithm>

namespace orvane {
namespace {

// title, detail and answer handle any method other than the first two as a permissions request.
const QString kCommand = QStringLiteral("item/commandExecution/requestApproval");
const QString kFileChange = QStringLiteral("item/fileChange/requestApproval");
const QString kPermissions = QStringLiteral("item/permissions/requestApproval");

// A missing member and an explicit JSON null both count as absent.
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
    // Agent requests carry no completer, so settling one does nothing.
    if (!approval.completer)
        return;
    Promise<bool> completer = *approval.completer;
    completer.resolve(answer);
}

// One path of a permission entry in words.
QString pathText(const QJsonValue &path)
{
    // A path that is not an object gives an empty type, so its compact JSON text is shown as it
    // is.
    const QJsonObject object = path.toObject();
    const QString type = object.value(QLatin1StringView("type")).toString();
    if (type == u"path")
        return json::displayText(object.value(QLatin1StringView("path")));
    if (type == u"glob_pattern")
        return QStringLiteral("desen ") + json::displayText(object.value(QLatin1StringView("pattern")));
    if (type == u"special") {
        const QJsonObject special = object.value(QLatin1StringView("value")).toObject();
        const QString kind = special.value(QLatin1StringView("kind")).toString();
        QString text;
        if (kind == u"root")
            text = QStringLiteral("bütün dosya sistemi (/)");
        else if (kind == u"minimal")
            text = QStringLiteral("temel sistem klasörleri");
        else if (kind == u"project_roots")
            text = QStringLiteral("proje klasörleri");
        else if (kind == u"tmpdir")
            text = QStringLiteral("geçici klasör ($TMPDIR)");
        else if (kind == u"slash_tmp")
            text = QStringLiteral("/tmp");
        else
            return QString::fromUtf8(json::compact(path));
        // The optional "path" and "subpath" members follow after arrows, in that order, for
        // example "proje klasörleri → src".
        for (const char *key : {"path", "subpath"}) {
            const QJsonValue extra = special.value(QLatin1StringView(key));
            if (present(extra))
                text += QStringLiteral(" → ") + json::displayText(extra);
        }
        return text;
    }
    return QString::fromUtf8(json::compact(path));
}

QString accessText(const QString &access)
{
    if (access == u"read")
        return QStringLiteral("Okuma");
    if (access == u"write")
        return QStringLiteral("Yazma");
    if (access == u"deny")
        return QStringLiteral("Engel");
    // An access word not known here is shown unchanged.
    return access;
}

} // namespace

// The permissions of a request, one line each; a member this does not know is listed as its
// JSON text, so nothing granted goes unshown.
QString ApprovalQueue::permissionLines(QJsonObject permissions)
{
    QStringList lines;
    // Adds a leftover member as "Diğer: name = json", but only when it is present, so a missing or
    // null member adds no line.
    const auto other = [&lines](const QString &name, const QJsonValue &value) {
        if (present(value))
            lines.append(QStringLiteral("Diğer: ") + name + QStringLiteral(" = ")
                         + QString::fromUtf8(json::compact(value)));
    };
    const auto rest = [&other](const QString &prefix, const QJsonObject &object) {
        for (auto it = object.begin(); it != object.end(); ++it)
            other(prefix + it.key(), it.value());
    };

    // take removes each handled member from the local copies, so the final rest calls list only
    // what nothing above understood. For example, {"network":{"enabled":true,"proxy":"x"}} gives
    // "Ağ erişimi: açık" and "Diğer: network.proxy = "x"".
    const QJsonValue filesValue = permissions.take(QLatin1StringView("fileSystem"));
    if (filesValue.isObject()) {
        QJsonObject files = filesValue.toObject();
        for (const auto &[key, label] :
             {std::pair{"read", "Okuma"}, std::pair{"write", "Yazma"}}) {
            const QJsonValue paths = files.take(QLatin1StringView(key));
            // A read or write value that is not an array is shown raw through other; a missing one
            // adds nothing.
            if (!paths.isArray()) {
                other(QStringLiteral("fileSystem.") + QLatin1String(key), paths);
                continue;
            }
            for (const QJsonValue &path : paths.toArray())
                lines.append(QLatin1String(label) + QStringLiteral(": ")
                             + json::displayText(path));
        }
        const QJsonValue entries = files.take(QLatin1StringView("entries"));
        if (entries.isArray()) {
            for (const QJsonValue &entry : entries.toArray()) {
                // An entry that is not an object gives empty access and path text.
                const QJsonObject object = entry.toObject();
                lines.append(accessText(object.value(QLatin1StringView("access")).toString())
                             + QStringLiteral(": ")
                             + pathText(object.value(QLatin1StringView("path"))));
            }
        } else {
            other(QStringLiteral("fileSystem.entries"), entries);
        }
        const QJsonValue depth = files.take(QLatin1StringView("globScanMaxDepth"));
        if (present(depth))
            lines.append(QStringLiteral("Desen tarama derinliği: ") + json::displayText(depth));
        rest(QStringLiteral("fileSystem."), files);
    } else {
        other(QStringLiteral("fileSystem"), filesValue);
    }

    const QJsonValue networkValue = permissions.take(QLatin1StringView("network"));
    if (networkValue.isObject()) {
        QJsonObject network = networkValue.toObject();
        const QJsonValue enabled = network.take(QLatin1StringView("enabled"));
        if (enabled.isBool())
            lines.append(enabled.toBool() ? QStringLiteral("Ağ erişimi: açık")
                                          : QStringLiteral("Ağ erişimi: kapalı"));
        else
            other(QStringLiteral("network.enabled"), enabled);
        rest(QStringLiteral("network."), network);
    } else {
        other(QStringLiteral("network"), networkValue);
    }
    // Lists the top-level members other than fileSystem and network.
    rest(QString(), permissions);
    if (lines.isEmpty())
        return QStringLiteral("Codex ek erişim istiyor; istekte izin belirtilmemiş.");
    return lines.join(QLatin1Char('\n'));
}

namespace {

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
    // Nothing that is granted is cut: the dialog scrolls.
    if (method == kCommand) {
        const QJsonValue command = params.value(QLatin1StringView("command"));
        if (!present(command))
            return QStringLiteral("Codex bir komut çalıştırmak istiyor.");
        QString text = json::displayText(command);
        const QJsonValue cwd = params.value(QLatin1StringView("cwd"));
        if (present(cwd))
            text += QStringLiteral("\n\nÇalışma klasörü: ") + json::displayText(cwd);
        return text;
    }
    if (method == kFileChange) {
        const QJsonValue root = params.value(QLatin1StringView("grantRoot"));
        if (!present(root))
            return QStringLiteral("Codex dosyalarda değişiklik yapmak istiyor.");
        return QStringLiteral("Yazma izni istenen klasör: ") + json::displayText(root);
    }
    const QJsonValue permissions = params.value(QLatin1StringView("permissions"));
    return permissionLines(permissions.isObject() ? permissions.toObject() : QJsonObject());
}

QString ApprovalQueue::reason(const QJsonObject &params)
{
    const QJsonValue value = params.value(QLatin1StringView("reason"));
    return present(value) ? json::displayText(value) : QString();
}

// Cuts to limit UTF-16 units plus an ellipsis, stepping back one unit so a surrogate pair is never
// split. For example, limit 3 on "ab😀c" (a, b, high, low, c) gives "ab…".
QString ApprovalQueue::cut(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype end = limit;
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end) + QStringLiteral("…");
}

// A permissions request gets the requested permissions back, or an empty object on refusal, with
// scope "session" or "turn" as forSession says, even on refusal. Other requests get "decline",
// "acceptForSession" or "accept".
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
    // After clear, a new request is ignored: it is neither queued nor answered.
    if (m_closed)
        return;
    QJsonObject rest = params;
    // The _requestId and _generation members are taken out, so detail, reason and the stored
    // params see only the rest. A request without an id cannot be answered, so it is dropped.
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
    approval.reason = reason(rest);
    approval.params = rest;
    // A generation that is not a number falls back to the runtime's current one.
    approval.generation = generation.isDouble() ? quint64(generation.toInteger())
                                                : m_runtime->generation();
    // This is the workspace active on arrival; answerable and leaveWorkspace compare against it
    // later.
    approval.accessId = m_activeWorkspace();
    if (fullAccess) {
        // Full access: the agent is not asked to wait for anybody.
        send(approval, true, true);
        return;
    }
    m_queue.append(std::move(approval));
    // Only a new head emits changed. An entry queued behind it is only logged, since the question
    // shown does not change.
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
    // Two calls in the same microsecond 1000 get ids 1000 and max(1000, 1001) = 1001.
    m_lastActionId = std::max(now, m_lastActionId + 1);
    approval.id = QString(QStringLiteral("orvane-action-") + QString::number(m_lastActionId));
    approval.method = CodexApproval::kCapabilityMethod;
    approval.title = std::move(title);
    approval.detail = cut(detail, kCapabilityDetailLimit);
    // respond and settle answer an entry that has a completer with true or false instead of a JSON
    // reply to the agent.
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
        // The empty onDropped leaves the removed entry unsettled; the resolve below gives the
        // false answer.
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
    // Capability questions skip the agent check, since no child waits for their answer; every
    // question faces the workspace check.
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
    // The head is taken out and changed emitted before the reply goes out, so the next question
    // can show while this one is delivered.
    CodexApproval approval = m_queue.takeFirst();
    Q_EMIT changed();
    co_await respond(std::move(approval), approve, forSession);
}

QCoro::Task<void> ApprovalQueue::respond(CodexApproval approval, bool approve, bool forSession)
{
    QString why;
    // A question that is no longer answerable is logged and, if it is a capability question,
    // settled false. An agent request gets no reply on this path.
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

// Answers without waiting: delivery runs detached.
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
    // A failed delivery is only logged, so respond and send never see it.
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
    // Whether the head goes is decided before the list is rebuilt, so changed fires only when the
    // question shown changes. drop is called twice on the head.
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
                // Capability questions are never dropped here, since they do not belong to an
                // agent child.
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
    // An entry made while no workspace was active stays while none is active, since both sides are
    // nullopt.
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
    // Closes the queue for good: later agent requests are ignored and later capability questions
    // resolve false. Every queued capability question is settled false, and agent requests are
    // removed without a reply.
    m_closed = true;
    removeIf([](const CodexApproval &) { return true; },
             [](const CodexApproval &approval) { settle(approval, false); });
}

} // namespace orvane
