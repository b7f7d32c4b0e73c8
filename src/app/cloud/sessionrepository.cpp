/*
 * Holds the cloud sign-in state and runs each account operation on it. Every public call must pass
 * beginOperation, which refuses a call while m_busy is set. runOperation then turns any exception
 * into m_error and clears m_busy. Sign-in replies go through acceptSignIn, which either keeps a
 * second-factor challenge or writes the token pair to the vault and confirms it with
 * validateSession. acceptSignIn bumps m_generation for each pair it accepts. Each awaiting step
 * records the generation first and drops its result if it changed, and also stops if the object
 * was destroyed meanwhile. Device approval polls on a single-shot timer, and
 * m_deviceApprovalSerial lets a poll whose approval was replaced or cleared drop its reply.
 */
#include "sessionrepository.h"

#include "orvaneapi.h"

#include <core/diagnostics.h>
#include <core/json.h>
#include <core/securestore.h>

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

// Fallback text given to failureMessage when a failed operation carries no message of its own.
const QString kUnexpectedFailure = QStringLiteral(
        "Güvenli oturum işlemi tamamlanamadı. Yeniden deneyin.");
const QString kBlockingAction = QStringLiteral(
        "Orvane hesabınızdaki zorunlu güvenlik adımını tamamlayın.");
const QString kSessionExpired = QStringLiteral("Orvane oturumu sona erdi. Yeniden giriş yapın.");
// Becomes the notice after a logout whose service call failed; the local sign-out goes ahead
// regardless.
const QString kLogoutCaveat = QStringLiteral("Bu cihazdaki oturum kapatıldı. Sunucudaki oturumun "
                                             "iptali bağlantı nedeniyle doğrulanamadı.");

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// A member as text the way the service's ids are compared: strings as they are, numbers as
// JSON; nothing for null or absent.
std::optional<QString> textOf(const QJsonValue &value)
{
    // Null and absent are both treated as "no id", so a caller cannot tell them apart.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return json::displayText(value);
}

bool isPositiveId(const QJsonValue &value)
{
    const auto text = textOf(value);
    bool ok = false;
    // A number 42 or the string "42" passes; 0, -3, "abc" and null fail, either because toLongLong
    // reports failure or because there is no text.
    const qlonglong id = text ? text->toLongLong(&ok) : 0;
    return ok && id > 0;
}

bool hasBlockingAction(const QJsonObject &reply)
{
    // A missing or mistyped level gives an empty array and so false. For example, a reply with no
    // security object, or requiredActions that is not an array.
    const QJsonArray actions
            = reply.value(key("security")).toObject().value(key("requiredActions")).toArray();
    for (const QJsonValue &action : actions) {
        // Only a blocking member equal to JSON true counts; the string "true" or the number 1 does
        // not.
        if (action.isObject() && action.toObject().value(key("blocking")) == QJsonValue(true))
            return true;
    }
    return false;
}

// "accessToken", or "token" when the reply has no "accessToken" member.
QJsonValue accessTokenOf(const QJsonObject &reply)
{
    return reply.contains(key("accessToken")) ? reply.value(key("accessToken"))
                                              : reply.value(key("token"));
}

bool isNonEmptyText(const QJsonValue &value)
{
    // A token must be a non-empty JSON string; a number or null is refused rather than converted.
    return value.isString() && !value.toString().isEmpty();
}

} // namespace

SessionRepository::SessionRepository(OrvaneApi *api, SecureAuthVault *vault, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_vault(vault)
{
    Q_ASSERT(api && vault);
    // Single-shot, so the next poll is armed only by scheduleDevicePoll, and at most one wait is
    // pending.
    m_pollTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] {
        runDetached(
                pollDeviceApproval(), this, QStringLiteral("Orvane session device approval poll"));
    });
}

SessionRepository::~SessionRepository() = default;

std::optional<QString> SessionRepository::userId() const
{
    if (!m_user)
        return std::nullopt;
    // Read through textOf, so a numeric id 7 comes back as "7".
    return textOf(m_user->value(key("id")));
}

std::optional<QString> SessionRepository::realtimeAccessToken() const
{
    if (!m_tokens)
        return std::nullopt;
    return m_tokens->accessToken;
}

