/*
 * Keeps the desktop agent's records in memory, one Workspace per access id. Writes create the
 * workspace on first use through operator[]. Reads use value() or constFind, which return defaults
 * for an unknown id without storing anything. Connection, conversation, message and usage ids all
 * come from the single m_nextId counter, so they are unique across all kinds and workspaces and
 * never reused. Stored records are the request bodies minus the request-only members, plus ids and
 * UTC timestamps that the server adds.
 */
#include "agentconversations.h"

#include <QDateTime>

namespace orvane::devcloud {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// JSON numbers are taken as integers and strings are trimmed and parsed. Any other value, or text
// that does not parse, gives 0.
qint64 integer(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toInteger();
    if (value.isString())
        return value.toString().trimmed().toLongLong();
    return 0;
}

// A workspace with no contract set is served this text as version 1.
const QString kDefaultContract = QStringLiteral(
        "Sen bu çalışma alanının Orvane asistanısın. Kullanıcıya Türkçe, kısa ve doğru yanıt ver; "
        "çalışma alanının verisini yalnızca okunur araçlarla incele ve her değişiklik için "
        "kullanıcının onayını iste.");

} // namespace

// value() returns a default Workspace for an unknown id, so its policy has both switches on.
AgentPolicy AgentConversations::policy(qint64 accessId) const
{
    return m_workspaces.value(accessId).policy;
}

void AgentConversations::setPolicy(qint64 accessId, AgentPolicy policy)
{
    m_workspaces[accessId].policy = policy;
}

AgentContract AgentConversations::contract(qint64 accessId) const
{
    // Reading through constFind avoids creating a workspace entry.
    const auto workspace = m_workspaces.constFind(accessId);
    if (workspace != m_workspaces.constEnd() && workspace->contract)
        return *workspace->contract;
    return AgentContract{1, kDefaultContract};
}

void AgentConversations::setContract(qint64 accessId, AgentContract contract)
{
    m_workspaces[accessId].contract = std::move(contract);
}

// The idempotency key and the access id are dropped from the copy that gets stored. Callers insert
// the route's access id themselves where the record needs it.
QJsonObject AgentConversations::withoutRequestMembers(QJsonObject body)
{
    body.remove(key("idempotencyKey"));
    body.remove(key("accessID"));
    return body;
}

std::optional<QJsonObject> AgentConversations::saveConnection(qint64 accessId,
                                                              const QJsonObject &body)
{
    Workspace &workspace = m_workspaces[accessId];
    const qint64 named = integer(body.value(key("connectionID")));
    // A named connection must already exist in this workspace. Stored ids start at 1, so a
    // connectionID that reads as 0 is also refused.
    if (body.contains(key("connectionID")) && !workspace.connections.contains(named))
        return std::nullopt;
    // Past the check above, a present connectionID is positive, so it is reused. Without one, a
    // new id is taken from the shared counter.
    const qint64 id = named > 0 ? named : m_nextId++;
    QJsonObject record = withoutRequestMembers(body);
    record.remove(key("connectionID"));
    record.insert(key("id"), id);
    record.insert(key("accessID"), accessId);
    record.insert(key("savedAt"), nowText());
    const QJsonObject previous = workspace.connections.value(id);
    // "saves" counts how often this id has been saved: 1 for a new record, 2 after a second save.
    // The record is replaced as a whole, so members left out of a later save disappear.
    record.insert(key("saves"), previous.value(key("saves")).toInteger() + 1);
    workspace.connections.insert(id, record);
    return record;
}

bool AgentConversations::hasConnection(qint64 accessId, qint64 connectionID) const
{
    return m_workspaces.value(accessId).connections.contains(connectionID);
}

QJsonObject AgentConversations::createConversation(qint64 accessId, const QJsonObject &body)
{
    Workspace &workspace = m_workspaces[accessId];
    const qint64 id = m_nextId++;
    const QString now = nowText();
    // contractVersion records the contract version in force when the conversation is created;
    // later contract changes do not alter it.
    const QJsonObject data{{key("title"), body.value(key("title"))},
                           {key("model"), body.value(key("model"))},
                           {key("providerThreadID"), body.value(key("providerThreadID"))},
                           {key("status"), key("open")},
                           {key("contractVersion"), contract(accessId).version}};
    const QJsonObject item{{key("id"), id},
                           {key("accessID"), accessId},
                           {key("connectionID"), integer(body.value(key("connectionID")))},
                           {key("createdAt"), now},
                           {key("updatedAt"), now},
                           {key("data"), data}};
    workspace.conversations.insert(id, Conversation{item, {}});
    return item;
}

