// Routes for tests and demos, answered to loopback peers only (the server core checks the
// peer): fault injection, request counts, token expiry, device-approval decisions, settings.
#include "devcloudserver.h"
#include "routes.h"
#include "totp.h"

#include <QDateTime>

namespace orvane::devcloud {
namespace {

// Every JSON key and error code in this file goes through here as a QString built from a Latin-1
// literal.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Puts the server's admin prefix in front of the route's own part, so "faults/clear" becomes the
// prefix followed by "faults/clear"; every route in this file is registered this way.
QString adminPath(const char *rest)
{
    return QLatin1String(DevCloudServer::kAdminPrefix) + QLatin1String(rest);
}

// Fault::fromJson gives either a Fault or an error text, and the text goes back unchanged as an
// invalid request. A parsed fault is queued, and the reply counts the pending faults including the
// new one.
DevReply addFaults(DevCloudServer &server, const DevRequest &request)
{
    const auto body = request.jsonBody();
    if (!body)
        return invalidRequest(QStringLiteral("JSON body expected."));
    auto parsed = Fault::fromJson(*body);
    // get_if gives a pointer only when the variant holds the QString alternative, which means
    // parsing failed.
    if (auto *error = std::get_if<QString>(&parsed))
        return invalidRequest(*error);
    server.faults().add(std::get<Fault>(std::move(parsed)));
    return DevReply::ok(QJsonObject{{key("pending"), server.faults().pending()}});
}

// With a "path" query value, the reply describes that one path; without it, the reply carries the
// counts for all paths.
DevReply requests(DevCloudServer &server, const DevRequest &request)
{
    if (const auto path = request.queryValue(key("path")))
        return DevReply::ok(server.requests().describe(*path));
    return DevReply::ok(QJsonObject{{key("counts"), server.requests().counts()}});
}

// There are two modes. A string "accessToken" expires just that token and reports 1 or 0.
// Otherwise the user found by "email" loses all access tokens, and the reply reports what
// expireAccessTokens returns. The token check runs first, so a body with both members never
// touches the user's other tokens.
DevReply expireTokens(DevCloudState &state, const DevRequest &request)
{
    const auto body = request.jsonBody();
    if (!body)
        return invalidRequest(QStringLiteral("JSON body expected."));
    if (body->value(key("accessToken")).isString())
        return DevReply::ok(QJsonObject{
                {key("expired"), state.expireAccessToken(body->value(key("accessToken")).toString()) ? 1 : 0}});
    User *user = state.userByEmail(body->value(key("email")).toString());
    if (!user)
        return DevReply::failure(404, key("user_not_found"), QStringLiteral("No such user."));
    return DevReply::ok(QJsonObject{{key("expired"), state.expireAccessTokens(user->id)}});
}

// The decision verb maps to a stored status, for example "reject" becomes "rejected". Only a
// pending approval can be decided, so a second decision on the same approval gets the 404.
DevReply decideApproval(DevCloudState &state, const DevRequest &request)
{
    const auto body = request.jsonBody();
    if (!body)
        return invalidRequest(QStringLiteral("JSON body expected."));
    const QString decision = body->value(key("decision")).toString();
    // The table is built once and shared by every call. Its keys are the only accepted decisions.
    static const QHash<QString, QString> statuses{{key("approve"), key("approved")},
                                                  {key("reject"), key("rejected")},
                                                  {key("expire"), key("expired")}};
    if (!statuses.contains(decision))
        return invalidRequest(QStringLiteral("decision must be approve, reject or expire"));
    // When "approvalID" is absent or not a string (a JSON number, for instance), the newest
    // pending approval is decided instead.
    Approval *approval = body->value(key("approvalID")).isString()
                                 ? state.approval(body->value(key("approvalID")).toString())
                                 : state.latestPendingApproval();
    if (!approval || approval->status != QLatin1String("pending"))
        return DevReply::failure(404, key("approval_not_found"), QStringLiteral("No pending approval."));
    approval->status = statuses.value(decision);
    return DevReply::ok(QJsonObject{{key("approvalID"), approval->id}, {key("status"), approval->status}});
}

// Each setting changes only when its key is present in the body. The reply always reports both
// current values, changed or not.
DevReply configure(DevCloudState &state, const DevRequest &request)
{
    const auto body = request.jsonBody();
    if (!body)
        return invalidRequest(QStringLiteral("JSON body expected."));
    if (body->contains(key("approvalPollAfterSeconds"))) {
        const QJsonValue poll = body->value(key("approvalPollAfterSeconds"));
        // JSON null clears the poll delay. Any other value goes through toInteger with its default
        // of 0, so a non-integer value stores 0 rather than being refused.
        state.approvalPollAfterSeconds = poll.isNull() ? std::nullopt : std::optional<qint64>(poll.toInteger());
    }
    if (body->contains(key("accessTokenTtlSeconds")))
        state.accessTokenTtlSeconds = body->value(key("accessTokenTtlSeconds")).toInteger(state.accessTokenTtlSeconds);
    const QJsonValue poll = state.approvalPollAfterSeconds ? QJsonValue(*state.approvalPollAfterSeconds)
                                                           : QJsonValue(QJsonValue::Null);
    return DevReply::ok(QJsonObject{{key("approvalPollAfterSeconds"), poll},
                                    {key("accessTokenTtlSeconds"), state.accessTokenTtlSeconds}});
}

// The code is computed for the current second. validForSeconds is what remains of the current
// step: with a 30-second step and now % 30 equal to 12, the reply says 18.
DevReply currentTotp(DevCloudState &state, const DevRequest &request)
{
    User *user = state.userByEmail(request.queryValue(key("email")).value_or(QString()));
    // A known user without a TOTP secret gets the same 404 as an unknown email.
    if (!user || user->totpSecret.isEmpty())
        return DevReply::failure(404, key("user_not_found"), QStringLiteral("No such user with a TOTP secret."));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return DevReply::ok(QJsonObject{{key("code"), totp::codeAt(user->totpSecret, now)},
                                    {key("validForSeconds"), totp::kStepSeconds - now % totp::kStepSeconds}});
}

// The user's required actions are replaced as a whole. A missing or non-array "requiredActions"
// reads as an empty array and clears them.
DevReply setSecurity(DevCloudState &state, const DevRequest &request)
{
    const auto body = request.jsonBody();
    if (!body)
        return invalidRequest(QStringLiteral("JSON body expected."));
    User *user = state.userByEmail(body->value(key("email")).toString());
    if (!user)
        return DevReply::failure(404, key("user_not_found"), QStringLiteral("No such user."));
    user->requiredActions = body->value(key("requiredActions")).toArray();
    return DevReply::ok(QJsonObject{{key("requiredActions"), user->requiredActions}});
}

// {email, accessID: one of the user's workspaces | null} makes it the active workspace;
// {email, activeContext: any JSON} makes the bootstrap serve that value as activeContext.
DevReply setActiveContext(DevCloudState &state, const DevRequest &request)
{
    const auto body = request.jsonBody();
    if (!body)
        return invalidRequest(QStringLiteral("JSON body expected."));
    User *user = state.userByEmail(body->value(key("email")).toString());
    if (!user)
        return DevReply::failure(404, key("user_not_found"), QStringLiteral("No such user."));
    // "activeContext" is checked first, so a body carrying both members only sets the override.
    if (body->contains(key("activeContext"))) {
        user->activeContextOverride = body->value(key("activeContext"));
    } else if (body->contains(key("accessID"))) {
        const QJsonValue id = body->value(key("accessID"));
        if (id.isNull()) {
            user->activeAccessId.reset();
        } else {
            // The id must be a JSON number, not a numeric string, and must name one of this user's
            // workspaces.
            if (!id.isDouble() || !user->workspace(id.toInteger()))
                return invalidRequest(QStringLiteral("accessID must be null or one of the user's workspaces"));
            user->activeAccessId = id.toInteger();
        }
        // Choosing a workspace drops any override, so the served activeContext falls back to the
        // workspace id.
        user->activeContextOverride.reset();
    } else {
        return invalidRequest(QStringLiteral("accessID or activeContext expected"));
    }
    // The reply shows the value now in effect: the override if set, else the active workspace id,
    // else null.
    QJsonValue active(QJsonValue::Null);
    if (user->activeContextOverride)
        active = *user->activeContextOverride;
    else if (user->activeAccessId)
        active = *user->activeAccessId;
    return DevReply::ok(QJsonObject{{key("activeContext"), active}});
}

} // namespace

// The lambdas capture the server and its state by reference, so the registered handlers rely on
// the server staying alive while routes are served.
void registerAdminRoutes(DevCloudServer &server)
{
    DevCloudState &state = server.state();
    const QString get = QStringLiteral("GET");
    const QString post = QStringLiteral("POST");
    server.route(get, adminPath("health"), [](const DevRequest &) { return DevReply::ok(QJsonObject{{key("ok"), true}}); });
    server.route(post, adminPath("faults"), [&server](const DevRequest &r) { return addFaults(server, r); });
    // Clearing drops every queued fault, which is why the reply states 0 pending.
    server.route(post, adminPath("faults/clear"), [&server](const DevRequest &) {
        server.faults().clear();
        return DevReply::ok(QJsonObject{{key("pending"), 0}});
    });
    server.route(get, adminPath("requests"), [&server](const DevRequest &r) { return requests(server, r); });
    server.route(post, adminPath("requests/reset"), [&server](const DevRequest &) {
        server.requests().reset();
        return DevReply::ok(QJsonObject{});
    });
    server.route(post, adminPath("tokens/expire"), [&state](const DevRequest &r) { return expireTokens(state, r); });
    server.route(post, adminPath("approvals/decide"), [&state](const DevRequest &r) { return decideApproval(state, r); });
    server.route(post, adminPath("config"), [&state](const DevRequest &r) { return configure(state, r); });
    server.route(get, adminPath("totp"), [&state](const DevRequest &r) { return currentTotp(state, r); });
    server.route(post, adminPath("users/security"), [&state](const DevRequest &r) { return setSecurity(state, r); });
    server.route(post, adminPath("users/active-context"),
                 [&state](const DevRequest &r) { return setActiveContext(state, r); });
}

} // namespace orvane::devcloud