QStringList SessionRepository::methods() const
{
    QStringList result;
    // With no pending challenge the list is empty, which makes doSecondFactor and
    // doRequestDeviceApproval return without a request.
    if (!m_challenge)
        return result;
    const QJsonArray list = m_challenge->value(key("methods")).toArray();
    for (const QJsonValue &method : list)
        result.append(json::displayText(method));
    return result;
}

QJsonArray SessionRepository::policies() const
{
    if (!m_authConfig)
        return {};
    // register.policies wins when it is an array; otherwise the top-level policies member is used,
    // and a missing one gives an empty array.
    const QJsonValue nested
            = m_authConfig->value(key("register")).toObject().value(key("policies"));
    if (nested.isArray())
        return nested.toArray();
    return m_authConfig->value(key("policies")).toArray();
}

void SessionRepository::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    notify();
}

// ---- operation wrapper -------------------------------------------------------------------

bool SessionRepository::beginOperation()
{
    // A call made while another runs is dropped without an error, and its coroutine simply ends.
    if (m_busy)
        return false;
    m_busy = true;
    // Text from the previous operation is cleared so none of it shows while this one runs.
    m_error.reset();
    m_notice.reset();
    notify();
    return true;
}

QCoro::Task<void> SessionRepository::runOperation(QCoro::Task<void> operation)
{
    QPointer self(this);
    std::optional<QString> failure;
    try {
        co_await std::move(operation);
    } catch (...) {
        failure = failureMessage(std::current_exception(),
                                 OwnMessage::Auth,
                                 kUnexpectedFailure,
                                 QStringLiteral("Orvane session operation failed"));
    }
    // If the repository was destroyed while the operation was suspended, no member may be touched.
    if (!self)
        co_return;
    if (failure)
        m_error = failure;
    m_busy = false;
    // Set after every operation, whether it succeeded or failed.
    m_checked = true;
    notify();
}

QCoro::Task<void> SessionRepository::restore()
{
    if (beginOperation())
        co_await runOperation(doRestore());
}

QCoro::Task<void> SessionRepository::loadConfig()
{
    if (beginOperation())
        co_await runOperation(doLoadConfig());
}

QCoro::Task<void> SessionRepository::login(QString email, QString password)
{
    if (beginOperation())
        co_await runOperation(doLogin(std::move(email), std::move(password)));
}

QCoro::Task<void> SessionRepository::registerAccount(QString email,
                                                     QString name,
                                                     QString password,
                                                     QHash<QString, bool> policyAnswers)
{
    if (beginOperation())
        co_await runOperation(doRegister(
                std::move(email), std::move(name), std::move(password), std::move(policyAnswers)));
}

QCoro::Task<void> SessionRepository::secondFactor(QString method, QString code)
{
    if (beginOperation())
        co_await runOperation(doSecondFactor(std::move(method), std::move(code)));
}

QCoro::Task<void> SessionRepository::requestDeviceApproval()
{
    if (beginOperation())
        co_await runOperation(doRequestDeviceApproval());
}

QCoro::Task<void> SessionRepository::logout()
{
    if (beginOperation())
        co_await runOperation(doLogout());
}

// ---- account operations ------------------------------------------------------------------

QCoro::Task<void> SessionRepository::doRestore()
{
    QPointer self(this);
    // Recorded before the vault read, so a sign-in that lands during the read wins over the stored
    // pair.
    const quint64 generation = m_generation;
    const std::optional<QJsonObject> stored = co_await m_vault->read();
    // A sign-in that finished meanwhile (a device approval) holds a newer pair than the one read.
    if (!self || generation != m_generation || !stored)
        co_return;
    const QJsonValue access = stored->value(key("accessToken"));
    const QJsonValue refresh = stored->value(key("refreshToken"));
    // A record lacking either token is logged and ignored rather than thrown, so restore ends
    // signed out with no error.
    if (!isNonEmptyText(access) || !isNonEmptyText(refresh)) {
        diag(QStringLiteral("Orvane session restore: the stored record holds no token pair"));
        co_return;
    }
    m_tokens = SessionTokens{access.toString(), refresh.toString()};
    // The restored pair is in memory before the service confirms it; validateSession decides
    // whether it stays.
    co_await validateSession();
}

QCoro::Task<void> SessionRepository::doLoadConfig()
{
    QPointer self(this);
    const QJsonObject config = co_await m_api->request(endpoints::kAuthConfig, std::nullopt, {});
    // The config is kept only on success; a failed request leaves any earlier config in place.
    if (self)
        m_authConfig = config;
}

