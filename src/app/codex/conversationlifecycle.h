#pragma once

#include "wrencontract.h"

#include <cloudsync/cloudconversationsync.h>

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

class CloudSession;
class CodexRuntime;
class ModelSelection;
class SessionHost;
struct SessionState;

// The life of the account's conversations, each one agent thread: creating one with its cloud
// record, resuming one with its messages rebuilt from the agent, giving a conversation whose
// thread the agent no longer knows a new thread (its cloud record follows), selecting and
// archiving, and the workspace's assistant contract, whose content the thread receives as its
// developer instructions whenever its version changes. Works on the session's state and
// through its host; conversations are named by their thread id, which a replacement changes.
class ConversationLifecycle final : public QObject
{
    Q_OBJECT

public:
    // What the lifecycle works with besides the session's state and host.
    struct Parts
    {
        CloudSession *session = nullptr;
        CodexRuntime *runtime = nullptr;
        ModelSelection *models = nullptr;
        // The cloud's records of the conversations; creating and archiving fail without it.
        CloudConversationSync *conversationSync = nullptr;
    };

    ConversationLifecycle(SessionState &state,
                          SessionHost &host,
                          Parts parts,
                          QObject *parent = nullptr);

    // The bodies of the actions (run inside the service's action wrapper).
    QCoro::Task<void> create();
    QCoro::Task<void> select(QString conversationId);
    QCoro::Task<void> archive();

    // The workspace's current contract from the cloud (also kept for later).
    QCoro::Task<WrenContract> currentContract(qint64 accessId);
    // The contract fetched last for the workspace.
    std::optional<WrenContract> storedContract(qint64 accessId) const;
    // Resumes the conversation with the new instructions when the contract changed since its
    // thread last received them.
    QCoro::Task<void> applyCurrentContract(QString conversationId);
    // Resumes the conversation and rebuilds its messages; with a contract the thread receives
    // its instructions. Throws CodexThreadUnavailable when the agent has no record of it.
    QCoro::Task<void> resume(QString conversationId, std::optional<WrenContract> contract);
    // Resumes under the current contract; a thread the agent does not know is replaced.
    QCoro::Task<void> resumeWithCurrentContract(QString conversationId);
    // Gives the conversation a new agent thread and moves its cloud record to it. Returns the
    // new thread id.
    QCoro::Task<QString> replaceUnavailableThread(QString conversationId,
                                                  std::optional<qint64> accessId,
                                                  std::optional<WrenContract> contract);
    // The cloud record of the conversation in the workspace, created when missing; binds a
    // conversation of no workspace to it.
    QCoro::Task<CloudConversationRecord> ensureCloudConversation(QString conversationId,
                                                                 qint64 accessId);

private:
    // The workspace a conversation's contract comes from: its own, else the active one.
    std::optional<qint64> contractWorkspace(const QString &conversationId) const;
    QCoro::Task<void> rebind(qint64 accessId, qint64 conversationID, QString threadId);
    // The cloud record of a new conversation, before its agent thread exists.
    QCoro::Task<void> writeDraft(CloudConversationSync *sync,
                                 qint64 accessId,
                                 qint64 connectionID,
                                 QString draftKey);
    // Makes the conversation current with no messages and no turn.
    void open(const QString &conversationId);

    SessionState &m_state;
    SessionHost &m_host;
    Parts m_parts;
    QHash<qint64, WrenContract> m_contracts;
};

} // namespace orvane
