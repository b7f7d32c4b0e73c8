#pragma once

#include <ports/cloudturn.h>
#include <storage/chatmessage.h>
#include <storage/connectionstate.h>
#include <storage/conversation.h>

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace orvane {

// The state of one account's session that the session service and its parts (the conversation
// lifecycle, the turn starter, the turn events, the cloud sync host) share: the conversations
// and the open one with its messages, the turn in progress and its cloud record, the active
// workspace, the persisted connection state, the error line and the service's flags. The
// service owns it; its parts get it by reference and notify through the service.
struct SessionState
{
    QList<Conversation> conversations;
    std::optional<QString> openConversationId;
    QList<ChatMessage> messages;

    // A turn runs in the open conversation (or in the cloud turn's thread).
    bool running = false;
    std::optional<QString> currentTurnId;
    // The turn being mirrored to the cloud, and the threads that have run a system job.
    std::optional<CloudTurn> cloudTurn;
    QSet<QString> systemJobThreads;

    std::optional<qint64> activeAccessId;
    ConnectionState connectionState;
    std::optional<QString> lastError;

    // A user action is running; the service has begun to shut down.
    bool busy = false;
    bool disposed = false;

    // Conversations by thread id (null when none has it).
    Conversation *findConversation(const QString &id);
    const Conversation *findConversation(const QString &id) const;
    // The open conversation, or null; valid until the list changes.
    const Conversation *openConversation() const;
    // Whether the cloud turn is the thread's.
    bool cloudTurnBelongsTo(const QString &threadId) const;
};

} // namespace orvane
