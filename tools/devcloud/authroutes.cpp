// The account endpoints: configuration, sign-in with password and second factor, device
// approval, registration, session, token refresh and logout.
#include "devcloudserver.h"
#include "routes.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace orvane::devcloud {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

QString isoTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

bool hasBlockingAction(const User &user)
{
    for (const QJsonValue &action : user.requiredActions) {
        if (action.toObject().value(key("blocking")).toBool())
            return true;
    }
    return false;
}

// Tokens for a user who passed every step; an account with a blocking security step gets
// only the step.
QJsonObject sessionGrant(DevCloudState &state, const User &user)
{
    const QJsonObject security{{key("requiredActions"), user.requiredActions}};
    if (hasBlockingAction(user))
        return QJsonObject{{key("security"), security}};
    const IssuedTokens tokens = state.issueTokens(user.id);
    return QJsonObject{{key("accessToken"), tokens.accessToken},
                       {key("refreshToken"), tokens.refreshToken},
                       {key("tokenType"), key("Bearer")},
                       {key("expiresIn"), tokens.expiresIn},
                       {key("user"), user.publicJson()},
                       {key("security"), security}};
}

QJsonObject signInReply(DevCloudState &state, const User &user)
{
    if (user.secondFactorMethods.isEmpty())
        return sessionGrant(state, user);
    const Challenge &challenge = state.newChallenge(user.id);
    return QJsonObject{{key("strongAuthRequired"),
                        QJsonObject{{key("challengeID"), challenge.id},
                                    {key("methods"), QJsonArray::fromStringList(user.secondFactorMethods)},
                                    {key("expiresAt"), isoTime(challenge.expiresAt)}}}};
}

DevReply challengeInvalid()
{
    return DevReply::failure(400, key("security_challenge_invalid"),
                             QStringLiteral("Doğrulama süresi doldu. Yeniden giriş yapın."));
}

// Length rule of a registration field: the configured "minlength"/"maxlength", else the
// defaults the sign-in screen uses too.
std::optional<QString> checkField(const QJsonObject &config, const QString &field, const QString &value)
{
    const QJsonObject rule = config.value(key("register")).toObject().value(key("fields")).toObject().value(field).toObject();
    const qint64 min = rule.value(key("minlength")).toInteger(field == QLatin1String("password") ? 8 : 2);
    const qint64 max = rule.value(key("maxlength")).toInteger(-1);
    if (value.size() < min)
        return QStringLiteral("%1 en az %2 karakter olmalı.").arg(field).arg(min);
    if (max >= 0 && value.size() > max)
        return QStringLiteral("%1 en fazla %2 karakter olabilir.").arg(field).arg(max);
    return std::nullopt;
}

QJsonArray policiesOf(const QJsonObject &config)
{
    const QJsonValue nested = config.value(key("register")).toObject().value(key("policies"));
    return nested.isArray() ? nested.toArray() : config.value(key("policies")).toArray();
}

QString text(const QJsonValue &value)
{
    if (value.isDouble())
        return QString::number(value.toInteger());
    return value.toString();
}

DevReply login(DevCloudState &state, const DevRequest &request)
{
    const auto body = request.jsonBody();
    if (!body)
        return invalidRequest(QStringLiteral("JSON gövdesi bekleniyor."));
    const QString email = body->value(key("email")).toString();
    const QString password = body->value(key("password")).toString();
    User *user = state.userByEmail(email);
    // The same answer for an unknown address and a wrong password.
    if (!user || !state.checkPassword(*user, password))
        return DevReply::failure(401, key("login_failed"), QStringLiteral("E-posta veya parola hatalı."));
    return DevReply::ok(signInReply(state, *user));
}

