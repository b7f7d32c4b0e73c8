// CloudConversationSync: conversation records, messages and the serial upload of turns.
// The connection record lives in cloudconnectionrecord.cpp, the outbox in cloudoutbox.cpp and
// the model profiles in modelprofiles.cpp.
#include "cloudconversationsync.h"

#include "cloudsynchost.h"
#include "cloudsyncsupport.h"

#include <cloud/cloudsession.h>
#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/json.h>
#include <core/timetext.h>
#include <core/wirevalues.h>
#include <ports/turnusagerecorder.h>

#include <QPointer>

namespace orvane {

using cloudsync::key;

namespace {

// Stands in for a completion job whose sync object is gone.
QCoro::Task<void> nothingToDo()
{
    co_return;
}

// Without a positive conversationID the stored object is no record. The other two ids fall back to
// 0, and contractVersion stays empty unless it is positive.
std::optional<CloudConversationRecord> recordFrom(const QJsonObject &stored)
{
    const auto conversationId = CloudConversationSync::positiveId(
            stored.value(key("conversationID")));
    if (!conversationId)
        return std::nullopt;
    CloudConversationRecord record;
    record.accessId = CloudConversationSync::positiveId(stored.value(key("accessID"))).value_or(0);
    record.connectionID = CloudConversationSync::positiveId(stored.value(key("connectionID")))
                                  .value_or(0);
    record.conversationID = *conversationId;
    record.contractVersion = CloudConversationSync::positiveId(
            stored.value(key("contractVersion")));
    return record;
}

} // namespace

CloudConversationSync::CloudConversationSync(CloudSyncHost *host,
                                             CloudSession *session,
                                             WorkRecords *workRecords,
                                             TurnUsageRecorder *usage,
                                             QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_session(session)
    , m_workRecords(workRecords)
    , m_usage(usage)
{
    // host and session are used without null checks everywhere; workRecords and usage may be null.
    Q_ASSERT(host && session);
}

CloudConversationSync::~CloudConversationSync()
{
    // A caller still waiting for a connection sync of this object goes on (and finds it gone).
    for (Promise<void> &waiter : m_connectionSyncs)
        waiter.resolve();
}

// ---- derived values ----------------------------------------------------------------------

QString CloudConversationSync::writeKey(const QString &prefix, qint64 accessId)
{
    // messageBody calls this only when the message carries no key of its own.
    return idempotencyKey(prefix, accessId, 32);
}

QString CloudConversationSync::conversationKey(qint64 accessId, const QString &threadId)
{
    // The map key of conversation records: workspace 12 and thread "t1" give "12:t1". unusedDraft
    // relies on this layout.
    return QString::number(accessId) + QLatin1Char(':') + threadId;
}

std::optional<qint64> CloudConversationSync::positiveId(const QJsonValue &value)
{
    return json::positiveId(value);
}

// ---- conversation records -------------------------------------------------------------------

std::optional<CloudConversationRecord> CloudConversationSync::conversationRecord(
        qint64 accessId, const QString &threadId) const
{
    const auto stored = m_host->connectionState().conversations.constFind(
            conversationKey(accessId, threadId));
    if (stored == m_host->connectionState().conversations.cend())
        return std::nullopt;
    // A stored object without a positive conversationID yields none, just as a missing one does.
    return recordFrom(*stored);
}

QCoro::Task<CloudConversationRecord> CloudConversationSync::ensureConversation(QString threadId,
                                                                               QString title,
                                                                               qint64 accessId)
{
    return doEnsureConversation(std::move(threadId), std::move(title), accessId);
}

QCoro::Task<CloudConversationRecord> CloudConversationSync::doEnsureConversation(QString threadId,
                                                                                 QString title,
                                                                                 qint64 accessId)
{
    QPointer self(this);
    co_await m_host->loadConnectionState();
    if (!self)
        throw cloudsync::SyncStopped();
    if (const auto record = conversationRecord(accessId, threadId))
        co_return *record;

    // A creation stored before a restart goes first: a new one would make a second record.
    const QList<QJsonObject> outbox = m_host->connectionState().outbox;
    for (const QJsonObject &entry : outbox) {
        // Only a conversation creation for this thread and this workspace matches.
        if (entry.value(key("path")).toString() != endpoints::kConversationsCreate.path()
            || entry.value(key("threadID")).toString() != threadId
            || positiveId(entry.value(key("body")).toObject().value(key("accessID"))) != accessId)
            continue;
        // Sending needs the workspace's policy, which only a connection sync knows.
        if (!m_workspaceEnabled.contains(accessId)) {
            co_await doSyncConnection(accessId);
            if (!self)
                throw cloudsync::SyncStopped();
        }
        // mayRenewConnection is true, so a creation naming a connection the cloud lost can be
        // rewritten for a new one.
        co_await sendEntry(entry, true);
        if (!self)
            throw cloudsync::SyncStopped();
        if (const auto record = conversationRecord(accessId, threadId))
            co_return *record;
        // Only the first matching creation is tried. If it left no record, a new creation follows
        // below.
        break;
    }

    // Throws when the workspace is disabled or has no connection, so no creation is written
    // without a connection id.
    const qint64 connectionId = co_await doEnsureConnection(accessId);
    if (!self)
        throw cloudsync::SyncStopped();
    // The title is cut to its first 240 code points, and the model is null when none is selected.
    const QJsonObject body{
            {key("accessID"), accessId},
            {key("idempotencyKey"), writeKey(QStringLiteral("conversation"), accessId)},
            {key("connectionID"), connectionId},
            {key("title"), cloudsync::firstCodePoints(title, 240)},
            {key("model"), cloudsync::textOrNull(m_host->selectedModel())},
            {key("providerThreadID"), threadId},
    };
    // The thread goes into the outbox entry; the scan above and doDropDraft find a pending
    // creation by it.
    const std::optional<QString> entryThread = threadId;
    co_await doWrite(endpoints::kConversationsCreate, body, entryThread);
    if (!self)
        throw cloudsync::SyncStopped();
    if (const auto record = conversationRecord(accessId, threadId))
        co_return *record;
    throw AuthFailure(QStringLiteral("Orvane konuşması oluşturulamadı."));
}

QCoro::Task<std::optional<CloudConversationRecord>> CloudConversationSync::moveConversationRecord(
        qint64 accessId, QString oldThreadId, QString newThreadId)
{
    return doMoveConversationRecord(accessId, std::move(oldThreadId), std::move(newThreadId));
}

QCoro::Task<std::optional<CloudConversationRecord>> CloudConversationSync::doMoveConversationRecord(
        qint64 accessId, QString oldThreadId, QString newThreadId)
{
    QPointer self(this);
    co_await m_host->loadConnectionState();
    if (!self)
        throw cloudsync::SyncStopped();
    QMap<QString, QJsonObject> &records = m_host->connectionState().conversations;
    const QString from = conversationKey(accessId, oldThreadId);
    const auto stored = records.constFind(from);
    // No record under the old thread: nothing moves and nothing is stored.
    if (stored == records.cend())
        co_return std::nullopt;
    const QJsonObject record = *stored;
    records.remove(from);
    records.insert(conversationKey(accessId, newThreadId), record);
    co_await storeQuietly(QStringLiteral("conversation record moved"));
    // The moved object read as a record, which is none when it has no positive conversationID.
    co_return recordFrom(record);
}

// ---- messages ------------------------------------------------------------------------------

QJsonObject CloudConversationSync::messageBody(const CloudMessage &message)
{
    // Assistant text is sent as markdown, anything else as text.
    const bool assistant = message.role == QLatin1StringView("assistant");
    // Content is trimmed. An empty key or time is filled in here, so only a caller that sets both
    // gets the same body on a second write.
    return QJsonObject{
            {key("accessID"), message.accessId},
            {key("idempotencyKey"),
             message.idempotencyKey.isEmpty()
                     ? writeKey(QStringLiteral("message"), message.accessId)
                     : message.idempotencyKey},
            {key("conversationID"), message.conversationID},
            {key("role"), message.role},
            {key("content"), message.content.trimmed()},
            {key("contentType"), assistant ? key("markdown") : key("text")},
            {key("status"), message.status},
            {key("providerMessageID"), cloudsync::textOrNull(message.providerMessageID)},
            {key("providerTurnID"), cloudsync::textOrNull(message.providerTurnID)},
            {key("model"), cloudsync::textOrNull(message.model)},
            {key("observedAt"), message.observedAt.isEmpty() ? nowIsoUtc() : message.observedAt},
    };
}

QCoro::Task<void> CloudConversationSync::appendMessage(CloudMessage message)
{
    return doAppendMessage(std::move(message));
}

QCoro::Task<void> CloudConversationSync::doAppendMessage(CloudMessage message)
{
    // Whitespace-only content is dropped before any write.
    if (message.content.trimmed().isEmpty())
        co_return;
    const QJsonObject body = messageBody(message);
    const std::optional<QString> noThread;
    // Messages carry no thread; only conversation creations do.
    co_await doWrite(endpoints::kMessagesAppend, body, noThread);
}

// ---- turn completions ---------------------------------------------------------------------------

void CloudConversationSync::queueTurnCompletion(const CloudTurn &turn,
                                                const QJsonObject &turnObject,
                                                const QString &outcome)
{
    // Every write of the turn goes into the outbox now, in order, and one store makes them
    // durable together: nothing of the turn waits in memory for its turn to be sent.
    std::exception_ptr refused;
    QStringList keys;
    // Each write is enqueued on its own. A refused one keeps only the first failure and the rest
    // are still queued. keys collects the idempotency key of each stored entry, or of the waiting
    // entry when its key was already there.
    const auto add = [&](const AuthEndpoint &endpoint, const QJsonObject &body) {
        try {
            const QJsonObject entry{{key("path"), endpoint.path()}, {key("body"), body}};
            keys.append(enqueue(entry).value(key("body")).toObject().value(key("idempotencyKey"))
                                .toString());
        } catch (...) {
            if (!refused)
                refused = std::current_exception();
        }
    };
    // Assistant texts in their stored order, blank ones skipped. Each becomes one message whose
    // status is the turn's outcome.
    for (const auto &[itemId, text] : std::as_const(turn.texts)) {
        if (text.trimmed().isEmpty())
            continue;
        CloudMessage message;
        message.accessId = turn.accessId;
        message.conversationID = turn.conversationID;
        message.role = QStringLiteral("assistant");
        message.content = text;
        message.status = outcome;
        message.providerMessageID = itemId;
        message.providerTurnID = turn.turnId;
        message.model = turn.model;
        add(endpoints::kMessagesAppend, messageBody(message));
    }
    // A usage record needs a turn id and a recorder. A failure while building it is logged and
    // kept as the turn's refusal.
    if (turn.turnId && m_usage) {
        try {
            QJsonObject record = m_usage->usageRecord(turn, turnObject);
            record.insert(key("accessID"), turn.accessId);
            record.insert(key("idempotencyKey"), writeKey(QStringLiteral("usage"), turn.accessId));
            add(endpoints::kUsageRecord, record);
        } catch (...) {
            diag(QStringLiteral("Orvane turn usage record not built: ")
                 + failureDetail(std::current_exception()));
            if (!refused)
                refused = std::current_exception();
        }
    }

    // One store covers every write just enqueued. With no keys nothing is stored, and the job has
    // nothing to send.
    SharedTask<void> stored;
    if (!keys.isEmpty()) {
        stored = SharedTask<void>(storeQuietly(QStringLiteral("turn queued for upload")));
        // The latest store replaces the earlier one, since it persists the whole state, earlier
        // entries included.
        m_completionStore = stored;
    }
    QPointer self(this);
    // The job holds a guarded pointer, so a job that runs after the object is gone does nothing.
    m_completions.enqueue([self, keys, stored, refused]() -> QCoro::Task<void> {
        if (!self)
            return nothingToDo();
        return self->runCompletion(keys, stored, refused);
    });
}

QCoro::Task<void> CloudConversationSync::completionsSettled()
{
    // Each completion reports its own failure; the queue's end never fails.
    return m_completions.settled();
}

QCoro::Task<void> CloudConversationSync::completionsStored()
{
    // Read once, so a completion queued while waiting does not change what is awaited.
    const SharedTask<void> stored = m_completionStore;
    co_await stored;
}

QCoro::Task<void> CloudConversationSync::runCompletion(QStringList keys,
                                                       SharedTask<void> stored,
                                                       std::exception_ptr refused)
{
    QPointer self(this);
    // Sending starts only after the store, so each write is durable before it goes out.
    co_await stored;
    if (!self)
        co_return;

    std::exception_ptr first = refused;
    for (const QString &idempotencyKey : std::as_const(keys)) {
        // Stopping: what is stored waits for the next start.
        if (m_host->disposed())
            co_return;
        // Looked up afresh for each key, because sends and replays change the outbox.
        const QList<QJsonObject> &outbox = m_host->connectionState().outbox;
        std::optional<QJsonObject> entry;
        for (const QJsonObject &waiting : outbox) {
            if (waiting.value(key("body")).toObject().value(key("idempotencyKey")).toString()
                == idempotencyKey) {
                entry = waiting;
                break;
            }
        }
        // A replay sent it meanwhile.
        if (!entry)
            continue;
        // A failed send does not stop the others. The first failure, or a refusal from queueing,
        // is reported once at the end.
        try {
            co_await sendEntry(*entry, true);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
        if (!self)
            co_return;
    }
    if (first)
        reportCompletionFailure(first);
}

void CloudConversationSync::reportCompletionFailure(const std::exception_ptr &failure)
{
    QString message;
    try {
        // Rethrown to tell an AuthFailure, whose message and code are shown, from anything else,
        // which gets a generic message and a diagnostic line.
        std::rethrow_exception(failure);
    } catch (const AuthFailure &e) {
        message = QStringLiteral("Bulut eşitleme: ") + e.message();
        if (!e.code().isEmpty())
            message += QStringLiteral(" (") + e.code() + QLatin1Char(')');
    } catch (...) {
        diag(QStringLiteral("Orvane turn upload failed: ") + failureDetail(failure));
        message = QStringLiteral("Konuşma sonucu Orvane sunucusuna kaydedilemedi.");
    }
    // The error line is set even while disposing; only the change notice is skipped.
    m_host->setLastError(message);
    if (!m_host->disposed())
        m_host->notifyChanged();
}

// ---- drafts of new conversations -----------------------------------------------------------------

std::optional<QString> CloudConversationSync::unusedDraft(qint64 accessId) const
{
    // With workspace 12 the prefix is "12:draft-". A key "12:draft-ab" returns "draft-ab", the key
    // without "12:".
    const QString prefix = conversationKey(accessId, QStringLiteral("draft-"));
    const QMap<QString, QJsonObject> &records = m_host->connectionState().conversations;
    // The map is sorted, so every key with the prefix follows lowerBound(prefix) in a row, and the
    // loop stops at the first key without it.
    for (auto it = records.lowerBound(prefix); it != records.cend() && it.key().startsWith(prefix);
         ++it) {
        if (recordFrom(it.value()))
            return it.key().mid(prefix.size() - QStringLiteral("draft-").size());
    }
    return std::nullopt;
}

QCoro::Task<void> CloudConversationSync::dropDraft(qint64 accessId, QString draftKey)
{
    return doDropDraft(accessId, std::move(draftKey));
}

QCoro::Task<void> CloudConversationSync::doDropDraft(qint64 accessId, QString draftKey)
{
    ConnectionState &state = m_host->connectionState();
    bool changed = state.conversations.remove(conversationKey(accessId, draftKey)) > 0;
    // Walks backwards so removeAt does not shift entries not yet visited. Every creation for the
    // draft key goes, whatever workspace its body names.
    for (qsizetype i = state.outbox.size() - 1; i >= 0; --i) {
        const QJsonObject &entry = state.outbox.at(i);
        if (entry.value(key("path")).toString() == endpoints::kConversationsCreate.path()
            && entry.value(key("threadID")).toString() == draftKey) {
            state.outbox.removeAt(i);
            changed = true;
        }
    }
    // Nothing was removed, so nothing is logged or stored.
    if (!changed)
        co_return;
    diag(QStringLiteral("Orvane draft conversation dropped: accessID=%1 draft=%2")
                 .arg(QString::number(accessId), draftKey));
    co_await storeQuietly(QStringLiteral("draft dropped"));
}

} // namespace orvane
