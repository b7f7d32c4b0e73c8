#pragma once

#include <storage/chatmessage.h>

#include <QJsonObject>
#include <QList>
#include <QString>

namespace orvane::messagelist {

// Adds the message, or replaces its text (appends to it with `delta`). The author of an
// existing message never changes.
void upsert(QList<ChatMessage> &messages,
            const QString &id,
            const QString &author,
            const QString &text,
            bool delta = false);

// Shows an item the agent reports: an assistant text as "Codex", a user message as "Siz" (or
// "Orvane" for a system job) with its visible text. Other items are not shown.
void hydrateItem(QList<ChatMessage> &messages, const QJsonObject &item);

// The notice of a restored turn that ended without a usable answer, as "Durum".
void hydrateTurnOutcome(QList<ChatMessage> &messages, const QJsonObject &turn);

// The id of a turn's notice: "turn-status-" and the turn id.
QString noticeId(const QString &turnId);

} // namespace orvane::messagelist
