#pragma once

#include "devhttp.h"

#include <functional>

namespace orvane::devcloud {

class DevCloudServer;
class DevCloudState;
class UpdateCatalogue;
struct User;
struct WorkspaceCall;

// Each endpoint group lives in its own file and adds its routes here.
void registerAuthRoutes(DevCloudServer &server);      // /api/mobile/auth-config, /api/auth/*
void registerWorkspaceRoutes(DevCloudServer &server); // /api/app/bootstrap, /api/app/context/switch
void registerAdminRoutes(DevCloudServer &server);     // /__admin/*
// /api/desktop/ai-agent/mirror/*, capabilities, sync-states/record
void registerMirrorRoutes(DevCloudServer &server);
// /api/desktop/ai-agent/nodes/*, runs/*, jobs/*
void registerWorkRecordRoutes(DevCloudServer &server);
// /__admin/mirror/*, /__admin/jobs/add, /__admin/records
void registerMirrorAdminRoutes(DevCloudServer &server);
// /api/desktop/ai-agent/bootstrap, connections/save, contracts/current
void registerAgentRoutes(DevCloudServer &server);
// /api/desktop/ai-agent/conversations, conversations/create, conversations/update, messages/append
void registerConversationRoutes(DevCloudServer &server);
// /api/desktop/ai-agent/usage/record
void registerUsageRoutes(DevCloudServer &server);
// /__admin/agent/policy, /__admin/agent/contract, /__admin/conversations
void registerAgentAdminRoutes(DevCloudServer &server);
// /api/desktop/updates/*, /__admin/updates/*
void registerUpdateRoutes(DevCloudServer &server, UpdateCatalogue &catalogue);

// The user of the request's bearer token; nothing and `refusal` set to the 401 otherwise.
User *requireUser(DevCloudState &state, const DevRequest &request, DevReply *refusal);

// A write of the desktop agent's records to `path`: the workspace check of the bearer and
// accessID, 403 "ai_agent_workspace_disabled" while the workspace's assistant is switched off,
// then `handler` once per idempotency key (a repeated key answers the first reply).
DevReply agentWrite(DevCloudServer &server,
                    const DevRequest &request,
                    const QString &path,
                    const std::function<DevReply(const WorkspaceCall &)> &handler);

} // namespace orvane::devcloud