QCoro::Task<void> SessionRepository::doLogin(QString email, QString password)
{
    QPointer self(this);
    if (m_tokens) {
        co_await invalidate();
        if (!self)
            co_return;
    }
    cancelChallenge();
    // Read only after the invalidation and the challenge reset, so the login reply is compared
    // with the state they left.
    const quint64 generation = m_generation;
    // The email is trimmed but the password is sent exactly as typed.
    const RequestBody body{{key("email"), email.trimmed()}, {key("password"), password}};
    const QJsonObject reply = co_await m_api->request(endpoints::kLogin, std::nullopt, body);
    if (self)
        co_await acceptSignIn(reply, generation);
}

QCoro::Task<void> SessionRepository::doRegister(QString email,
                                                QString name,
                                                QString password,
                                                QHash<QString, bool> policyAnswers)
{
    QPointer self(this);
    // Checked before any request, because the required policies come from the loaded config.
    if (!m_authConfig)
        throw AuthFailure(QStringLiteral("Önce kayıt kuralları yüklenmelidir."));
    const QJsonArray list = policies();
    for (const QJsonValue &entry : list) {
        const QJsonObject policy = entry.toObject();
        // Only policies marked "required" are checked. An id missing from policyAnswers counts as
        // not accepted.
        if (policy.value(key("confirm")) != QJsonValue(QStringLiteral("required")))
            continue;
        const QString id = textOf(policy.value(key("id"))).value_or(QString());
        if (!policyAnswers.value(id, false))
            throw AuthFailure(QStringLiteral("Zorunlu sözleşmeleri onaylayın."));
    }
    QJsonObject answers;
    // Every answer is sent, required or not, and QJsonObject orders them by id.
    for (auto it = policyAnswers.constBegin(); it != policyAnswers.constEnd(); ++it)
        answers.insert(it.key(), it.value());
    const quint64 generation = m_generation;
    const RequestBody body{{key("email"), email.trimmed()},
                           {key("name"), name.trimmed()},
                           {key("password"), password},
                           {key("policies"), answers}};
    const QJsonObject reply = co_await m_api->request(endpoints::kRegister, std::nullopt, body);
    if (self)
        co_await acceptSignIn(reply, generation);
}

QCoro::Task<void> SessionRepository::doSecondFactor(QString method, QString code)
{
    QPointer self(this);
    // Returns silently when no challenge is pending, when the service did not offer the method, or
    // when the method is not one taking a code; device approval goes through requestDeviceApproval
    // instead.
    if (!m_challenge || !methods().contains(method)
        || (method != QLatin1String("totp") && method != QLatin1String("recovery_code")))
        co_return;
    const quint64 generation = m_generation;
    const RequestBody body{{key("challengeID"), m_challenge->value(key("challengeID"))},
                           {key("method"), method},
                           {key("code"), code.trimmed()}};
    const QJsonObject reply = co_await m_api->request(
            endpoints::kSecondFactorFinish, std::nullopt, body);
    if (self)
        co_await acceptSignIn(reply.value(key("auth")).toObject(), generation);
}

QCoro::Task<void> SessionRepository::doRequestDeviceApproval()
{
    QPointer self(this);
    // Also covers a missing challenge, since methods() is then empty, so the dereference below is
    // reached only with one.
    if (!methods().contains(QLatin1String("device_approval")))
        co_return;
    const RequestBody body{{key("challengeID"), m_challenge->value(key("challengeID"))},
                           {key("deviceName"), QStringLiteral("Orvane AI Desktop")}};
    const QJsonObject reply = co_await m_api->request(
            endpoints::kLoginApprovalStart, std::nullopt, body);
    if (!self)
        co_return;
    // Replacing the approval bumps the serial, so a poll still in flight for an earlier approval
    // drops its reply.
    setDeviceApproval(reply);
    m_notice = QStringLiteral("Güvenilir cihazınızdaki Orvane uygulamasından girişi onaylayın.");
    scheduleDevicePoll();
}

