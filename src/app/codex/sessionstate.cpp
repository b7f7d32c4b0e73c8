/*
 * Linear lookups into the shared conversation list by thread id, returning the first match, plus
 * the open conversation and the cloud-turn ownership test built on them.
 */
#include "sessionstate.h"

namespace orvane {

Conversation *SessionState::findConversation(const QString &id)
{
    for (Conversation &conversation : conversations) {
        if (conversation.id == id)
            return &conversation;
    }
    return nullptr;
}

const Conversation *SessionState::findConversation(const QString &id) const
{
    for (const Conversation &conversation : conversations) {
        if (conversation.id == id)
            return &conversation;
    }
    return nullptr;
}

const Conversation *SessionState::openConversation() const
{
    return openConversationId ? findConversation(*openConversationId) : nullptr;
}

bool SessionState::cloudTurnBelongsTo(const QString &threadId) const
{
    // False when no cloud turn is being mirrored.
    return cloudTurn && cloudTurn->threadId == threadId;
}

} // namespace orvane
