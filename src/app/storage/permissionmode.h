#pragma once

#include <QString>

namespace orvane {

// How much the agent may do on its own. Persisted by value name ("ask", "autoReview",
// "fullAccess"); it decides the agent's sandbox, approval policy and approval reviewer.
enum class PermissionMode {
    ask,        // the user approves every request the agent makes
    autoReview, // the agent's own reviewer approves; sandboxed to the working directory
    fullAccess, // no sandbox and no approvals
};

QString permissionModeName(PermissionMode mode);
// "autoReview" and "fullAccess" give those modes; anything else gives `ask`.
PermissionMode permissionModeFromName(const QString &name);

} // namespace orvane
