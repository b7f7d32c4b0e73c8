// The usage of finished agent turns: each record is stored as it came, once per key.
#include "devcloudserver.h"
#include "mirrorrequest.h"
#include "routes.h"

namespace orvane::devcloud {

void registerUsageRoutes(DevCloudServer &server)
{
    const QString path = QStringLiteral("/api/desktop/ai-agent/usage/record");
    server.route(QStringLiteral("POST"), path, [&server, path](const DevRequest &request) {
        return agentWrite(server, request, path, [&server](const WorkspaceCall &call) {
            return DevReply::ok(QJsonObject{
                    {QStringLiteral("item"),
                     server.agent().recordUsage(call.accessId, call.fields.toJsonObject())}});
        });
    });
}

} // namespace orvane::devcloud
