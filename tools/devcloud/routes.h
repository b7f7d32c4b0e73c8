#pragma once

#include "devhttp.h"

namespace orvane::devcloud {

class DevCloudServer;
class DevCloudState;
class UpdateCatalogue;
struct User;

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
// /api/desktop/updates/*, /__admin/updates/*
void registerUpdateRoutes(DevCloudServer &server, UpdateCatalogue &catalogue);

// The user of the request's bearer token; nothing and `refusal` set to the 401 otherwise.
User *requireUser(DevCloudState &state, const DevRequest &request, DevReply *refusal);

} // namespace orvane::devcloud