std::optional<QJsonObject> AgentConversations::updateConversation(qint64 accessId,
                                                                  const QJsonObject &body)
{
    auto &conversations = m_workspaces[accessId].conversations;
    const auto found = conversations.find(integer(body.value(key("conversationID"))));
    if (found == conversations.end())
        return std::nullopt;
    QJsonObject data = found->item.value(key("data")).toObject();
    // Only these three members can change. Any other member of the body is ignored, and each call
    // refreshes updatedAt.
    for (const char *member : {"title", "providerThreadID", "status"}) {
        if (body.contains(key(member)))
            data.insert(key(member), body.value(key(member)));
    }
    found->item.insert(key("data"), data);
    found->item.insert(key("updatedAt"), nowText());
    return found->item;
}

bool AgentConversations::hasConversation(qint64 accessId, qint64 conversationID) const
{
    return m_workspaces.value(accessId).conversations.contains(conversationID);
}

// The conversations map is ordered by id, and upperBound finds the first id after afterID. For ids
// 3, 5 and 8 with afterID 3 and limit 1, the page holds 5, hasMore is true and nextAfterID is 5.
// An empty page returns afterID unchanged as nextAfterID.
QJsonObject AgentConversations::conversationsPage(qint64 accessId, qint64 afterID, int limit) const
{
    const auto &conversations = m_workspaces.value(accessId).conversations;
    QJsonArray items;
    auto it = conversations.upperBound(afterID);
    for (; it != conversations.constEnd() && items.size() < limit; ++it)
        items.append(it->item);
    QJsonObject page{{key("items"), items}, {key("hasMore"), it != conversations.constEnd()}};
    page.insert(key("nextAfterID"),
                items.isEmpty() ? QJsonValue(afterID) : items.last().toObject().value(key("id")));
    return page;
}

QJsonObject AgentConversations::appendMessage(qint64 accessId, const QJsonObject &body)
{
    Conversation &conversation = m_workspaces[accessId]
                                         .conversations[integer(body.value(key("conversationID")))];
    QJsonObject message = withoutRequestMembers(body);
    message.insert(key("id"), m_nextId++);
    message.insert(key("conversationID"), integer(body.value(key("conversationID"))));
    // sequence is the message's 1-based position within its conversation; the third message
    // appended gets 3.
    message.insert(key("sequence"), conversation.messages.size() + 1);
    message.insert(key("createdAt"), nowText());
    conversation.messages.append(message);
    // Appending a message also moves the conversation's updatedAt forward.
    conversation.item.insert(key("updatedAt"), nowText());
    return message;
}

// Usage records are kept in arrival order, each with its own id and a receivedAt time.
QJsonObject AgentConversations::recordUsage(qint64 accessId, const QJsonObject &body)
{
    QJsonObject record = withoutRequestMembers(body);
    record.insert(key("id"), m_nextId++);
    record.insert(key("receivedAt"), nowText());
    m_workspaces[accessId].usage.append(record);
    return record;
}

QJsonObject AgentConversations::describe(qint64 accessId) const
{
    // The workspace is copied by value, so an unknown id describes defaults. The contract comes
    // from contract(), which fills in the default text when none is set.
    const Workspace workspace = m_workspaces.value(accessId);
    const AgentContract current = contract(accessId);
    QJsonArray connections;
    for (const QJsonObject &connection : workspace.connections)
        connections.append(connection);
    QJsonArray conversations;
    for (const Conversation &conversation : workspace.conversations) {
        QJsonObject item = conversation.item;
        // Each conversation is reported with its messages attached under "messages", in the order
        // they were appended.
        item.insert(key("messages"), conversation.messages);
        conversations.append(item);
    }
    return QJsonObject{
            {key("policy"),
             QJsonObject{{key("enabled"), workspace.policy.enabled},
                         {key("sayEnabled"), workspace.policy.sayEnabled}}},
            {key("contract"),
             QJsonObject{{key("version"), current.version}, {key("content"), current.content}}},
            {key("connections"), connections},
            {key("conversations"), conversations},
            {key("usage"), workspace.usage},
    };
}

} // namespace orvane::devcloud
