/*
 * Builds the chat list for a conversation from agent items and restored turns. Every path goes
 * through upsert, which finds messages by id, so replaying the same items or a turn's notice again
 * updates entries in place instead of duplicating them. Assistant and user text are first cut down
 * to their visible part by turntext.
 */
#include "messagelist.h"

#include "turntext.h"

#include <core/diagnostics.h>

namespace orvane::messagelist {

void upsert(QList<ChatMessage> &messages,
            const QString &id,
            const QString &author,
            const QString &text,
            bool delta)
{
    // From the end: a streamed message is nearly always the last one, and a long conversation
    // must not be walked once per delta. Ids are unique, so the direction changes nothing else.
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (messages.at(i).id != id)
            continue;
        ChatMessage &message = messages[i];
        // A delta for an id not yet listed falls through to the append below and starts that
        // message with this piece.
        if (delta)
            message.text += text;
        else
            message.text = text;
        return;
    }
    messages.append(ChatMessage{id, author, text});
}

void hydrateItem(QList<ChatMessage> &messages, const QJsonObject &item)
{
    const QString type = item.value(QLatin1StringView("type")).toString();
    const QString id = item.value(QLatin1StringView("id")).toString();
    if (type == u"agentMessage") {
        const QString visible = turntext::visibleAssistantText(
                item.value(QLatin1StringView("text")).toString());
        // An assistant item with only whitespace left after filtering adds nothing, and an entry
        // already listed under that id is left unchanged.
        if (!visible.trimmed().isEmpty())
            upsert(messages, id, QStringLiteral("Codex"), visible);
        return;
    }
    if (type == u"userMessage") {
        const QString text = turntext::userItemText(item);
        // The system-job marker is tested on the full text, before visibleUserText produces what
        // is shown.
        const QString author = text.startsWith(QStringLiteral("ORVANE_SYSTEM_JOB\n"))
                                       ? QStringLiteral("Orvane")
                                       : QStringLiteral("Siz");
        upsert(messages, id, author, turntext::visibleUserText(text));
    }
}

void hydrateTurnOutcome(QList<ChatMessage> &messages, const QJsonObject &turn)
{
    diag(QStringLiteral("Codex restored turn: status=")
         + turn.value(QLatin1StringView("status")).toString() + QStringLiteral(" items=")
         + turntext::itemSummary(turn));
    const QString turnId = turn.value(QLatin1StringView("id")).toString();
    const auto notice = turntext::outcomeNotice(turn);
    // Without a turn id there is no stable notice id, so no notice is added.
    if (notice && !turnId.isEmpty())
        upsert(messages, noticeId(turnId), QStringLiteral("Durum"), *notice);
}

QString noticeId(const QString &turnId)
{
    return QStringLiteral("turn-status-") + turnId;
}

} // namespace orvane::messagelist
