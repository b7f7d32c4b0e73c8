/*
 * Starts and interrupts agent turns for the open conversation, working on the session state, the
 * host and the collaborators in `Parts`. `send` checks the preconditions, applies the contract and
 * checks again, then hands over to `start`. `start` detects the intent, reloads the tools for an
 * explicit intent and names a still-untitled conversation. It then writes the title and the user's
 * message to the cloud, records the cloud turn and the run, sets `running` and sends "turn/start".
 * After each await it checks whether the object or the session is gone. Any exception in the
 * cloud, run or start steps goes through `rollBack` and is thrown again.
 */
#include "turnstarter.h"

#include "codexruntime.h"
#include "conversationlifecycle.h"
#include "localruns.h"
#include "modelselection.h"
#include "orvanetoolcheck.h"
#include "sessionhost.h"
#include "sessionstate.h"
#include "spokenoutput.h"
#include "turnintent.h"
#include "turntext.h"

#include <cloud/authcontract.h>
#include <cloudsync/cloudconversationsync.h>
#include <core/failure.h>
#include <core/timetext.h>
#include <ports/toolservercontrol.h>

#include <QJsonArray>
#include <QPointer>

namespace orvane {
namespace {

const QString kNewTitle = QStringLiteral("Yeni konuşma");

// `maySend` refuses these two statuses, so no turn starts in an archived or closed conversation.
bool isReadOnly(const Conversation &conversation)
{
    return conversation.status == u"archived" || conversation.status == u"closed";
}

} // namespace

TurnStarter::TurnStarter(SessionState &state, SessionHost &host, Parts parts, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_host(host)
    , m_parts(parts)
{}

// Text made only of white space, such as "   ", trims to empty and is refused.
bool TurnStarter::maySend(const QString &text) const
{
    const Conversation *open = m_state.openConversation();
    return m_host.connected() && !m_state.running && open && !isReadOnly(*open)
           && !text.trimmed().isEmpty();
}

QCoro::Task<bool> TurnStarter::send(QString text, std::optional<QString> displayText)
{
    // The coroutine may resume after this object is deleted, and the guarded pointer lets each
    // resume point detect that.
    QPointer self(this);
    if (!maySend(text))
        co_return false;
    const QString threadId = *m_state.openConversationId;
    co_await m_parts.lifecycle->applyCurrentContract(threadId);
    // While the contract was applied the user may have opened another conversation or another turn
    // may have started. Either case ends quietly with false rather than an exception.
    if (!self || m_state.disposed || m_state.running || m_state.openConversationId != threadId)
        co_return false;
    co_return co_await start(threadId, text, displayText);
}

QCoro::Task<bool> TurnStarter::start(QString threadId,
                                     QString text,
                                     std::optional<QString> displayText)
{
    QPointer self(this);
    // The lambda captures by reference, so each call reads `self` and the session's `disposed`
    // flag as they are at that moment.
    const auto gone = [&] { return !self || m_state.disposed; };
    // The access is taken before any await, so every cloud write of this turn uses the same access
    // even if the active one changes meanwhile.
    const auto accessId = m_state.activeAccessId;
    const QString prompt = text.trimmed();
    // `display` is what the user sees, and the title and the cloud message use it. `prompt` drives
    // intent detection and the agent's text.
    const QString display = displayText ? displayText->trimmed() : prompt;

    const bool systemJob = turnintent::isSystemJob(prompt);
    // In a thread that has run a system job, a send word alone, such as "cevapla", is enough for a
    // social send.
    const turnintent::Intent intent = turnintent::detect(
            prompt, m_state.systemJobThreads.contains(threadId));
    const bool explicitIntent = intent != turnintent::Intent::none;
    if (explicitIntent) {
        // The action tools must be there for this turn.
        const QString reload = QStringLiteral("config/mcpServer/reload");
        // The reply is not used; the request is awaited only so that the reload has finished
        // before the tool check.
        co_await m_parts.runtime->request(reload, QJsonObject());
        if (gone())
            co_return false;
        co_await OrvaneToolCheck::ensure(m_parts.runtime);
        if (gone() || m_state.running || m_state.openConversationId != threadId)
            co_return false;
    }
    const QString agentText = turnintent::agentText(intent, prompt);

    ToolServerControl *toolServer = m_parts.toolServer;
    // This is set on every turn, so a flag left by an earlier explicit turn does not carry over;
    // `rollBack` clears it again.
    toolServer->setExplicitIntent(explicitIntent);
    if (!systemJob)
        toolServer->bindJobAutomation(std::nullopt);
    m_parts.spoken->markLocalTurn(threadId);

    bool titled = false;
    QString title;
    // Only a conversation still carrying the placeholder title gets named. A 60-character first
    // message gives a title of its first 48 code points.
    if (Conversation *conversation = m_state.findConversation(threadId);
        conversation && conversation->title == kNewTitle) {
        title = turntext::firstCodePoints(display, kTitleLength);
        conversation->title = title;
        titled = true;
        // The new title shows locally at once, before any cloud step.
        m_host.notifyChanged();
    }
    // The title's cloud write, once it is in the outbox (it reaches the cloud from there).
    QString titleKey;
    bool titleQueued = false;

    // From here on a failure must leave nothing of the turn behind.
    try {
        // The failure is thrown inside the `try`, so the catch block can still take back the title
        // set above.
        if (!accessId)
            throw AuthFailure(QStringLiteral("Önce bir Orvane çalışma alanı seçin."));
        CloudConversationSync *sync = m_parts.conversationSync;
        if (!sync)
            throw AuthFailure(QStringLiteral("Orvane konuşma bağlantısı geçersiz."));
        // Earlier turns reach the cloud before this one's message.
        co_await sync->completionsSettled();
        if (gone())
            co_return false;
        const CloudConversationRecord record = co_await m_parts.lifecycle->ensureCloudConversation(
                threadId, *accessId);
        if (gone())
            co_return false;
        // A non-positive id from the cloud is treated as a failed conversation link.
        if (record.conversationID <= 0 || record.connectionID <= 0)
            throw AuthFailure(QStringLiteral("Orvane konuşma bağlantısı geçersiz."));
        if (titled) {
            // The conversation is looked up again after the awaits, and its current title is sent,
            // which the user may have changed meanwhile. If the conversation is gone, `display` is
            // sent instead.
            const Conversation *conversation = m_state.findConversation(threadId);
            titleKey = CloudConversationSync::writeKey(QStringLiteral("conversation-title"),
                                                       *accessId);
            const QJsonObject body{{QStringLiteral("accessID"), *accessId},
                                   {QStringLiteral("idempotencyKey"), titleKey},
                                   {QStringLiteral("conversationID"), record.conversationID},
                                   {QStringLiteral("title"),
                                    conversation ? conversation->title : display}};
            co_await sync->write(endpoints::kConversationsUpdate, body);
            if (gone())
                co_return false;
            // This is set only once the write returned. If the write threw, the catch block asks
            // the sync whether `titleKey` is still waiting to learn whether the title will arrive.
            titleQueued = true;
        }
        const auto model = m_parts.models->model();
        // A retry of the same text in the same conversation gets the earlier message back, with
        // its idempotency key.
        const CloudMessage message = userMessage(
                threadId, *accessId, record.conversationID, display, model);
        co_await sync->appendMessage(message);
        if (gone())
            co_return false;

        CloudTurn cloudTurn;
        cloudTurn.threadId = threadId;
        cloudTurn.accessId = *accessId;
        cloudTurn.connectionID = record.connectionID;
        cloudTurn.conversationID = record.conversationID;
        cloudTurn.model = model;
        // The cloud turn exists before "turn/start", because the turn's events may arrive before
        // the request's reply. Its turn id is filled in later.
        m_state.cloudTurn = cloudTurn;

        // A system job starts no run record.
        if (!systemJob) {
            const std::optional<QString> profile = sync->selectedModelProfileID();
            co_await m_parts.runs->start(
                    record.conversationID, profile, display, m_state.messages.size());
            if (gone())
                co_return false;
        }

        // `running` is set only after every cloud step succeeded. A failure of the request below
        // still reaches the catch block, which clears it.
        m_state.running = true;
        m_host.notifyChanged();

        // The host's permission configuration is the base, and `insert` replaces any key of the
        // same name in it.
        QJsonObject params = m_host.turnPermissionConfiguration();
        params.insert(QStringLiteral("threadId"), threadId);
        // The agent gets the composed text with the intent header, while the cloud message holds
        // only `display`.
        params.insert(QStringLiteral("input"),
                      QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                             {QStringLiteral("text"), agentText}}});
        if (model)
            params.insert(QStringLiteral("model"), *model);
        if (const auto effort = m_parts.models->effort())
            params.insert(QStringLiteral("effort"), *effort);
        const QString method = QStringLiteral("turn/start");
        const QJsonObject result = co_await m_parts.runtime->request(method, params);
        if (gone())
            co_return false;
        // A reply without a turn id gives an empty string, which the two checks below ignore.
        const QString turnId = result.value(QLatin1StringView("turn"))
                                       .toObject()
                                       .value(QLatin1StringView("id"))
                                       .toString();
        // The turn may have started, streamed and even completed before this reply came.
        if (m_state.running && !turnId.isEmpty())
            m_state.currentTurnId = turnId;
        // The id is filled in only when the cloud turn still belongs to this thread and the turn's
        // events have not already set it.
        if (m_state.cloudTurn && m_state.cloudTurn->threadId == threadId
            && !m_state.cloudTurn->turnId && !turnId.isEmpty())
            m_state.cloudTurn->turnId = turnId;
        // A turn started: the same text sent again is a new message.
        m_unanswered.reset();
        // The conversation's time is stamped only for a turn that started.
        if (Conversation *conversation = m_state.findConversation(threadId))
            conversation->updatedAt = nowIsoUtc();
        m_host.saveConversationsLater();
    } catch (...) {
        if (!gone()) {
            rollBack(threadId);
            // A title the cloud will never hear of goes back, so that the next send names the
            // conversation (and tells the cloud) again.
            Conversation *conversation = m_state.findConversation(threadId);
            // The title counts as delivered once the write returned, or while the sync still holds
            // it under its key.
            const bool titleWaits = titleQueued
                                    || (m_parts.conversationSync && !titleKey.isEmpty()
                                        && m_parts.conversationSync->waiting(titleKey));
            // The title is reset only if it is still the one set here, so a rename by the user
            // during the send is kept.
            if (titled && !titleWaits && conversation && conversation->title == title) {
                conversation->title = kNewTitle;
                m_host.notifyChanged();
                m_host.saveConversationsLater();
            }
        }
        throw;
    }
    co_return true;
}

