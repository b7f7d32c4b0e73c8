// The account's workspaces ("contexts") and the switch of the active one.
#include "devcloudserver.h"
#include "routes.h"

#include <QJsonArray>

namespace orvane::devcloud {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// A set override always wins; without one, the user's active access id picks the workspace, and a
// missing id or a workspace the user no longer has gives null.
QJsonValue activeContext(const User &user)
{
    if (user.activeContextOverride)
        return *user.activeContextOverride;
    if (!user.activeAccessId)
        return QJsonValue::Null;
    const Workspace *workspace = user.workspace(*user.activeAccessId);
    return workspace ? QJsonValue(workspace->toJson()) : QJsonValue(QJsonValue::Null);
}

DevReply bootstrap(DevCloudState &state, const DevRequest &request)
{
    DevReply refusal;
    // When requireUser finds no user it fills `refusal`, and that reply goes back unchanged.
    User *user = requireUser(state, request, &refusal);
    if (!user)
        return refusal;
    QJsonArray contexts;
    // Every workspace the user holds is listed, whether or not it is the active one.
    for (const Workspace &workspace : std::as_const(user->workspaces))
        contexts.append(workspace.toJson());
    return DevReply::ok(QJsonObject{{key("user"), user->publicJson()},
                                    {key("contexts"), contexts},
                                    {key("activeContext"), activeContext(*user)}});
}

DevReply switchContext(DevCloudState &state, const DevRequest &request)
{
    DevReply refusal;
    User *user = requireUser(state, request, &refusal);
    if (!user)
        return refusal;
    const auto body = request.jsonBody();
    const QJsonValue value = body ? body->value(key("accessID")) : QJsonValue();
    bool ok = false;
    // accessID may come as a JSON number or as a numeric string: "42" parses to 42 with ok set,
    // while "abc" gives 0 with ok false and is refused.
    const qint64 accessId = value.isDouble() ? value.toInteger() : value.toString().toLongLong(&ok);
    if (accessId < 1 || (!value.isDouble() && !ok))
        return invalidRequest(QStringLiteral("accessID bekleniyor."));
    // Only a workspace the user already holds can become active; any other id gets a 403.
    if (!user->workspace(accessId))
        return DevReply::failure(403, key("context_forbidden"), QStringLiteral("Bu çalışma alanına erişiminiz yok."));
    user->activeAccessId = accessId;
    // Clearing the override lets the new access id decide the active context, both in this reply
    // and in later bootstraps.
    user->activeContextOverride.reset();
    return DevReply::ok(QJsonObject{{key("activeContext"), activeContext(*user)}});
}

} // namespace

void registerWorkspaceRoutes(DevCloudServer &server)
{
    DevCloudState &state = server.state();
    // The handlers capture the state by reference, so it must outlive the server's routes.
    server.route(QStringLiteral("GET"), QStringLiteral("/api/app/bootstrap"),
                 [&state](const DevRequest &r) { return bootstrap(state, r); });
    server.route(QStringLiteral("POST"), QStringLiteral("/api/app/context/switch"),
                 [&state](const DevRequest &r) { return switchContext(state, r); });
}

} // namespace orvane::devcloud