DevReply registerAccount(DevCloudState &state, const DevRequest &request)
{
    const auto body = request.jsonBody();
    if (!body)
        return invalidRequest(QStringLiteral("JSON gövdesi bekleniyor."));
    const QString email = body->value(key("email")).toString().trimmed();
    const QString name = body->value(key("name")).toString().trimmed();
    const QString password = body->value(key("password")).toString();
    for (const auto &[field, value] : {std::pair{key("email"), email}, {key("name"), name}, {key("password"), password}}) {
        if (const auto problem = checkField(state.authConfig, field, value))
            return DevReply::failure(422, key("validation_failed"), *problem);
    }
    static const QRegularExpression emailPattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    if (!emailPattern.match(email).hasMatch())
        return DevReply::failure(422, key("validation_failed"), QStringLiteral("Geçerli bir e-posta adresi girin."));
    const QJsonObject answers = body->value(key("policies")).toObject();
    for (const QJsonValue &entry : policiesOf(state.authConfig)) {
        const QJsonObject policy = entry.toObject();
        if (policy.value(key("confirm")).toString() == QLatin1String("required")
            && answers.value(text(policy.value(key("id")))) != QJsonValue(true))
            return DevReply::failure(422, key("policy_required"), QStringLiteral("Zorunlu sözleşmeleri onaylayın."));
    }
    if (state.userByEmail(email))
        return DevReply::failure(409, key("email_exists"), QStringLiteral("Bu e-posta adresi zaten kayıtlı."));
    User &user = state.addUser(email, name, password);
    for (const Workspace &template_ : std::as_const(state.registerWorkspaces))
        user.workspaces.append(Workspace{state.nextAccessId(), template_.title});
    if (!user.workspaces.isEmpty())
        user.activeAccessId = user.workspaces.first().accessId;
    return DevReply::ok(sessionGrant(state, user));
}

DevReply finishSecondFactor(DevCloudState &state, const DevRequest &request)
{
    const auto body = request.jsonBody();
    if (!body)
        return invalidRequest(QStringLiteral("JSON gövdesi bekleniyor."));
    const QString challengeId = text(body->value(key("challengeID")));
    const QString method = body->value(key("method")).toString();
    const QString code = body->value(key("code")).toString();
    Challenge *challenge = state.challenge(challengeId);
    User *user = challenge ? state.userById(challenge->userId) : nullptr;
    if (!challenge || !user)
        return challengeInvalid();
    if (!user->secondFactorMethods.contains(method)
        || (method != QLatin1String("totp") && method != QLatin1String("recovery_code")))
        return invalidRequest(QStringLiteral("Bu doğrulama yöntemi kullanılamaz."));

    const bool accepted = method == QLatin1String("totp") ? state.verifyTotp(*user, code)
                                                          : state.useRecoveryCode(*user, code);
    if (!accepted) {
        // Guessing is cut short: a few wrong codes end the challenge.
        if (++challenge->failures >= 5)
            state.dropChallenge(challengeId);
        return DevReply::failure(400, method == QLatin1String("totp") ? key("totp_code_invalid") : key("recovery_code_invalid"),
                                 QStringLiteral("Doğrulama kodu geçersiz."));
    }
    state.dropChallenge(challengeId);
    return DevReply::ok(QJsonObject{{key("auth"), sessionGrant(state, *user)}});
}

DevReply startApproval(DevCloudState &state, const DevRequest &request)
{
    const auto body = request.jsonBody();
    if (!body)
        return invalidRequest(QStringLiteral("JSON gövdesi bekleniyor."));
    Challenge *challenge = state.challenge(text(body->value(key("challengeID"))));
    User *user = challenge ? state.userById(challenge->userId) : nullptr;
    if (!challenge || !user)
        return challengeInvalid();
    if (!user->secondFactorMethods.contains(QLatin1String("device_approval")))
        return invalidRequest(QStringLiteral("Bu hesap cihaz onayı kullanmıyor."));
    QString pollToken;
    const Approval &approval = state.newApproval(*challenge, &pollToken);
    QJsonObject data{{key("approvalID"), approval.id},
                     {key("pollToken"), pollToken},
                     {key("expiresAt"), isoTime(approval.expiresAt)}};
    if (state.approvalPollAfterSeconds)
        data.insert(key("pollAfterSeconds"), *state.approvalPollAfterSeconds);
    return DevReply::ok(data);
}

