/*
 * Translates a permission mode into the sandbox and approval fields the agent expects, once for
 * thread setup and once per turn; both use the same approval helpers, so thread and turn settings
 * agree on approvals.
 */
#include "permissionpolicy.h"

#include <QJsonArray>

namespace orvane::permissionpolicy {
namespace {

QString approvalPolicy(PermissionMode mode)
{
    // Only full access turns approvals off; both other modes let the agent ask.
    return mode == PermissionMode::fullAccess ? QStringLiteral("never")
                                              : QStringLiteral("on-request");
}

QString approvalsReviewer(PermissionMode mode)
{
    return mode == PermissionMode::autoReview ? QStringLiteral("auto_review")
                                              : QStringLiteral("user");
}

} // namespace

QJsonObject threadConfiguration(PermissionMode mode,
                                const QString &workingDirectory,
                                const std::optional<QString> &model)
{
    QJsonObject configuration{
            {QStringLiteral("cwd"), workingDirectory},
            {QStringLiteral("sandbox"),
             mode == PermissionMode::fullAccess ? QStringLiteral("danger-full-access")
                                                : QStringLiteral("workspace-write")},
            {QStringLiteral("approvalPolicy"), approvalPolicy(mode)},
            {QStringLiteral("approvalsReviewer"), approvalsReviewer(mode)},
            {QStringLiteral("modelProvider"), QStringLiteral("openai")},
    };
    // With no model selected the key is left out rather than sent empty, so the agent receives no
    // model field.
    if (model)
        configuration.insert(QStringLiteral("model"), *model);
    return configuration;
}

QJsonObject turnPermissions(PermissionMode mode, const QString &workingDirectory)
{
    // Outside full access the turn may write only under the working directory and has no network
    // access.
    const QJsonObject sandbox
            = mode == PermissionMode::fullAccess
                      ? QJsonObject{{QStringLiteral("type"), QStringLiteral("dangerFullAccess")}}
                      : QJsonObject{{QStringLiteral("type"), QStringLiteral("workspaceWrite")},
                                    {QStringLiteral("writableRoots"), QJsonArray{workingDirectory}},
                                    {QStringLiteral("networkAccess"), false}};
    return QJsonObject{{QStringLiteral("approvalPolicy"), approvalPolicy(mode)},
                       {QStringLiteral("approvalsReviewer"), approvalsReviewer(mode)},
                       {QStringLiteral("sandboxPolicy"), sandbox}};
}

} // namespace orvane::permissionpolicy