CloudMessage TurnStarter::userMessage(const QString &threadId,
                                      qint64 accessId,
                                      qint64 conversationID,
                                      const QString &content,
                                      const std::optional<QString> &model)
{
    // A stored message is reused only if thread, access, conversation and content all match. The
    // model is not compared, so the reused message keeps its first model and time.
    if (m_unanswered && m_unanswered->threadId == threadId
        && m_unanswered->message.accessId == accessId
        && m_unanswered->message.conversationID == conversationID
        && m_unanswered->message.content == content)
        return m_unanswered->message;
    CloudMessage message;
    message.accessId = accessId;
    message.conversationID = conversationID;
    message.role = QStringLiteral("user");
    message.content = content;
    message.status = QStringLiteral("completed");
    message.model = model;
    // Each fresh message gets a new key and replaces the stored one, so only the latest unanswered
    // send is kept.
    message.idempotencyKey = CloudConversationSync::writeKey(QStringLiteral("message"), accessId);
    message.observedAt = nowIsoUtc();
    m_unanswered = UnansweredMessage{threadId, message};
    return message;
}

// The title and `m_unanswered` are left alone here. The caller handles the title, and the stored
// message must outlive the failure for a retry.
void TurnStarter::rollBack(const QString &threadId)
{
    m_parts.toolServer->setExplicitIntent(false);
    m_state.running = false;
    if (m_state.cloudTurn && m_state.cloudTurn->threadId == threadId)
        m_state.cloudTurn.reset();
    m_parts.spoken->endLocalTurn(threadId);
    m_parts.runs->finish(QStringLiteral("failed"));
}

// Nothing is sent while the turn id is unknown, for example between "turn/start" and its reply.
QCoro::Task<void> TurnStarter::interrupt()
{
    QPointer self(this);
    const Conversation *open = m_state.openConversation();
    if (!open || !m_state.currentTurnId)
        co_return;
    const QJsonObject params{{QStringLiteral("threadId"), open->id},
                             {QStringLiteral("turnId"), *m_state.currentTurnId}};
    const QString method = QStringLiteral("turn/interrupt");
    co_await m_parts.runtime->request(method, params);
    if (!self || m_state.disposed)
        co_return;
    // The run is marked cancelled only after the runtime answered the interrupt request.
    m_parts.runs->finish(QStringLiteral("cancelled"));
}

} // namespace orvane
