#pragma once

#include <QString>

namespace orvane {

// One message of the open conversation as the desktop page shows it. Held in memory only: the
// agent keeps the thread's content and it is rebuilt from there on resume.
struct ChatMessage
{
    // The agent's item id, or "turn-status-" and a turn id for a turn's notice.
    QString id;
    // "Codex", "Siz", "Orvane" or "Durum".
    QString author;
    // The visible text; grows while an answer streams.
    QString text;

    friend bool operator==(const ChatMessage &, const ChatMessage &) = default;
};

} // namespace orvane
