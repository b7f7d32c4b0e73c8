// Admin routes of the desktop agent's records (loopback peers only, like every admin route):
// the workspace's assistant policy and contract, and everything stored for a workspace.
#include "devcloudserver.h"
#include "routes.h"

namespace orvane::devcloud {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

QString adminPath(const char *rest)
{
    return QLatin1String(DevCloudServer::kAdminPrefix) + QLatin1String(rest);
}

// Takes an id given as a JSON number or as numeric text. Anything below 1 yields nothing, and so
// does text that does not parse, since toLongLong gives 0 for it. For example, "42" gives 42 and
// "abc" gives nothing.
std::optional<qint64> accessIdOf(const QJsonValue &value)
{
    const qint64 id = value.isDouble() ? value.toInteger() : value.toString().toLongLong();
    return id >= 1 ? std::optional<qint64>(id) : std::nullopt;
}

// {accessID, enabled?, sayEnabled?}: members left out keep their value.
DevReply setPolicy(AgentConversations &agent, const DevRequest &request)
{
    const auto body = request.jsonBody();
    const auto accessId = body ? accessIdOf(body->value(key("accessID"))) : std::nullopt;
    if (!accessId)
        return invalidRequest(QStringLiteral("accessID expected"));
    // The update starts from the stored policy, which is both switches on for a workspace never
    // configured. toBool returns its default when the member is absent or not a bool, so that
    // member keeps its value.
    AgentPolicy policy = agent.policy(*accessId);
    policy.enabled = body->value(key("enabled")).toBool(policy.enabled);
    policy.sayEnabled = body->value(key("sayEnabled")).toBool(policy.sayEnabled);
    agent.setPolicy(*accessId, policy);
    return DevReply::ok(
            QJsonObject{{key("enabled"), policy.enabled}, {key("sayEnabled"), policy.sayEnabled}});
}

// {accessID, version, content}
DevReply setContract(AgentConversations &agent, const DevRequest &request)
{
    const auto body = request.jsonBody();
    const auto accessId = body ? accessIdOf(body->value(key("accessID"))) : std::nullopt;
    // Here "version" must be a JSON number, whereas accessID may also be numeric text.
    if (!accessId || !body->value(key("version")).isDouble()
        || !body->value(key("content")).isString())
        return invalidRequest(QStringLiteral("accessID, version and content expected"));
    agent.setContract(*accessId,
                      AgentContract{body->value(key("version")).toInteger(),
                                    body->value(key("content")).toString()});
    // The reply is the contract section of describe, so it shows exactly what was just stored.
    return DevReply::ok(agent.describe(*accessId).value(key("contract")).toObject());
}

DevReply describe(AgentConversations &agent, const DevRequest &request)
{
    // A query value is always text, so accessIdOf parses it. A missing value fails the check like
    // a non-positive one.
    const auto accessId = accessIdOf(request.queryValue(key("accessID")).value_or(QString()));
    if (!accessId)
        return invalidRequest(QStringLiteral("accessID expected"));
    return DevReply::ok(agent.describe(*accessId));
}

} // namespace

// The handlers hold a reference to the server's AgentConversations, so all three routes read and
// write the same records.
void registerAgentAdminRoutes(DevCloudServer &server)
{
    AgentConversations &agent = server.agent();
    server.route(QStringLiteral("POST"), adminPath("agent/policy"), [&agent](const DevRequest &r) {
        return setPolicy(agent, r);
    });
    server.route(QStringLiteral("POST"),
                 adminPath("agent/contract"),
                 [&agent](const DevRequest &r) { return setContract(agent, r); });
    server.route(QStringLiteral("GET"), adminPath("conversations"), [&agent](const DevRequest &r) {
        return describe(agent, r);
    });
}

} // namespace orvane::devcloud
