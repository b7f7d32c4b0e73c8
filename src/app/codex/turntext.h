#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace orvane::turntext {

// What the user sees of a user message the agent reports: the preambles of system jobs,
// remote jobs and explicit intents give way to the user's own words or a short description.
QString visibleUserText(const QString &text);

// The text of a "userMessage" item: its text entries joined with line feeds.
QString userItemText(const QJsonObject &item);

// The visible text of an assistant text (marked spoken passages unwrapped).
QString visibleAssistantText(const QString &text);

// The notice shown under a turn that ended without a usable answer, if any.
std::optional<QString> outcomeNotice(const QJsonObject &turn);

// The first `limit` Unicode code points (a surrogate pair is never split).
QString firstCodePoints(const QString &text, qsizetype limit);

// "<type>:<status or phase or unknown>" for each item of the turn, comma-separated.
QString itemSummary(const QJsonObject &turn);

} // namespace orvane::turntext