QCoro::Task<void> SessionRepository::doLogout()
{
    QPointer self(this);
    cancelChallenge();
    // Local state is cleared and announced before the service call, so the view is signed out even
    // while that call is pending.
    m_signedIn = false;
    m_user.reset();
    notify();

    std::optional<QString> caveat;
    if (m_tokens) {
        const RequestBody body{{key("refreshToken"), m_tokens->refreshToken}};
        try {
            co_await authenticated(endpoints::kLogout, body);
        } catch (...) {
            diag(QStringLiteral("Orvane session logout not confirmed by the service: ")
                 + failureDetail(std::current_exception()));
            caveat = kLogoutCaveat;
        }
        if (!self)
            co_return;
    }
    const bool removed = co_await invalidate();
    if (!self)
        co_return;
    // Set after invalidation so the caveat, if any, is what the view shows. A keychain failure
    // below still throws after it.
    m_notice = caveat;
    if (!removed)
        throw SecureStoreError(
                QStringLiteral("the signed-out session could not be removed from the keychain"));
}

// ---- sign-in replies and validation ------------------------------------------------------

QCoro::Task<void> SessionRepository::acceptSignIn(QJsonObject reply, quint64 generation)
{
    QPointer self(this);
    // A reply whose session ended while it was awaited is dropped without changing any state.
    if (generation != m_generation) {
        diag(QStringLiteral("Orvane session: a sign-in reply for an ended session was dropped"));
        co_return;
    }
    const QJsonValue strongAuth = reply.value(key("strongAuthRequired"));
    // A strong-auth demand keeps no tokens and leaves the generation as it was; the challenge
    // waits for secondFactor or device approval.
    if (strongAuth.isObject()) {
        m_signedIn = false;
        m_user.reset();
        m_challenge = strongAuth.toObject();
        co_return;
    }
    if (hasBlockingAction(reply))
        throw AuthFailure(kBlockingAction);
    const QJsonValue access = accessTokenOf(reply);
    const QJsonValue refresh = reply.value(key("refreshToken"));
    if (!isNonEmptyText(access) || !isNonEmptyText(refresh))
        throw AuthFailure(QStringLiteral("Orvane geçerli bir oturum döndürmedi."));

    // A new pair begins a new session: an older sign-in, refresh or validation still waiting
    // drops its result. The vault runs writes in call order, so the last pair accepted is the
    // one the keychain keeps, and only its owner may hold it in memory.
    const quint64 mine = ++m_generation;
    SessionTokens tokens{access.toString(), refresh.toString()};
    try {
        co_await m_vault->write(tokens);
    } catch (...) {
        // A write failure is reported only if this pair is still the current one; otherwise a
        // newer session owns the outcome.
        if (self && mine == m_generation)
            throw;
        co_return;
    }
    if (!self || mine != m_generation) {
        diag(QStringLiteral(
                "Orvane session: a newer session replaced this sign-in while it was stored"));
        co_return;
    }
    m_tokens = std::move(tokens);
    // Stops any device poll and clears the challenge. The bumped approval serial also ends a poll
    // that led here.
    cancelChallenge();
    co_await validateSession();
}

QCoro::Task<void> SessionRepository::validateSession()
{
    QPointer self(this);
    // Recorded before the request so a sign-out or newer sign-in during it makes the reply void.
    const quint64 generation = m_generation;
    QJsonObject reply;
    std::exception_ptr failure;
    try {
        reply = co_await authenticated(endpoints::kSession, {});
    } catch (...) {
        failure = std::current_exception();
    }
    // A reply to a session that was signed out meanwhile must not sign anyone back in.
    if (!self || generation != m_generation)
        co_return;
    if (failure) {
        // The cloud's own message; any other failure leaves the error to the caller.
        const QString message = failureMessage(failure, OwnMessage::Auth, QString());
        if (!message.isEmpty())
            m_error = message;
        notify();
        // Rethrown so runOperation or the poll still sees the failure after m_error was set here.
        std::rethrow_exception(failure);
    }

    const QJsonValue user = reply.value(key("user"));
    // All three must hold: {"loggedIn":true,"user":{"id":"0"}} fails on the id, and a missing user
    // fails on the type.
    const bool valid = reply.value(key("loggedIn")) == QJsonValue(true) && user.isObject()
                       && isPositiveId(user.toObject().value(key("id")));
    if (valid) {
        if (hasBlockingAction(reply)) {
            // The tokens stay in memory and in the vault; only the signed-in flag drops, and the
            // operation fails with the blocking message.
            m_signedIn = false;
            m_error = kBlockingAction;
            notify();
            throw AuthFailure(kBlockingAction);
        }
        m_user = user.toObject();
        m_signedIn = true;
        m_error.reset();
        notify();
        co_return;
    }
    diag(QStringLiteral("Orvane session: the service no longer accepts the session"));
    // A session the service refuses is invalidated. The throw follows even if the repository was
    // destroyed meanwhile.
    co_await invalidate();
    if (self) {
        m_error = kSessionExpired;
        notify();
    }
    throw AuthFailure(kSessionExpired);
}

