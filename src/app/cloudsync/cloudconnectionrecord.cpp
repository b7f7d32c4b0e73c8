// CloudConversationSync: the workspace's connection record and policy.
#include "cloudconversationsync.h"

#include "cloudsynchost.h"
#include "cloudsyncsupport.h"

#include <cloud/cloudsession.h>
#include <core/diagnostics.h>
#include <core/failurekind.h>
#include <core/json.h>
#include <core/securerandom.h>
#include <core/timetext.h>
#include <core/wirevalues.h>

#include <QPointer>
#include <QRegularExpression>

namespace orvane {

using cloudsync::key;

namespace {

// Shown on the host's error line and kept in m_connectionError when the stored connection state
// cannot be loaded.
const QString kStateUnreadable = QStringLiteral(
        "Bağlantı eşitleme durumu güvenli depodan okunamadı.");
// The error line for a connection sync that fails with anything but an AuthFailure.
const QString kConnectionNotSaved = QStringLiteral(
        "Codex hesabı Orvane çalışma alanına kaydedilemedi.");
// Thrown by doEnsureConnection when the object is gone, or when no connection id exists and no
// more specific error was recorded.
const QString kNoConnection = QStringLiteral(
        "Codex hesabı seçili Orvane çalışma alanına bağlanamadı.");

// Labels for the two requests of a connection sync. The current one prefixes failure messages, and
// only a failure in the save step may lead to a renewed connection.
const QLatin1StringView kBootstrapStep("bootstrap");
const QLatin1StringView kSaveStep("connections/save");

} // namespace

// ---- derived values ----------------------------------------------------------------------

QString CloudConversationSync::connectionKey(qint64 accessId)
{
    // The first 20 characters of the random hex text are split 8 and 12, so accessId 7 gives
    // "conn-7-", 8 hex characters, a dash and 12 more. runConnectionSync calls this only when
    // m_connectionKeys holds no key for the workspace.
    const QString digits = secureRandomHex(32).left(20);
    return QStringLiteral("conn-") + QString::number(accessId) + QLatin1Char('-') + digits.left(8)
           + QLatin1Char('-') + digits.mid(8, 12);
}

QString CloudConversationSync::connectionFingerprint(const QJsonObject &record)
{
    // Written in the record's own member order, so that the same members give the same text
    // whichever way the object was built or stored.
    static const QSet<QString> excluded{
            key("idempotencyKey"), key("observedAt"), key("connectionID")};
    const RequestBody ordered = cloudsync::orderedBody(
            QStringLiteral("/api/desktop/ai-agent/connections/save"), record);
    RequestBody kept;
    // Members are taken in the order orderedBody gives for the save endpoint, minus the excluded
    // ones. A fresh idempotency key or timestamp, or an attached connection id, then does not make
    // an unchanged record look changed.
    for (const auto &[name, value] : ordered.members()) {
        if (!excluded.contains(name))
            kept.insert(name, value);
    }
    return QString::fromUtf8(kept.toJson());
}

QString CloudConversationSync::planTier(const std::optional<QString> &planName)
{
    // Matched against the lowered, trimmed name, so "Max 20x" counts as max. "max20x" has no
    // whitespace before the number and ends as unknown.
    static const QRegularExpression numberedMax(QStringLiteral("^max\\s+[0-9]+x$"));
    static const QStringList plain{
            key("free"), key("plus"), key("pro"), key("team"), key("business"), key("enterprise")};
    // No name, or a name outside both forms, gives "unknown". " Plus " is lowered and trimmed to
    // "plus" and returned as it is.
    if (!planName)
        return QStringLiteral("unknown");
    const QString name = planName->toLower().trimmed();
    if (name == QLatin1StringView("max") || numberedMax.match(name).hasMatch())
        return QStringLiteral("max");
    if (plain.contains(name))
        return name;
    return QStringLiteral("unknown");
}

std::optional<qint64> CloudConversationSync::usageMultiplier(const std::optional<QString> &planName)
{
    // Case-insensitive because the name here is only trimmed, not lowered. "MAX 5X" yields 5,
    // while a plain "max" or "pro" yields no multiplier.
    static const QRegularExpression numberedMax(QStringLiteral("^max\\s+([0-9]+)x$"),
                                                QRegularExpression::CaseInsensitiveOption);
    if (!planName)
        return std::nullopt;
    const QRegularExpressionMatch match = numberedMax.match(planName->trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    // The pattern admits ASCII digits only, so the strict parser refuses just what
    // toLongLong did: a number beyond 64 bits.
    return parseDecimalInteger(match.captured(1));
}

QJsonObject CloudConversationSync::connectionRecord(qint64 accessId) const
{
    // Without an agent account, email and plan are null, the tier is "unknown" and the multiplier
    // is null.
    const QJsonObject account = m_host->agentAccount().value_or(QJsonObject());
    const std::optional<QString> email = cloudsync::optionalText(account.value(key("email")));
    const std::optional<QString> plan = cloudsync::optionalText(account.value(key("planType")));
    const std::optional<qint64> multiplier = usageMultiplier(plan);
    // Only accessID and the email and plan fields vary between calls, so only they can change the
    // fingerprint.
    return QJsonObject{
            {key("accessID"), accessId},
            {key("provider"), key("codex")},
            {key("vendor"), key("openai")},
            {key("runtime"), key("desktop")},
            {key("externalAccountID"), QJsonValue::Null},
            {key("accountName"), QJsonValue::Null},
            {key("accountEmail"), cloudsync::textOrNull(email)},
            {key("planName"), cloudsync::textOrNull(plan)},
            {key("planTier"), planTier(plan)},
            {key("usageMultiplier"), multiplier ? QJsonValue(*multiplier) : QJsonValue::Null},
            {key("authMode"), key("local_account")},
            {key("status"), key("connected")},
    };
}

// ---- connection sync -----------------------------------------------------------------------

QCoro::Task<void> CloudConversationSync::syncConnection(std::optional<qint64> accessId)
{
    return doSyncConnection(accessId);
}

QCoro::Task<void> CloudConversationSync::doSyncConnection(std::optional<qint64> accessId)
{
    // No argument means the active workspace. Nothing runs without a positive id, a signed-in
    // session and a connected agent, or once the host is disposed; the enabled flags are then left
    // as they were.
    const std::optional<qint64> workspace = accessId ? accessId : m_host->activeAccessId();
    if (!workspace || *workspace < 1 || !m_session->signedIn() || !m_host->agentConnected()
        || m_host->disposed())
        co_return;
    const qint64 id = *workspace;

    // Single flight: a second caller for the same workspace waits for the running sync and does
    // not start another afterwards.
    if (const auto running = m_connectionSyncs.constFind(id); running != m_connectionSyncs.cend()) {
        // The promise is taken out of the hash before waiting, because the running sync removes
        // its entry when it ends.
        const Promise<void> waiter = *running;
        co_await waiter;
        co_return;
    }

    // The object can be destroyed while suspended. self then turns null, and the destructor
    // resolves every waiting promise.
    QPointer self(this);
    Promise<void> done;
    m_connectionSyncs.insert(id, done);
    try {
        co_await runConnectionSync(id);
    } catch (...) {
        // runConnectionSync reports its own failures; nothing else may escape the flight
        if (self)
            diag(QStringLiteral("Orvane AI connection sync failed: ")
                 + failureKind(std::current_exception()));
    }
    // Removed before resolving, so a call made after this sync ends starts a new sync instead of
    // waiting on a finished promise.
    if (self)
        m_connectionSyncs.remove(id);
    // done is local to the coroutine, so it is resolved even when the object is gone.
    done.resolve();
}

void CloudConversationSync::clearConnectionError()
{
    if (!m_connectionError)
        return;
    // The host's error line is cleared only while it still shows this sync's error; a message set
    // elsewhere stays.
    if (m_host->lastError() == m_connectionError)
        m_host->setLastError(std::nullopt);
    m_connectionError.reset();
}

void CloudConversationSync::pauseWorkspace(qint64 accessId)
{
    // The pending record and the in-memory key are dropped, so a later sync that finds the
    // workspace enabled builds a new record under a new key. The caller stores the state.
    m_workspaceEnabled.insert(accessId, false);
    m_sayEnabled.insert(accessId, false);
    m_host->connectionState().pending.remove(accessId);
    m_connectionKeys.remove(accessId);
}

QCoro::Task<void> CloudConversationSync::runConnectionSync(qint64 accessId, bool renewed)
{
    QPointer self(this);
    // True while the object exists and the host is not disposed. It is checked after every
    // suspension before members are touched.
    const auto alive = [&self, this] { return self && !m_host->disposed(); };

    try {
        co_await m_host->loadConnectionState();
    } catch (...) {
        if (!alive())
            co_return;
        diag(QStringLiteral("Orvane AI connection sync: the connection state could not be read: ")
             + failureDetail(std::current_exception()));
        m_connectionError = kStateUnreadable;
        m_host->setLastError(kStateUnreadable);
        m_host->notifyChanged();
        co_return;
    }
    if (!alive())
        co_return;

    const QJsonObject record = connectionRecord(accessId);
    const QString fingerprint = connectionFingerprint(record);
    // A pending record from an earlier, unconfirmed attempt, possibly before a restart, is resent
    // unchanged with its stored key and time, not the freshly built record.
    const bool hadPending = m_host->connectionState().pending.contains(accessId);
    QJsonObject pending = m_host->connectionState().pending.value(accessId);
    if (!hadPending) {
        // Retries within one run reuse this key until a save is confirmed or the workspace is
        // paused.
        QString &connectionKey = m_connectionKeys[accessId];
        if (connectionKey.isEmpty())
            connectionKey = CloudConversationSync::connectionKey(accessId);
        pending = record;
        pending.insert(key("idempotencyKey"), connectionKey);
        pending.insert(key("observedAt"), nowIsoUtc());
    }
    // A known connection id is sent with the record unless the pending record already carries one.
    if (const auto stored = m_host->connectionState().connectionIds.constFind(accessId);
        stored != m_host->connectionState().connectionIds.cend()
        && !pending.contains(key("connectionID")))
        pending.insert(key("connectionID"), *stored);

    QLatin1StringView step = kBootstrapStep;
    // co_await is not allowed in a catch handler, so the two recoverable failures are flagged here
    // and handled after the try block.
    bool disabledByCode = false;
    bool unknownConnection = false;
    try {
        const RequestBody query{{key("accessID"), accessId}};
        const QJsonObject bootstrap = co_await m_session->authenticated(endpoints::kAgentBootstrap,
                                                                        query);
        if (!alive())
            co_return;
        const QJsonValue policy = bootstrap.value(key("workspacePolicy"));
        const QJsonValue enabledValue = policy.toObject().value(key("enabled"));
        const QJsonValue sayValue = policy.toObject().value(key("sayEnabled"));
        // Anything but a policy object with enabled set to true counts as disabled, a missing
        // policy included. say can be true only when enabled is.
        const bool enabled = policy.isObject() && enabledValue.isBool() && enabledValue.toBool();
        const bool say = enabled && sayValue.isBool() && sayValue.toBool();
        m_workspaceEnabled.insert(accessId, enabled);
        m_sayEnabled.insert(accessId, say);

        if (!enabled) {
            pauseWorkspace(accessId);
            co_await storeQuietly(QStringLiteral("workspace paused"));
            if (!alive())
                co_return;
            clearConnectionError();
            diag(QStringLiteral("Orvane workspace disabled; cloud activity paused: accessID=")
                 + QString::number(accessId));
            m_host->notifyChanged();
            co_return;
        }

        const ConnectionState &state = m_host->connectionState();
        // Nothing is sent when no attempt is pending, the fingerprint equals the one stored at the
        // last confirmed save, and an id exists. The host is notified only if an error line was
        // cleared.
        if (!hadPending && state.fingerprints.value(accessId) == fingerprint
            && state.connectionIds.contains(accessId)) {
            const bool hadError = m_connectionError.has_value();
            clearConnectionError();
            if (hadError)
                m_host->notifyChanged();
            co_return;
        }

        // The pending record is stored before it is sent, so that its key survives a restart
        // and a repeated save cannot create a second connection.
        m_host->connectionState().pending.insert(accessId, pending);
        co_await m_host->storeConnectionState();
        if (!alive())
            co_return;

        step = kSaveStep;
        const QString path = endpoints::kConnectionsSave.path();
        diag(QStringLiteral("Orvane cloud POST start: endpoint=%1 accessID=%2")
                     .arg(path)
                     .arg(accessId));
        const RequestBody body = cloudsync::orderedBody(path, pending);
        const QJsonObject reply = co_await m_session->authenticated(endpoints::kConnectionsSave,
                                                                    body);
        if (!alive())
            co_return;
        const QJsonValue item = reply.value(key("item"));
        const QJsonValue idValue = item.toObject().value(key("id"));
        // The reply must carry item.id as a positive number. Otherwise the record and its key stay
        // pending, and the next sync resends them.
        if (!item.isObject() || !idValue.isDouble() || idValue.toDouble() <= 0) {
            diag(QStringLiteral("Orvane AI connection sync: connections/save returned no id; "
                                "the record stays pending: accessID=")
                 + QString::number(accessId));
            co_return;
        }
        const qint64 connectionId = qint64(idValue.toDouble());
        ConnectionState &saved = m_host->connectionState();
        saved.connectionIds.insert(accessId, connectionId);
        // The fingerprint of what was sent, not of the fresh record. If an older pending record
        // went out after the account changed, the next sync sees a different fingerprint and saves
        // again.
        saved.fingerprints.insert(accessId, connectionFingerprint(pending));
        saved.pending.remove(accessId);
        // The key is dropped, so the next change is saved under a new key.
        m_connectionKeys.remove(accessId);
        co_await storeQuietly(QStringLiteral("connection saved"));
        if (!alive())
            co_return;
        const bool hadError = m_connectionError.has_value();
        clearConnectionError();
        diag(QStringLiteral("Orvane cloud POST success: endpoint=%1 recordID=%2 accessID=%3")
                     .arg(path)
                     .arg(connectionId)
                     .arg(accessId));
        if (hadError)
            m_host->notifyChanged();
        co_return;
    } catch (const AuthFailure &e) {
        if (!alive())
            co_return;
        // This code pauses the workspace just as a disabled policy does; the pause runs after the
        // handler.
        if (e.code() == QLatin1StringView("ai_agent_workspace_disabled")) {
            disabledByCode = true;
        } else if (step == kSaveStep && !renewed && cloudsync::isUnknownConnection(e)) {
            // The record was saved under an id the cloud no longer has (its data was reset,
            // the record removed): a new record is saved in its place.
            unknownConnection = true;
        } else {
            QString suffix = e.code();
            // Without a code, an HTTP status of 1 or more is the suffix. A failed save with status
            // 409 and no code gives "connections/save: <message> (HTTP 409)".
            if (suffix.isEmpty() && e.httpStatus() >= 1)
                suffix = QStringLiteral("HTTP ") + QString::number(e.httpStatus());
            QString message = QString(step) + QStringLiteral(": ") + e.message();
            if (!suffix.isEmpty())
                message += QStringLiteral(" (") + suffix + QLatin1Char(')');
            diag(QStringLiteral("Orvane AI connection sync failed at %1: status=%2 code=%3 "
                                "message=%4")
                         .arg(QString(step))
                         .arg(e.httpStatus())
                         .arg(e.code(), e.message()));
            // Kept in m_connectionError so clearConnectionError can tell it from other errors, and
            // so doEnsureConnection can throw it.
            m_connectionError = message;
            m_host->setLastError(message);
            m_host->notifyChanged();
            co_return;
        }
    } catch (...) {
        if (!alive())
            co_return;
        diag(QStringLiteral("Orvane AI connection sync failed: ")
             + failureKind(std::current_exception()));
        diag(QStringLiteral("Orvane AI connection sync failure detail: ")
             + failureDetail(std::current_exception()));
        m_connectionError = kConnectionNotSaved;
        m_host->setLastError(kConnectionNotSaved);
        m_host->notifyChanged();
        co_return;
    }

    if (unknownConnection) {
        // The stale id is forgotten and stored, then the sync reruns with renewed set. A second
        // unknown-connection failure is then reported as an ordinary error instead of looping.
        forgetConnection(accessId);
        co_await storeQuietly(QStringLiteral("connection forgotten"));
        if (!alive())
            co_return;
        co_await runConnectionSync(accessId, true);
        co_return;
    }

    if (disabledByCode) {
        pauseWorkspace(accessId);
        co_await storeQuietly(QStringLiteral("workspace paused"));
        if (!alive())
            co_return;
        clearConnectionError();
        diag(QStringLiteral("Orvane workspace disabled during connection sync: accessID=")
             + QString::number(accessId));
        m_host->notifyChanged();
    }
}

// ---- the workspace's connection id ------------------------------------------------------------

QCoro::Task<qint64> CloudConversationSync::ensureConnection(qint64 accessId)
{
    return doEnsureConnection(accessId);
}

QCoro::Task<qint64> CloudConversationSync::doEnsureConnection(qint64 accessId)
{
    QPointer self(this);
    co_await doSyncConnection(accessId);
    if (!self)
        throw AuthFailure(kNoConnection);
    // A missing entry reads as false, so a sync that returned early (signed out, agent not
    // connected) also ends here as disabled.
    if (!m_workspaceEnabled.value(accessId))
        throw cloudsync::workspaceDisabled();
    const auto id = m_host->connectionState().connectionIds.constFind(accessId);
    if (id == m_host->connectionState().connectionIds.cend())
        throw AuthFailure(m_connectionError.value_or(kNoConnection));
    co_return *id;
}

} // namespace orvane
