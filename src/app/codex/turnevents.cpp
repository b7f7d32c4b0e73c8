/*
 * Routes the agent's turn notifications into the shared SessionState for the open conversation or
 * the thread whose turn is mirrored to the cloud; everything else is ignored. Assistant text
 * passes through SpokenOutput, whose visible part updates the message list and the cloud record
 * while spoken segments go to speak(). turn/started sets running and currentTurnId; turn/completed
 * and a non-retrying error clear them, record the ended id, hand the cloud record to conversation
 * sync and finish the local run. Completion and error events of a turn other than the running one
 * are dropped through isStale.
 */
#include "turnevents.h"

#include "localruns.h"
#include "messagelist.h"
#include "sessionstate.h"
#include "spokenoutput.h"
#include "turntext.h"

#include <cloudsync/cloudconversationsync.h>
#include <core/diagnostics.h>
#include <core/safefailure.h>
#include <ports/toolservercontrol.h>

#include <QJsonArray>
#include <QStringList>

namespace orvane {
namespace {

QString stringOf(const QJsonObject &object, QLatin1StringView key)
{
    return object.value(key).toString();
}

} // namespace

TurnEvents::TurnEvents(SessionState &state, Parts parts, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_parts(parts)
{}

void TurnEvents::handle(const QString &method, const QJsonObject &params)
{
    const QString threadId = stringOf(params, QLatin1StringView("threadId"));
    // An event counts when its thread is the open conversation or owns the cloud turn; an empty
    // thread id is always dropped.
    const bool current = !threadId.isEmpty() && m_state.openConversationId == threadId;
    if (!current && (threadId.isEmpty() || !m_state.cloudTurnBelongsTo(threadId)))
        return;

    // turn/started and item events are not checked for staleness; only completion and error are.
    if (method == u"turn/started") {
        turnStarted(threadId, params);
    } else if (method == u"item/agentMessage/delta") {
        const QString itemId = stringOf(params, QLatin1StringView("itemId"));
        const QString delta = stringOf(params, QLatin1StringView("delta"));
        applyOutput(threadId, itemId, m_parts.spoken->add(threadId, itemId, delta), current);
    } else if (method == u"item/started" || method == u"item/completed") {
        itemEvent(threadId,
                  method == u"item/completed",
                  params.value(QLatin1StringView("item")).toObject(),
                  current);
    } else if (method == u"turn/completed") {
        const QJsonObject turn = params.value(QLatin1StringView("turn")).toObject();
        // turn/completed carries its id inside the turn object, error carries it at the top level.
        if (concernsRunningTurn(method, threadId, stringOf(turn, QLatin1StringView("id"))))
            turnCompleted(threadId, turn, current);
    } else if (method == u"error") {
        if (concernsRunningTurn(method, threadId, stringOf(params, QLatin1StringView("turnId"))))
            error(threadId, params, current);
    }
}

bool TurnEvents::isStale(const QString &threadId, const QString &turnId) const
{
    // An event without a turn id, or one arriving while nothing runs, is accepted.
    if (turnId.isEmpty() || !m_state.running)
        return false;
    std::optional<QString> running = m_state.currentTurnId;
    // Before turn/started reports an id, the cloud turn's id, when it has one, is used instead.
    if ((!running || running->isEmpty()) && m_state.cloudTurnBelongsTo(threadId))
        running = m_state.cloudTurn->turnId;
    if (running && !running->isEmpty())
        return *running != turnId;
    // With no running id known, only recently ended turns are stale: a late error for ended turn
    // t1 while the next turn is starting is dropped.
    return m_endedTurns.contains(turnId);
}

bool TurnEvents::concernsRunningTurn(const QString &method,
                                     const QString &threadId,
                                     const QString &turnId)
{
    if (!isStale(threadId, turnId))
        return true;
    diag(QStringLiteral("Codex stale turn event ignored: method=") + method
         + QStringLiteral(" turn=") + turnId + QStringLiteral(" running=")
         + m_state.currentTurnId.value_or(QStringLiteral("(starting)")));
    return false;
}

void TurnEvents::noteEnded(const std::optional<QString> &turnId)
{
    // Empty and already recorded ids are skipped; the list keeps the newest kEndedTurnsKept ids,
    // dropping the oldest first.
    if (!turnId || turnId->isEmpty() || m_endedTurns.contains(*turnId))
        return;
    m_endedTurns.append(*turnId);
    if (m_endedTurns.size() > kEndedTurnsKept)
        m_endedTurns.removeFirst();
}

void TurnEvents::turnStarted(const QString &threadId, const QJsonObject &params)
{
    const bool current = m_state.openConversationId == threadId;
    // Left-over parsers of the previous turn are flushed before startTurn() clears the spoken set,
    // so their segments are still deduplicated against that turn.
    flush(threadId, current);
    m_parts.spoken->startTurn();
    const QString turnId = params.value(QLatin1StringView("turn"))
                                   .toObject()
                                   .value(QLatin1StringView("id"))
                                   .toString();
    m_state.running = true;
    m_state.currentTurnId = turnId;
    // The cloud turn adopts only the first reported turn id; one it already has is kept.
    if (m_state.cloudTurnBelongsTo(threadId) && !m_state.cloudTurn->turnId)
        m_state.cloudTurn->turnId = turnId;
}

void TurnEvents::itemEvent(const QString &threadId,
                           bool completed,
                           const QJsonObject &item,
                           bool current)
{
    const QString type = stringOf(item, QLatin1StringView("type"));
    if (completed && type == u"mcpToolCall") {
        QString tool = stringOf(item, QLatin1StringView("tool"));
        // The tool name falls back to the item's name field; the kind is chosen by substring,
        // business data being the default.
        if (tool.isEmpty())
            tool = stringOf(item, QLatin1StringView("name"));
        QString kind;
        QString title;
        if (tool.contains(u"execute_orvane_action")) {
            kind = QStringLiteral("capability.execute");
            title = QStringLiteral("Orvane işlemi tamamlandı");
        } else if (tool.contains(u"list_orvane_capabilities")) {
            kind = QStringLiteral("capability.prepare");
            title = QStringLiteral("Kullanılabilir işlemler kontrol edildi");
        } else {
            kind = QStringLiteral("business_data.query");
            title = QStringLiteral("İşletme verileri kontrol edildi");
        }
        const bool failed = stringOf(item, QLatin1StringView("status")) == u"failed";
        if (failed)
            title += QStringLiteral(": başarısız");
        m_parts.runs->recordActivity(
                kind, failed ? QStringLiteral("failed") : QStringLiteral("completed"), title);
    }
    const QJsonValue id = item.value(QLatin1StringView("id"));
    // Agent messages never go through hydration: item/started is ignored and completion finishes
    // the item's parser. An agentMessage whose id is not a string falls through to hydration.
    if (type == u"agentMessage" && id.isString()) {
        if (completed) {
            const QString itemId = id.toString();
            applyOutput(threadId,
                        itemId,
                        m_parts.spoken->finishItem(
                                threadId, itemId, stringOf(item, QLatin1StringView("text"))),
                        current);
        }
        return;
    }
    // Other items reach the message list only for the open conversation.
    if (current)
        messagelist::hydrateItem(m_state.messages, item);
}

void TurnEvents::turnCompleted(const QString &threadId, const QJsonObject &turn, bool current)
{
    m_parts.toolServer->setExplicitIntent(false);
    // Streamed left-overs are applied first so the final texts below overwrite them.
    flush(threadId, current);
    // A copy, because the shared cloud turn is reset below while the texts and the sync queue
    // still need it.
    std::optional<CloudTurn> cloudTurn;
    if (m_state.cloudTurnBelongsTo(threadId))
        cloudTurn = m_state.cloudTurn;

    // The final texts replace what streamed in.
    for (const QJsonValue &entry : turn.value(QLatin1StringView("items")).toArray()) {
        const QJsonObject item = entry.toObject();
        const QString itemId = stringOf(item, QLatin1StringView("id"));
        if (stringOf(item, QLatin1StringView("type")) != u"agentMessage" || itemId.isEmpty())
            continue;
        const QString visible = turntext::visibleAssistantText(
                stringOf(item, QLatin1StringView("text")));
        // An item whose final text shows nothing is skipped, leaving the streamed text in place.
        if (visible.trimmed().isEmpty())
            continue;
        if (current)
            messagelist::upsert(m_state.messages, itemId, QStringLiteral("Codex"), visible);
        if (cloudTurn)
            cloudTurn->setText(itemId, visible);
    }

    m_parts.spoken->endLocalTurn(threadId);
    const QString status = stringOf(turn, QLatin1StringView("status"));
    diag(QStringLiteral("Codex turn completed: status=") + status + QStringLiteral(" items=")
         + turntext::itemSummary(turn));
    const std::optional<QString> notice = turntext::outcomeNotice(turn);
    QString outcome;
    // Example: status "completed" with an outcome notice still gives "failed"; "interrupted" and
    // "cancelled" both give "cancelled".
    if (status == u"failed")
        outcome = QStringLiteral("failed");
    else if (status == u"interrupted" || status == u"cancelled")
        outcome = QStringLiteral("cancelled");
    else
        outcome = notice ? QStringLiteral("failed") : QStringLiteral("completed");

    const QString turnId = stringOf(turn, QLatin1StringView("id"));
    // Without an id in the turn object, the running id is recorded as ended.
    noteEnded(turnId.isEmpty() ? m_state.currentTurnId : std::optional<QString>(turnId));
    m_state.running = false;
    m_state.currentTurnId.reset();
    if (m_state.cloudTurnBelongsTo(threadId))
        m_state.cloudTurn.reset();
    // The run's text is the cloud record's texts joined by line feeds, and empty when no cloud
    // turn was mirrored.
    QStringList texts;
    if (cloudTurn) {
        for (const auto &[itemId, text] : std::as_const(cloudTurn->texts))
            texts.append(text);
        if (m_parts.conversationSync)
            m_parts.conversationSync->queueTurnCompletion(*cloudTurn, turn, outcome);
    }
    m_parts.runs->finish(outcome, texts.join(QLatin1Char('\n')));

    if (current && notice && !turnId.isEmpty())
        messagelist::upsert(
                m_state.messages, messagelist::noticeId(turnId), QStringLiteral("Durum"), *notice);
    // On a failed status lastError takes the notice, or is cleared when there is none.
    if (status == u"failed")
        m_state.lastError = notice;
}

void TurnEvents::error(const QString &threadId, const QJsonObject &params, bool current)
{
    const QString message = safeFailure(params.value(QLatin1StringView("error")),
                                        QStringLiteral("Codex yanıt üretirken hata oluştu."));
    m_state.lastError = message;
    if (current) {
        // The notice id falls back from the event's turn id to the running one, then to "current".
        QString turnId = stringOf(params, QLatin1StringView("turnId"));
        if (turnId.isEmpty())
            turnId = m_state.currentTurnId.value_or(QString());
        if (turnId.isEmpty())
            turnId = QStringLiteral("current");
        messagelist::upsert(
                m_state.messages, messagelist::noticeId(turnId), QStringLiteral("Durum"), message);
    }
    // When the agent retries, lastError and the notice are set but the turn keeps running.
    if (params.value(QLatin1StringView("willRetry")).toBool(false))
        return;
    endTurnAsFailed(threadId);
}

void TurnEvents::endTurnAsFailed(const QString &threadId)
{
    m_parts.toolServer->setExplicitIntent(false);
    std::optional<CloudTurn> cloudTurn;
    if (m_state.cloudTurnBelongsTo(threadId)) {
        cloudTurn = m_state.cloudTurn;
        m_state.cloudTurn.reset();
    }
    // The ended id prefers currentTurnId and falls back on the cloud turn's id.
    noteEnded(m_state.currentTurnId ? m_state.currentTurnId
                                    : (cloudTurn ? cloudTurn->turnId : std::nullopt));
    m_state.running = false;
    m_state.currentTurnId.reset();
    m_parts.spoken->endLocalTurn(threadId);
    // With no final turn object, the sync gets an empty one and the outcome failed.
    if (cloudTurn && m_parts.conversationSync)
        m_parts.conversationSync->queueTurnCompletion(
                *cloudTurn, QJsonObject(), QStringLiteral("failed"));
    m_parts.runs->finish(QStringLiteral("failed"));
}

void TurnEvents::applyOutput(const QString &threadId,
                             const QString &itemId,
                             const SayStreamOutput &output,
                             bool current)
{
    if (!output.visibleText.isEmpty()) {
        // Visible text is added to the cloud record even for a thread that is not open.
        if (m_state.cloudTurnBelongsTo(threadId)) {
            m_state.cloudTurn->appendText(itemId, output.visibleText);
        }
        if (current)
            messagelist::upsert(
                    m_state.messages, itemId, QStringLiteral("Codex"), output.visibleText, true);
    }
    if (output.spoken.isEmpty())
        return;
    const auto workspace = speakingWorkspace(threadId);
    // The workspace's say switch is refreshed from conversation sync before each batch of segments
    // is spoken.
    if (workspace && m_parts.conversationSync)
        m_parts.spoken->setSayEnabled(*workspace, m_parts.conversationSync->sayEnabled(*workspace));
    m_parts.spoken->speak(threadId, workspace, output.spoken);
}

void TurnEvents::flush(const QString &threadId, bool current)
{
    // Each flushed item is applied in the order it began.
    for (const auto &[itemId, output] : m_parts.spoken->flush(threadId))
        applyOutput(threadId, itemId, output, current);
}

std::optional<qint64> TurnEvents::speakingWorkspace(const QString &threadId) const
{
    // The cloud turn's workspace wins; the open conversation uses its own workspace, else the
    // active one; any other thread gets none, so speak() refuses it.
    if (m_state.cloudTurnBelongsTo(threadId))
        return m_state.cloudTurn->accessId;
    if (m_state.openConversationId == threadId) {
        if (const Conversation *open = m_state.openConversation(); open && open->accessId)
            return open->accessId;
        return m_state.activeAccessId;
    }
    return std::nullopt;
}

} // namespace orvane
