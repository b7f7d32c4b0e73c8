#pragma once

#include <cloudsync/cloudconversationsync.h>

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

class CloudConversationSync;
class CodexRuntime;
class ConversationLifecycle;
class LocalRuns;
class ModelSelection;
class SessionHost;
class SpokenOutput;
class ToolServerControl;
struct SessionState;

// Starting and stopping turns in the open conversation: the contract applied first, the
// user's intent detected and the agent text composed, the tool server told whether the turn
// carries an explicit instruction, the user's message written to the cloud conversation after
// every earlier turn's upload, the run record started, and "turn/start" sent. A turn that
// cannot start leaves no trace of itself: flags, cloud turn and run are rolled back.
class TurnStarter final : public QObject
{
    Q_OBJECT

public:
    // What the starter works with besides the session's state and host.
    struct Parts
    {
        CodexRuntime *runtime = nullptr;
        ToolServerControl *toolServer = nullptr;
        ModelSelection *models = nullptr;
        SpokenOutput *spoken = nullptr;
        LocalRuns *runs = nullptr;
        ConversationLifecycle *lifecycle = nullptr;
        // The cloud conversation the user's message goes to; no turn starts without it.
        CloudConversationSync *conversationSync = nullptr;
    };

    TurnStarter(SessionState &state, SessionHost &host, Parts parts, QObject *parent = nullptr);

    // Whether `send` may start a turn now (connected, idle, a writable conversation open, some
    // text).
    bool maySend(const QString &text) const;
    // The bodies of the actions (run inside the service's action wrapper). `send` tells
    // whether the agent started the turn; it throws when the turn could not start for a reason
    // the user must see, and gives false when it gave up quietly (the conversation changed, or
    // a turn came first).
    QCoro::Task<bool> send(QString text, std::optional<QString> displayText);
    QCoro::Task<void> interrupt();

    static constexpr qsizetype kTitleLength = 48;

private:
    QCoro::Task<bool> start(QString threadId, QString text, std::optional<QString> displayText);
    // Undoes what a turn that did not start had set.
    void rollBack(const QString &threadId);
    // The user's message of a send that started no turn: written again by a retry of the same
    // text in the same conversation, with the same key, so that the cloud keeps it once.
    CloudMessage userMessage(const QString &threadId,
                             qint64 accessId,
                             qint64 conversationID,
                             const QString &content,
                             const std::optional<QString> &model);

    struct UnansweredMessage
    {
        QString threadId;
        CloudMessage message;
    };

    SessionState &m_state;
    SessionHost &m_host;
    Parts m_parts;
    std::optional<UnansweredMessage> m_unanswered;
};

} // namespace orvane
