/*
 * Drives the conversations of the session: it creates them, resumes them, replaces their agent
 * threads, selects them and archives them. It does this by sending thread requests to the Codex
 * runtime, writing records through CloudConversationSync and editing SessionState in place. Every
 * coroutine holds a QPointer to itself and, after each co_await, checks it and the disposed flag
 * before touching state, because the lifecycle or the session can go away while a request is
 * pending. Contracts fetched from the cloud are cached per workspace in m_contracts. A
 * conversation's contractVersion records which contract's instructions its thread last received,
 * and resume or create compares against it.
 */
#include "conversationlifecycle.h"

#include "codexruntime.h"
#include "failurekind.h"
#include "messagelist.h"
#include "modelselection.h"
#include "sessionhost.h"
#include "sessionstate.h"
#include "turntext.h"

#include <cloud/authcontract.h>
#include <cloud/cloudsession.h>
#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/json.h>
#include <core/timetext.h>

#include <QJsonArray>
#include <QPointer>

namespace orvane {
namespace {

// The title a new conversation gets, both in the local list and in its draft cloud record, so the
// two start the same.
const QString kNewTitle = QStringLiteral("Yeni konuşma");

// Reads result.thread.id. A missing or null id gives an empty string, which every caller treats as
// a failed thread start and answers with CodexFailure.
QString threadIdOf(const QJsonObject &result)
{
    const QJsonValue id
            = result.value(QLatin1StringView("thread")).toObject().value(QLatin1StringView("id"));
    if (id.isUndefined() || id.isNull())
        return {};
    return json::displayText(id);
}

// Anything but a JSON string, including absent or null, becomes nullopt, so the model selection
// sees "no value" rather than an empty name.
std::optional<QString> textOf(const QJsonValue &value)
{
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

} // namespace

// Holds references to the state and host, so both must outlive the lifecycle; the parts are copied
// as plain pointers.
ConversationLifecycle::ConversationLifecycle(SessionState &state,
                                             SessionHost &host,
                                             Parts parts,
                                             QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_host(host)
    , m_parts(parts)
{}

// Resets the running flag and the turn id as well as the messages, so a turn of the previously
// open conversation does not carry over. resume refills the messages; create and thread
// replacement leave them empty.
void ConversationLifecycle::open(const QString &conversationId)
{
    m_state.openConversationId = conversationId;
    m_state.messages.clear();
    m_state.running = false;
    m_state.currentTurnId.reset();
}

// The conversation's own workspace wins. An unknown conversation, or one with no workspace, falls
// back to the active one, which may itself be nullopt.
std::optional<qint64> ConversationLifecycle::contractWorkspace(const QString &conversationId) const
{
    const Conversation *conversation = m_state.findConversation(conversationId);
    if (conversation && conversation->accessId)
        return conversation->accessId;
    return m_state.activeAccessId;
}

// Filled only by currentContract, so this is nullopt until a contract has been fetched once for
// that workspace.
std::optional<WrenContract> ConversationLifecycle::storedContract(qint64 accessId) const
{
    const auto found = m_contracts.constFind(accessId);
    if (found == m_contracts.constEnd())
        return std::nullopt;
    return *found;
}

// ---- contracts -----------------------------------------------------------------------------

QCoro::Task<WrenContract> ConversationLifecycle::currentContract(qint64 accessId)
{
    // Guards the cache write below: the network call may outlive this object.
    QPointer self(this);
    const RequestBody query{{QStringLiteral("accessID"), accessId}};
    const QJsonObject reply = co_await m_parts.session->authenticated(endpoints::kContractsCurrent,
                                                                      query);
    const QJsonValue contract = reply.value(QLatin1StringView("contract"));
    const auto version = json::positiveNumber(
            contract.toObject().value(QLatin1StringView("version")));
    const QString content = contract.toObject().value(QLatin1StringView("content")).toString();
    // Rejects a missing contract object, an absent or non-positive version, and content that is
    // blank after trimming. Nothing is cached then, and the AuthFailure reaches the caller.
    if (!contract.isObject() || !version || content.trimmed().isEmpty())
        throw AuthFailure(QStringLiteral("Orvane geçerli bir Wren sözleşmesi döndürmedi."));
    const WrenContract current{*version, content};
    // The contract is returned even when the object is gone; only the cache write needs it alive.
    if (self)
        m_contracts.insert(accessId, current);
    co_return current;
}

QCoro::Task<void> ConversationLifecycle::applyCurrentContract(QString conversationId)
{
    QPointer self(this);
    // With no workspace there is no contract to apply, so the conversation is left as it is.
    const auto accessId = contractWorkspace(conversationId);
    if (!accessId)
        co_return;
    const WrenContract contract = co_await currentContract(*accessId);
    if (!self || m_state.disposed)
        co_return;
    const Conversation *conversation = m_state.findConversation(conversationId);
    // The conversation is resumed only when versions differ. For example, a stored version 3 with
    // cloud version 4 resumes with contract 4, and resume then records 4 and saves. A conversation
    // deleted meanwhile is skipped.
    if (!conversation || conversation->contractVersion == contract.version)
        co_return;
    co_await resume(conversationId, contract);
}

// ---- resume --------------------------------------------------------------------------------

QCoro::Task<void> ConversationLifecycle::resume(QString conversationId,
                                                std::optional<WrenContract> contract)
{
    QPointer self(this);
    // Starts from the host's common thread settings and adds the thread id. Instructions are sent
    // only when a contract is passed.
    QJsonObject params = m_host.threadConfiguration();
    params.insert(QStringLiteral("threadId"), conversationId);
    if (contract)
        params.insert(QStringLiteral("developerInstructions"),
                      m_host.developerInstructions(*contract));
    const QString method = QStringLiteral("thread/resume");
    const QJsonObject result = co_await m_parts.runtime->request(method, params);
    // If the conversation was removed during the request, its turns are not loaded into the state.
    if (!self || m_state.disposed || !m_state.findConversation(conversationId))
        co_return;

    // The state is cleared before the agent's turns are replayed in order. A turn with status
    // inProgress marks the session running with that turn's id; if several are in progress, the
    // last one wins.
    open(conversationId);
    const QJsonArray turns = result.value(QLatin1StringView("thread"))
                                     .toObject()
                                     .value(QLatin1StringView("turns"))
                                     .toArray();
    for (const QJsonValue &entry : turns) {
        const QJsonObject turn = entry.toObject();
        if (turn.value(QLatin1StringView("status")).toString() == u"inProgress") {
            m_state.running = true;
            m_state.currentTurnId = turn.value(QLatin1StringView("id")).toString();
        }
        // Each turn's items are hydrated first, then its outcome, so the message list follows the
        // agent's order.
        for (const QJsonValue &item : turn.value(QLatin1StringView("items")).toArray())
            messagelist::hydrateItem(m_state.messages, item.toObject());
        messagelist::hydrateTurnOutcome(m_state.messages, turn);
    }

    ModelSelection *models = m_parts.models;
    // The agent's model is adopted. The user's effort is kept when set, otherwise the thread's
    // reasoningEffort is used; for example, no chosen effort and "high" from the agent gives
    // syncEffort("high").
    models->adoptModel(textOf(result.value(QLatin1StringView("model"))));
    models->syncEffort(models->effort()
                               ? models->effort()
                               : textOf(result.value(QLatin1StringView("reasoningEffort"))));
    m_host.notifyChanged();
    // The version is recorded and saved only when instructions were actually sent, so a plain
    // resume leaves the stored version untouched.
    if (contract) {
        m_state.findConversation(conversationId)->contractVersion = contract->version;
        co_await m_host.saveConversations();
    }
}

// A contract fetch failure propagates before any resume is attempted.
QCoro::Task<void> ConversationLifecycle::resumeWithCurrentContract(QString conversationId)
{
    QPointer self(this);
    const auto accessId = contractWorkspace(conversationId);
    std::optional<WrenContract> contract;
    if (accessId) {
        contract = co_await currentContract(*accessId);
        if (!self || m_state.disposed)
            co_return;
        const Conversation *conversation = m_state.findConversation(conversationId);
        if (conversation && conversation->contractVersion == contract->version)
            contract.reset(); // the thread has these instructions already
    }
    bool unavailable = false;
    // Only CodexThreadUnavailable is caught; other failures propagate. The flag carries it out of
    // the handler because co_await is not allowed inside a catch block.
    try {
        co_await resume(conversationId, contract);
    } catch (const CodexThreadUnavailable &) {
        unavailable = true;
    }
    // The contract passed on may have been cleared above for matching versions;
    // replaceUnavailableThread then falls back to the cached one.
    if (unavailable && self && !m_state.disposed)
        co_await replaceUnavailableThread(conversationId, accessId, contract);
}

// ---- replacing a thread --------------------------------------------------------------------

QCoro::Task<QString> ConversationLifecycle::replaceUnavailableThread(
        QString conversationId,
        std::optional<qint64> accessId,
        std::optional<WrenContract> contract)
{
    QPointer self(this);
    // With no contract passed, the cached one for the workspace is used so the new thread still
    // gets instructions. If none was ever fetched, none are sent and the contract version becomes
    // nullopt.
    if (!contract && accessId)
        contract = storedContract(*accessId);
    QJsonObject params = m_host.threadConfiguration();
    if (contract)
        params.insert(QStringLiteral("developerInstructions"),
                      m_host.developerInstructions(*contract));
    const QString method = QStringLiteral("thread/start");
    const QJsonObject result = co_await m_parts.runtime->request(method, params);
    const QString threadId = threadIdOf(result);
    // The check comes before any state change, so a failed start leaves the conversation on its
    // old id.
    if (threadId.isEmpty())
        throw CodexFailure(QStringLiteral("Konuşma yerel Codex kaydına bağlanamadı."));
    // The thread exists on the agent side even if the lifecycle is gone, so its id is still
    // returned.
    if (!self || m_state.disposed)
        co_return threadId;
    Conversation *conversation = m_state.findConversation(conversationId);
    if (!conversation)
        co_return threadId;
    diag(QStringLiteral("Orvane conversation thread replaced: ") + conversationId
         + QStringLiteral(" -> ") + threadId);
    // The conversation is keyed by thread id, so after this findConversation(conversationId) no
    // longer finds it; open then switches the view to the new id.
    conversation->id = threadId;
    // The version matches exactly the instructions sent, so with none sent a later
    // applyCurrentContract will send them.
    conversation->contractVersion = contract ? std::optional<qint64>(contract->version)
                                             : std::nullopt;
    conversation->updatedAt = nowIsoUtc();
    open(threadId);
    m_host.notifyChanged();

    // The cloud record moves only when a workspace and a sync exist. Any failure is only logged,
    // because the local conversation has already switched threads.
    if (accessId && m_parts.conversationSync) {
        std::optional<CloudConversationRecord> moved;
        try {
            co_await m_host.loadConnectionState();
            if (self && !m_state.disposed)
                moved = co_await m_parts.conversationSync->moveConversationRecord(
                        *accessId, conversationId, threadId);
        } catch (...) {
            diag(QStringLiteral("Orvane conversation record not moved: ")
                 + failureKind(std::current_exception()));
        }
        if (!self || m_state.disposed)
            co_return threadId;
        // The rebind runs detached, bound to this object, and only for a record with a positive
        // cloud id; replacement does not wait for it.
        if (moved && moved->conversationID > 0)
            runDetached(rebind(*accessId, moved->conversationID, threadId),
                        this,
                        QStringLiteral("Orvane conversation rebind"));
    }
    // Saving happens whenever the conversation was found, whether or not the cloud move succeeded.
    co_await m_host.saveConversations();
    co_return threadId;
}

// Points the cloud record at the new provider thread, with an idempotency key from writeKey for
// the "conversation-rebind" write.
QCoro::Task<void> ConversationLifecycle::rebind(qint64 accessId,
                                                qint64 conversationID,
                                                QString threadId)
{
    const QJsonObject body{
            {QStringLiteral("accessID"), accessId},
            {QStringLiteral("idempotencyKey"),
             CloudConversationSync::writeKey(QStringLiteral("conversation-rebind"), accessId)},
            {QStringLiteral("conversationID"), conversationID},
            {QStringLiteral("providerThreadID"), threadId}};
    try {
        co_await m_parts.conversationSync->write(endpoints::kConversationsUpdate, body);
    } catch (...) {
        // The write stays in the outbox and goes with the next replay.
        diag(QStringLiteral("Orvane conversation rebind queued: ")
             + failureKind(std::current_exception()));
    }
}

// ---- the cloud record ----------------------------------------------------------------------

QCoro::Task<CloudConversationRecord> ConversationLifecycle::ensureCloudConversation(
        QString conversationId, qint64 accessId)
{
    // Throws StateError for an unknown conversation and AuthFailure for one bound to a different
    // workspace.
    QPointer self(this);
    Conversation *conversation = m_state.findConversation(conversationId);
    if (!conversation)
        throw StateError(QStringLiteral("Konuşma bulunamadı."));
    if (conversation->accessId && conversation->accessId != accessId)
        throw AuthFailure(QStringLiteral("Bu konuşma başka bir Orvane çalışma alanına bağlı."));
    // An unbound conversation is bound to this workspace and saved before the cloud is asked.
    if (!conversation->accessId) {
        conversation->accessId = accessId;
        co_await m_host.saveConversations();
        if (!self || m_state.disposed)
            throw StateError(QStringLiteral("Konuşma kapatıldı."));
        // The pointer is looked up again because the conversation list may have changed during the
        // save.
        conversation = m_state.findConversation(conversationId);
        if (!conversation)
            throw StateError(QStringLiteral("Konuşma bulunamadı."));
    }
    if (!m_parts.conversationSync)
        throw AuthFailure(QStringLiteral("Orvane konuşması oluşturulamadı."));
    // The title is copied before the await, so later edits do not affect the request.
    const QString title = conversation->title;
    co_return co_await m_parts.conversationSync->ensureConversation(
            conversationId, title, accessId);
}

// ---- the actions ---------------------------------------------------------------------------

QCoro::Task<void> ConversationLifecycle::create()
{
    // Requires an active workspace and a sync; otherwise it throws before anything is written.
    QPointer self(this);
    const auto accessId = m_state.activeAccessId;
    if (!accessId)
        throw AuthFailure(QStringLiteral("Önce bir Orvane çalışma alanı seçin."));
    CloudConversationSync *sync = m_parts.conversationSync;
    if (!sync)
        throw AuthFailure(QStringLiteral("Orvane konuşması oluşturulamadı."));
    // The connection id is needed for the draft record.
    const qint64 connectionID = co_await sync->ensureConnection(*accessId);
    if (!self || m_state.disposed)
        co_return;
    // The contract is fetched before the draft is written, so an invalid contract stops creation
    // with no cloud record made.
    const WrenContract contract = co_await currentContract(*accessId);
    if (!self || m_state.disposed)
        co_return;

    // The cloud record comes first, under a draft key until the agent thread exists. One
    // left by an earlier attempt whose thread never started is used instead of a second one.
    std::optional<CloudConversationRecord> record;
    QString draftKey;
    if (const std::optional<QString> unused = sync->unusedDraft(*accessId)) {
        draftKey = *unused;
        record = sync->conversationRecord(*accessId, draftKey);
    } else {
        // A new draft key is "draft-" followed by a fresh writeKey for the workspace.
        draftKey = QStringLiteral("draft-")
                   + CloudConversationSync::writeKey(QStringLiteral("conversation"), *accessId);
        // The failure is captured and handled outside the catch because dropping the draft needs a
        // co_await.
        std::exception_ptr failed;
        try {
            co_await writeDraft(sync, *accessId, connectionID, draftKey);
        } catch (...) {
            failed = std::current_exception();
        }
        if (!self || m_state.disposed)
            co_return;
        record = sync->conversationRecord(*accessId, draftKey);
        // The draft is dropped if the write failed, the record is missing, or its cloud id is not
        // positive. The original failure is rethrown; otherwise AuthFailure is thrown.
        if (failed || !record || record->conversationID <= 0) {
            // Replayed later, the creation would make a cloud conversation nobody uses.
            co_await sync->dropDraft(*accessId, draftKey);
            if (failed)
                std::rethrow_exception(failed);
            throw AuthFailure(QStringLiteral("Orvane konuşması oluşturulamadı."));
        }
    }
    // Covers the reused-draft branch, where conversationRecord may find nothing usable.
    if (!record || record->conversationID <= 0)
        throw AuthFailure(QStringLiteral("Orvane konuşması oluşturulamadı."));

    // The thread starts with the fetched contract's instructions.
    QJsonObject params = m_host.threadConfiguration();
    params.insert(QStringLiteral("developerInstructions"), m_host.developerInstructions(contract));
    const QString method = QStringLiteral("thread/start");
    const QJsonObject result = co_await m_parts.runtime->request(method, params);
    if (!self || m_state.disposed)
        co_return;
    const QString threadId = threadIdOf(result);
    if (threadId.isEmpty())
        throw CodexFailure(QStringLiteral("Konuşma yerel Codex kaydına bağlanamadı."));

    // The new conversation is prepended to the list. Its contractVersion prefers the record's
    // positive contractVersion; for example, a record holding 0 or none takes contract.version.
    Conversation conversation;
    conversation.id = threadId;
    conversation.title = kNewTitle;
    conversation.createdAt = nowIsoUtc();
    conversation.updatedAt = conversation.createdAt;
    conversation.status = QStringLiteral("open");
    conversation.accessId = accessId;
    conversation.contractVersion = record->contractVersion && *record->contractVersion > 0
                                           ? *record->contractVersion
                                           : contract.version;
    m_state.conversations.prepend(conversation);
    open(threadId);
    m_parts.models->adoptModel(textOf(result.value(QLatin1StringView("model"))));
    // Called without an agent value, unlike resume.
    m_parts.models->syncEffort();
    m_host.notifyChanged();

    // Moves the record from the draft key to the thread id. It runs before saveConversations, and
    // a failure here propagates out of create.
    co_await sync->moveConversationRecord(*accessId, draftKey, threadId);
    if (!self || m_state.disposed)
        co_return;
    // The conversation exists from here on, whatever the cloud says of its thread id.
    co_await m_host.saveConversations();
    if (!self || m_state.disposed)
        co_return;
    // Stores the provider thread id on the cloud record, under its own "conversation-thread"
    // idempotency key.
    const QJsonObject threadBody{
            {QStringLiteral("accessID"), *accessId},
            {QStringLiteral("idempotencyKey"),
             CloudConversationSync::writeKey(QStringLiteral("conversation-thread"), *accessId)},
            {QStringLiteral("conversationID"), record->conversationID},
            {QStringLiteral("providerThreadID"), threadId}};
    try {
        co_await sync->write(endpoints::kConversationsUpdate, threadBody);
    } catch (...) {
        // The write waits in the outbox and goes with the next replay.
        diag(QStringLiteral("Orvane conversation thread id queued: ")
             + failureKind(std::current_exception()));
    }
}

// Writes the create request with the fixed title, the selected model or null, and a null provider
// thread. The draft key goes to write, the same key create later passes to conversationRecord and
// dropDraft.
QCoro::Task<void> ConversationLifecycle::writeDraft(CloudConversationSync *sync,
                                                    qint64 accessId,
                                                    qint64 connectionID,
                                                    QString draftKey)
{
    const auto model = m_parts.models->model();
    const QJsonObject body{
            {QStringLiteral("accessID"), accessId},
            {QStringLiteral("idempotencyKey"),
             CloudConversationSync::writeKey(QStringLiteral("conversation"), accessId)},
            {QStringLiteral("connectionID"), connectionID},
            {QStringLiteral("title"), kNewTitle},
            {QStringLiteral("model"), model ? QJsonValue(*model) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("providerThreadID"), QJsonValue::Null}};
    const std::optional<QString> draftThread = draftKey;
    co_await sync->write(endpoints::kConversationsCreate, body, draftThread);
}

// An unknown id is ignored. A conversation bound to another workspace throws until that workspace
// is active.
QCoro::Task<void> ConversationLifecycle::select(QString conversationId)
{
    const Conversation *conversation = m_state.findConversation(conversationId);
    if (!conversation)
        co_return;
    if (conversation->accessId && conversation->accessId != m_state.activeAccessId)
        throw AuthFailure(
                QStringLiteral("Bu konuşmanın Orvane çalışma alanını seçerek yeniden deneyin."));
    co_await resumeWithCurrentContract(conversationId);
}

// Does nothing with no open conversation. The cloud status is written only with an active
// workspace; otherwise the archive is local only.
QCoro::Task<void> ConversationLifecycle::archive()
{
    QPointer self(this);
    if (!m_state.openConversationId)
        co_return;
    const QString conversationId = *m_state.openConversationId;
    // ensureCloudConversation binds an unbound conversation here or throws for another workspace.
    // A failed archive write propagates, leaving the local status unchanged.
    if (const auto accessId = m_state.activeAccessId) {
        const CloudConversationRecord record = co_await ensureCloudConversation(conversationId,
                                                                                *accessId);
        if (!self || m_state.disposed)
            co_return;
        if (record.conversationID > 0) {
            const QJsonObject body{{QStringLiteral("accessID"), *accessId},
                                   {QStringLiteral("idempotencyKey"),
                                    CloudConversationSync::writeKey(
                                            QStringLiteral("conversation-archive"), *accessId)},
                                   {QStringLiteral("conversationID"), record.conversationID},
                                   {QStringLiteral("status"), QStringLiteral("archived")}};
            co_await m_parts.conversationSync->write(endpoints::kConversationsUpdate, body);
            if (!self || m_state.disposed)
                co_return;
        }
    }
    Conversation *conversation = m_state.findConversation(conversationId);
    if (!conversation)
        co_return;
    conversation->status = QStringLiteral("archived");
    conversation->updatedAt = nowIsoUtc();
    // Checked again because another conversation may have been opened during the awaits; messages
    // are cleared only when the archived one is still open.
    if (m_state.openConversationId == conversationId) {
        m_state.openConversationId.reset();
        m_state.messages.clear();
    }
    m_host.notifyChanged();
    co_await m_host.saveConversations();
}

} // namespace orvane
