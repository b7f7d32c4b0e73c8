#pragma once

#include <storage/permissionmode.h>

#include <QJsonObject>
#include <QString>

#include <optional>

namespace orvane {

// What each permission mode means to the agent: the sandbox and approval settings sent with
// every "thread/start" and "thread/resume" (thread configuration) and with every "turn/start"
// (turn permissions).
//
//   mode        sandbox (thread)      approvalPolicy  approvalsReviewer  sandboxPolicy (turn)
//   ask         "workspace-write"     "on-request"    "user"             workspaceWrite, the working directory only, no network
//   autoReview  "workspace-write"     "on-request"    "auto_review"      as ask
//   fullAccess  "danger-full-access"  "never"         "user"             dangerFullAccess
namespace permissionpolicy {

// cwd, sandbox, approvalPolicy, approvalsReviewer, modelProvider "openai", and model when one is
// selected.
QJsonObject threadConfiguration(PermissionMode mode,
                                const QString &workingDirectory,
                                const std::optional<QString> &model);
// approvalPolicy, approvalsReviewer, sandboxPolicy.
QJsonObject turnPermissions(PermissionMode mode, const QString &workingDirectory);

} // namespace permissionpolicy
} // namespace orvane
