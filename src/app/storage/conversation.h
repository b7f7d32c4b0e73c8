#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace orvane {

// One local conversation, which is one agent thread. The session service changes its fields in
// place and saves the whole list (JsonConversationStore).
struct Conversation
{
    // The agent's thread id; replaced when the thread has to be replaced.
    QString id;
    QString title;
    // UTC ISO-8601 texts (isoUtc).
    QString createdAt;
    QString updatedAt;
    // "open", "archived" or "closed".
    QString status;
    // The cloud workspace it belongs to; none until it is bound to one.
    std::optional<qint64> accessId;
    // The assistant contract version whose instructions the thread last received.
    std::optional<qint64> contractVersion;

    // One entry of the index file. `codexThreadID`, `title`, `createdAt`, `updatedAt` and
    // `status` must be strings (FormatError otherwise); `accessId` and `contractVersion` are
    // read from their text as decimal integers, anything else is none. `conversationID` is
    // ignored.
    static Conversation fromJson(const QJsonObject &object);
    // Compact JSON with the members in file order: conversationID, codexThreadID, title,
    // createdAt, updatedAt, status, accessID, contractVersion.
    QByteArray toJson() const;

    friend bool operator==(const Conversation &, const Conversation &) = default;
};

} // namespace orvane