// ---- challenge and device approval -------------------------------------------------------

void SessionRepository::cancelChallenge()
{
    // Stopping the timer first means no new poll starts. A poll already awaiting is dropped
    // through the serial bumped below.
    m_pollTimer.stop();
    setDeviceApproval(std::nullopt);
    m_challenge.reset();
    m_notice.reset();
    notify();
}

void SessionRepository::setDeviceApproval(std::optional<QJsonObject> approval)
{
    // The serial changes only when the state really changes: clearing an absent approval leaves
    // it, while replacing one always bumps it.
    if (!approval && !m_deviceApproval)
        return;
    m_deviceApproval = std::move(approval);
    ++m_deviceApprovalSerial;
}

qint64 SessionRepository::devicePollSeconds(const QJsonValue &value)
{
    // A number or numeric string is accepted. Missing, unparsable or NaN gives 5 seconds, so "abc"
    // waits 5.
    std::optional<double> seconds;
    if (value.isDouble()) {
        seconds = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        const double parsed = value.toString().trimmed().toDouble(&ok);
        if (ok)
            seconds = parsed;
    }
    if (!seconds || std::isnan(*seconds))
        return 5;
    // Clamped while still a double: converting one outside qint64's range is undefined.
    const double whole = std::trunc(std::clamp(*seconds, 1.0, double(kMaxDevicePollSeconds)));
    return qint64(whole);
}

void SessionRepository::scheduleDevicePoll()
{
    if (!m_deviceApproval)
        return;
    // No upper bound is imposed; only the timer's own range limits the wait.
    const qint64 seconds = devicePollSeconds(m_deviceApproval->value(key("pollAfterSeconds")));
    m_pollTimer.start(int(seconds * 1000));
}

QCoro::Task<void> SessionRepository::pollDeviceApproval()
{
    QPointer self(this);
    if (!m_deviceApproval)
        co_return;
    // Snapshots taken before the request, so the checks after it can tell whether the approval or
    // the session changed.
    const quint64 serial = m_deviceApprovalSerial;
    const quint64 generation = m_generation;
    const QJsonObject approval = *m_deviceApproval;
    QJsonObject reply;
    std::exception_ptr failure;
    const RequestBody body{{key("approvalID"), approval.value(key("approvalID"))},
                           {key("pollToken"), approval.value(key("pollToken"))}};
    try {
        reply = co_await m_api->request(endpoints::kLoginApprovalPoll, std::nullopt, body);
    } catch (...) {
        failure = std::current_exception();
    }
    // The approval was replaced or cleared while this request ran, so its reply no longer applies.
    if (!self || serial != m_deviceApprovalSerial)
        co_return;

    if (!failure) {
        const QJsonValue auth = reply.value(key("auth"));
        if (auth.isObject()) {
            try {
                // Given the generation from before the request, so a sign-in completed elsewhere
                // meanwhile makes acceptSignIn drop this one.
                co_await acceptSignIn(auth.toObject(), generation);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self)
                co_return;
        } else if (reply.value(key("status")) == QJsonValue(QStringLiteral("pending"))) {
            // Only a "pending" status keeps polling; any other status without auth ends the
            // approval.
            scheduleDevicePoll();
        } else {
            setDeviceApproval(std::nullopt);
            m_error = QStringLiteral("Giriş isteği reddedildi veya süresi doldu.");
        }
    }
    if (failure) {
        // A failed request or a rejected sign-in ends the approval and leaves a message in place
        // of the poll.
        setDeviceApproval(std::nullopt);
        m_error = failureMessage(failure,
                                 OwnMessage::Auth,
                                 QStringLiteral("Giriş onayı alınamadı."),
                                 QStringLiteral("Orvane session device approval poll failed"));
    }
    // The poll runs outside beginOperation, so m_busy stays untouched and this one notify
    // announces the outcome.
    notify();
}

} // namespace orvane
