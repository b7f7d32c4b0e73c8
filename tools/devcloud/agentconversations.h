#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

namespace orvane::devcloud {

// The assistant's switches for one workspace, as the desktop bootstrap serves them.
struct AgentPolicy
{
    bool enabled = true;
    bool sayEnabled = true;
};

// The workspace's current assistant contract.
struct AgentContract
{
    qint64 version = 1;
    QString content;
};

// The cloud's records of the desktop agent per workspace: its policy and contract, the agent
// connections, the conversations with their messages in the order they arrived, and the usage
// records. Writes arrive here once per idempotency key (the routes check the key first).
class AgentConversations final
{
public:
    AgentPolicy policy(qint64 accessId) const;
    void setPolicy(qint64 accessId, AgentPolicy policy);
    AgentContract contract(qint64 accessId) const;
    void setContract(qint64 accessId, AgentContract contract);

    // A connection record; an existing one when the body names it by "connectionID".
    // Nothing when it names one this workspace does not have.
    std::optional<QJsonObject> saveConnection(qint64 accessId, const QJsonObject &body);
    bool hasConnection(qint64 accessId, qint64 connectionID) const;

    QJsonObject createConversation(qint64 accessId, const QJsonObject &body);
    // Applies the one change of the body; nothing for an unknown conversation.
    std::optional<QJsonObject> updateConversation(qint64 accessId, const QJsonObject &body);
    bool hasConversation(qint64 accessId, qint64 conversationID) const;
    QJsonObject conversationsPage(qint64 accessId, qint64 afterID, int limit) const;

    QJsonObject appendMessage(qint64 accessId, const QJsonObject &body);
    QJsonObject recordUsage(qint64 accessId, const QJsonObject &body);

    // Everything stored for a workspace: {policy, contract, connections, conversations (each
    // with its messages in order), usage}.
    QJsonObject describe(qint64 accessId) const;

private:
    struct Conversation
    {
        QJsonObject item;
        QJsonArray messages;
    };
    struct Workspace
    {
        AgentPolicy policy;
        std::optional<AgentContract> contract;
        QMap<qint64, QJsonObject> connections;
        QMap<qint64, Conversation> conversations;
        QJsonArray usage;
    };

    static QJsonObject withoutRequestMembers(QJsonObject body);

    QHash<qint64, Workspace> m_workspaces;
    qint64 m_nextId = 1;
};

} // namespace orvane::devcloud