DevReply pollApproval(DevCloudState &state, const DevRequest &request)
{
    const auto body = request.jsonBody();
    if (!body)
        return invalidRequest(QStringLiteral("JSON gövdesi bekleniyor."));
    Approval *approval = state.approval(body->value(key("approvalID")).toString());
    if (!approval || approval->pollTokenHash != DevCloudState::digest(body->value(key("pollToken")).toString()))
        return DevReply::failure(400, key("approval_invalid"), QStringLiteral("Giriş onayı bulunamadı."));
    if (approval->status == QLatin1String("approved")) {
        User *user = state.userById(approval->userId);
        approval->status = QStringLiteral("consumed");
        state.dropChallenge(approval->challengeId);
        if (!user)
            return DevReply::ok(QJsonObject{{key("status"), key("expired")}});
        return DevReply::ok(QJsonObject{{key("status"), key("approved")}, {key("auth"), sessionGrant(state, *user)}});
    }
    if (approval->status == QLatin1String("consumed"))
        return DevReply::ok(QJsonObject{{key("status"), key("expired")}});
    return DevReply::ok(QJsonObject{{key("status"), approval->status}});
}

DevReply session(DevCloudState &state, const DevRequest &request)
{
    DevReply refusal;
    User *user = requireUser(state, request, &refusal);
    if (!user)
        return refusal;
    return DevReply::ok(QJsonObject{{key("loggedIn"), true},
                                    {key("user"), user->publicJson()},
                                    {key("security"), QJsonObject{{key("requiredActions"), user->requiredActions}}}});
}

DevReply refresh(DevCloudState &state, const DevRequest &request)
{
    const auto body = request.jsonBody();
    if (!body || !body->value(key("refreshToken")).isString())
        return invalidRequest(QStringLiteral("refreshToken bekleniyor."));
    QString code;
    const auto tokens = state.refresh(body->value(key("refreshToken")).toString(), &code);
    if (!tokens)
        return DevReply::failure(401, code, QStringLiteral("Oturum yenilenemedi."));
    return DevReply::ok(QJsonObject{{key("accessToken"), tokens->accessToken},
                                    {key("refreshToken"), tokens->refreshToken},
                                    {key("tokenType"), key("Bearer")},
                                    {key("expiresIn"), tokens->expiresIn}});
}

DevReply logout(DevCloudState &state, const DevRequest &request)
{
    DevReply refusal;
    User *user = requireUser(state, request, &refusal);
    if (!user)
        return refusal;
    const auto body = request.jsonBody();
    if (body && body->value(key("refreshToken")).isString())
        state.revokeByRefreshToken(body->value(key("refreshToken")).toString(), user->id);
    state.revokeByAccessToken(request.bearer());
    return DevReply::ok(QJsonObject{{key("loggedOut"), true}});
}

} // namespace

User *requireUser(DevCloudState &state, const DevRequest &request, DevReply *refusal)
{
    QString code;
    User *user = state.userForAccessToken(request.bearer(), &code);
    if (!user)
        *refusal = unauthorized(code);
    return user;
}

void registerAuthRoutes(DevCloudServer &server)
{
    DevCloudState &state = server.state();
    const QString get = QStringLiteral("GET");
    const QString post = QStringLiteral("POST");
    server.route(get, QStringLiteral("/api/mobile/auth-config"),
                 [&state](const DevRequest &) { return DevReply::ok(state.authConfig); });
    server.route(post, QStringLiteral("/api/auth/login"), [&state](const DevRequest &r) { return login(state, r); });
    server.route(post, QStringLiteral("/api/auth/register"),
                 [&state](const DevRequest &r) { return registerAccount(state, r); });
    server.route(post, QStringLiteral("/api/auth/second-factor/finish"),
                 [&state](const DevRequest &r) { return finishSecondFactor(state, r); });
    server.route(post, QStringLiteral("/api/auth/login-approval/start"),
                 [&state](const DevRequest &r) { return startApproval(state, r); });
    server.route(post, QStringLiteral("/api/auth/login-approval/poll"),
                 [&state](const DevRequest &r) { return pollApproval(state, r); });
    server.route(post, QStringLiteral("/api/auth/session"), [&state](const DevRequest &r) { return session(state, r); });
    server.route(post, QStringLiteral("/api/auth/refresh"), [&state](const DevRequest &r) { return refresh(state, r); });
    server.route(post, QStringLiteral("/api/auth/logout"), [&state](const DevRequest &r) { return logout(state, r); });
}

} // namespace orvane::devcloud
