// The desktop agent's workspace: its bootstrap (the assistant policy), the agent connection
// record and the current assistant contract.
#include "devcloudserver.h"
#include "mirrorrequest.h"
#include "routes.h"

namespace orvane::devcloud {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

QString apiPath(const char *rest)
{
    // Every route in this file sits under this fixed desktop agent prefix.
    return QStringLiteral("/api/desktop/ai-agent/") + QLatin1String(rest);
}

DevReply bootstrap(DevCloudServer &server, const DevRequest &request)
{
    // workspaceCall yields either a refusal, which is returned as is, or a call carrying the
    // resolved access id.
    auto call = workspaceCall(server.state(), request);
    if (auto *refusal = std::get_if<DevReply>(&call))
        return *refusal;
    const qint64 accessId = std::get<WorkspaceCall>(call).accessId;
    const AgentPolicy policy = server.agent().policy(accessId);
    return DevReply::ok(
            QJsonObject{{key("accessID"), accessId},
                        {key("workspacePolicy"),
                         QJsonObject{{key("enabled"), policy.enabled},
                                     {key("sayEnabled"), policy.enabled && policy.sayEnabled}}}});
}

DevReply currentContract(DevCloudServer &server, const DevRequest &request)
{
    auto call = workspaceCall(server.state(), request);
    if (auto *refusal = std::get_if<DevReply>(&call))
        return *refusal;
    // A workspace with no contract set gets the default text as version 1.
    const AgentContract contract = server.agent().contract(std::get<WorkspaceCall>(call).accessId);
    return DevReply::ok(QJsonObject{
            {key("contract"),
             QJsonObject{{key("version"), contract.version}, {key("content"), contract.content}}}});
}

DevReply saveConnection(DevCloudServer &server, const WorkspaceCall &call)
{
    // Each of the five text members must be non-blank after trimming. The first blank one stops
    // the save with a validation failure.
    for (const char *member : {"provider", "vendor", "runtime", "authMode", "status"}) {
        if (call.text(member).trimmed().isEmpty())
            return validationFailed(
                    QStringLiteral("provider, vendor, runtime, authMode ve status bekleniyor."));
    }
    const auto record = server.agent().saveConnection(call.accessId, call.fields.toJsonObject());
    // No record means the body named a connectionID this workspace does not have.
    if (!record)
        return DevReply::failure(
                404, key("connection_not_found"), QStringLiteral("Bağlantı kaydı bulunamadı."));
    return DevReply::ok(QJsonObject{{key("item"), *record}});
}

} // namespace

// Checks run in a fixed order: resolve the workspace, refuse with 403 while its policy is
// disabled, then hand the handler to idempotent. That last step uses the mirror's records, the
// call and this route's path. A disabled workspace is refused before idempotent is ever called.
DevReply agentWrite(DevCloudServer &server,
                    const DevRequest &request,
                    const QString &path,
                    const std::function<DevReply(const WorkspaceCall &)> &handler)
{
    auto found = workspaceCall(server.state(), request);
    if (auto *refusal = std::get_if<DevReply>(&found))
        return *refusal;
    const WorkspaceCall &call = std::get<WorkspaceCall>(found);
    if (!server.agent().policy(call.accessId).enabled)
        return DevReply::failure(403,
                                 key("ai_agent_workspace_disabled"),
                                 QStringLiteral("Orvane AI bu çalışma alanında etkin değil."));
    return idempotent(server.mirror().records(), call, path, [&] { return handler(call); });
}

void registerAgentRoutes(DevCloudServer &server)
{
    server.route(QStringLiteral("GET"), apiPath("bootstrap"), [&server](const DevRequest &r) {
        return bootstrap(server, r);
    });
    server.route(QStringLiteral("GET"),
                 apiPath("contracts/current"),
                 [&server](const DevRequest &r) { return currentContract(server, r); });
    const QString save = apiPath("connections/save");
    // The path is captured by value, so each request passes the same route path to agentWrite.
    server.route(QStringLiteral("POST"), save, [&server, save](const DevRequest &r) {
        return agentWrite(server, r, save, [&server](const WorkspaceCall &call) {
            return saveConnection(server, call);
        });
    });
}

} // namespace orvane::devcloud
