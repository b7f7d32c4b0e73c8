#include "sessionrepository.h"

#include "orvaneapi.h"

#include <core/diagnostics.h>
#include <core/json.h>
#include <core/securestore.h>

#include <QPointer>

#include <limits>

namespace orvane {
namespace {

const QString kUnexpectedFailure = QStringLiteral("Güvenli oturum işlemi tamamlanamadı. Yeniden deneyin.");
const QString kBlockingAction = QStringLiteral("Orvane hesabınızdaki zorunlu güvenlik adımını tamamlayın.");
const QString kSessionExpired = QStringLiteral("Orvane oturumu sona erdi. Yeniden giriş yapın.");
const QString kLogoutCaveat = QStringLiteral(
        "Bu cihazdaki oturum kapatıldı. Sunucudaki oturumun iptali bağlantı nedeniyle doğrulanamadı.");

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// A member as text the way the service's ids are compared: strings as they are, numbers as
// JSON; nothing for null or absent.
std::optional<QString> textOf(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return json::displayText(value);
}

bool isPositiveId(const QJsonValue &value)
{
    const auto text = textOf(value);
    bool ok = false;
    const qlonglong id = text ? text->toLongLong(&ok) : 0;
    return ok && id > 0;
}

bool hasBlockingAction(const QJsonObject &reply)
{
    const QJsonArray actions = reply.value(key("security")).toObject().value(key("requiredActions")).toArray();
    for (const QJsonValue &action : actions) {
        if (action.isObject() && action.toObject().value(key("blocking")) == QJsonValue(true))
            return true;
    }
    return false;
}

// "accessToken", or "token" when the reply has no "accessToken" member.
QJsonValue accessTokenOf(const QJsonObject &reply)
{
    return reply.contains(key("accessToken")) ? reply.value(key("accessToken")) : reply.value(key("token"));
}

bool isNonEmptyText(const QJsonValue &value)
{
    return value.isString() && !value.toString().isEmpty();
}

void logUnexpected(const char *operation, const std::exception_ptr &error)
{
    QString detail = QStringLiteral("unknown failure");
    try {
        std::rethrow_exception(error);
    } catch (const SecureStoreError &e) {
        detail = e.detail();
    } catch (const Failure &e) {
        detail = e.message();
    } catch (const std::exception &e) {
        detail = QString::fromUtf8(e.what());
    } catch (...) {
    }
    diag(QStringLiteral("Orvane session %1 failed: %2").arg(QLatin1String(operation), detail));
}

} // namespace

SessionRepository::SessionRepository(OrvaneApi *api, SecureAuthVault *vault, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_vault(vault)
{
    Q_ASSERT(api && vault);
    m_pollTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] {
        runDetached(pollDeviceApproval(), this, QStringLiteral("Orvane session device approval poll"));
    });
}

SessionRepository::~SessionRepository() = default;

std::optional<QString> SessionRepository::userId() const
{
    if (!m_user)
        return std::nullopt;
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
    const QJsonValue nested = m_authConfig->value(key("register")).toObject().value(key("policies"));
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
    if (m_busy)
        return false;
    m_busy = true;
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
    } catch (const AuthFailure &e) {
        failure = e.message();
    } catch (...) {
        logUnexpected("operation", std::current_exception());
        failure = kUnexpectedFailure;
    }
    if (!self)
        co_return;
    if (failure)
        m_error = failure;
    m_busy = false;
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

QCoro::Task<void> SessionRepository::registerAccount(QString email, QString name, QString password,
                                                     QHash<QString, bool> policyAnswers)
{
    if (beginOperation())
        co_await runOperation(doRegister(std::move(email), std::move(name), std::move(password),
                                         std::move(policyAnswers)));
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
    const std::optional<QJsonObject> stored = co_await m_vault->read();
    if (!self || !stored)
        co_return;
    const QJsonValue access = stored->value(key("accessToken"));
    const QJsonValue refresh = stored->value(key("refreshToken"));
    if (!isNonEmptyText(access) || !isNonEmptyText(refresh)) {
        diag(QStringLiteral("Orvane session restore: the stored record holds no token pair"));
        co_return;
    }
    m_tokens = SessionTokens{access.toString(), refresh.toString()};
    co_await validateSession();
}

QCoro::Task<void> SessionRepository::doLoadConfig()
{
    QPointer self(this);
    const QJsonObject config = co_await m_api->request(endpoints::kAuthConfig, std::nullopt, {});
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
    QJsonObject body;
    body.insert(key("email"), email.trimmed());
    body.insert(key("password"), password);
    const QJsonObject reply = co_await m_api->request(endpoints::kLogin, std::nullopt, body);
    if (self)
        co_await acceptSignIn(reply);
}

QCoro::Task<void> SessionRepository::doRegister(QString email, QString name, QString password,
                                                QHash<QString, bool> policyAnswers)
{
    QPointer self(this);
    if (!m_authConfig)
        throw AuthFailure(QStringLiteral("Önce kayıt kuralları yüklenmelidir."));
    const QJsonArray list = policies();
    for (const QJsonValue &entry : list) {
        const QJsonObject policy = entry.toObject();
        if (policy.value(key("confirm")) != QJsonValue(QStringLiteral("required")))
            continue;
        const QString id = textOf(policy.value(key("id"))).value_or(QString());
        if (!policyAnswers.value(id, false))
            throw AuthFailure(QStringLiteral("Zorunlu sözleşmeleri onaylayın."));
    }
    QJsonObject answers;
    for (auto it = policyAnswers.constBegin(); it != policyAnswers.constEnd(); ++it)
        answers.insert(it.key(), it.value());
    QJsonObject body;
    body.insert(key("email"), email.trimmed());
    body.insert(key("name"), name.trimmed());
    body.insert(key("password"), password);
    body.insert(key("policies"), answers);
    const QJsonObject reply = co_await m_api->request(endpoints::kRegister, std::nullopt, body);
    if (self)
        co_await acceptSignIn(reply);
}

QCoro::Task<void> SessionRepository::doSecondFactor(QString method, QString code)
{
    QPointer self(this);
    if (!m_challenge || !methods().contains(method)
        || (method != QLatin1String("totp") && method != QLatin1String("recovery_code")))
        co_return;
    QJsonObject body;
    body.insert(key("challengeID"), m_challenge->value(key("challengeID")));
    body.insert(key("method"), method);
    body.insert(key("code"), code.trimmed());
    const QJsonObject reply = co_await m_api->request(endpoints::kSecondFactorFinish, std::nullopt, body);
    if (self)
        co_await acceptSignIn(reply.value(key("auth")).toObject());
}

QCoro::Task<void> SessionRepository::doRequestDeviceApproval()
{
    QPointer self(this);
    if (!methods().contains(QLatin1String("device_approval")))
        co_return;
    QJsonObject body;
    body.insert(key("challengeID"), m_challenge->value(key("challengeID")));
    body.insert(key("deviceName"), QStringLiteral("Orvane AI Desktop"));
    const QJsonObject reply = co_await m_api->request(endpoints::kLoginApprovalStart, std::nullopt, body);
    if (!self)
        co_return;
    setDeviceApproval(reply);
    m_notice = QStringLiteral("Güvenilir cihazınızdaki Orvane uygulamasından girişi onaylayın.");
    scheduleDevicePoll();
}

QCoro::Task<void> SessionRepository::doLogout()
{
    QPointer self(this);
    cancelChallenge();
    m_signedIn = false;
    m_user.reset();
    notify();

    std::optional<QString> caveat;
    if (m_tokens) {
        QJsonObject body;
        body.insert(key("refreshToken"), m_tokens->refreshToken);
        try {
            co_await authenticated(endpoints::kLogout, body);
        } catch (...) {
            logUnexpected("logout", std::current_exception());
            caveat = kLogoutCaveat;
        }
        if (!self)
            co_return;
    }
    const bool removed = co_await invalidate();
    if (!self)
        co_return;
    m_notice = caveat;
    if (!removed)
        throw SecureStoreError(QStringLiteral("the signed-out session could not be removed from the keychain"));
}

// ---- sign-in replies and validation ------------------------------------------------------

QCoro::Task<void> SessionRepository::acceptSignIn(QJsonObject reply)
{
    QPointer self(this);
    const QJsonValue strongAuth = reply.value(key("strongAuthRequired"));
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

    SessionTokens tokens{access.toString(), refresh.toString()};
    co_await m_vault->write(tokens);
    if (!self)
        co_return;
    m_tokens = std::move(tokens);
    cancelChallenge();
    co_await validateSession();
}

QCoro::Task<void> SessionRepository::validateSession()
{
    QPointer self(this);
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
        try {
            std::rethrow_exception(failure);
        } catch (const AuthFailure &e) {
            m_error = e.message();
        } catch (...) {
        }
        notify();
        std::rethrow_exception(failure);
    }

    const QJsonValue user = reply.value(key("user"));
    const bool valid = reply.value(key("loggedIn")) == QJsonValue(true) && user.isObject()
                       && isPositiveId(user.toObject().value(key("id")));
    if (valid) {
        if (hasBlockingAction(reply)) {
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
    m_pollTimer.stop();
    setDeviceApproval(std::nullopt);
    m_challenge.reset();
    m_notice.reset();
    notify();
}

void SessionRepository::setDeviceApproval(std::optional<QJsonObject> approval)
{
    if (!approval && !m_deviceApproval)
        return;
    m_deviceApproval = std::move(approval);
    ++m_deviceApprovalSerial;
}

void SessionRepository::scheduleDevicePoll()
{
    if (!m_deviceApproval)
        return;
    qint64 seconds = 5;
    const QJsonValue value = m_deviceApproval->value(key("pollAfterSeconds"));
    if (value.isDouble()) {
        seconds = qint64(value.toDouble());
    } else if (value.isString()) {
        bool ok = false;
        const double parsed = value.toString().trimmed().toDouble(&ok);
        if (ok)
            seconds = qint64(parsed);
    }
    seconds = std::max<qint64>(seconds, 1);
    // No upper bound is imposed; only the timer's own range limits the wait.
    const qint64 ms = std::min<qint64>(seconds, std::numeric_limits<int>::max() / 1000) * 1000;
    m_pollTimer.start(int(ms));
}

QCoro::Task<void> SessionRepository::pollDeviceApproval()
{
    QPointer self(this);
    if (!m_deviceApproval)
        co_return;
    const quint64 serial = m_deviceApprovalSerial;
    const QJsonObject approval = *m_deviceApproval;
    QJsonObject reply;
    std::exception_ptr failure;
    QJsonObject body;
    body.insert(key("approvalID"), approval.value(key("approvalID")));
    body.insert(key("pollToken"), approval.value(key("pollToken")));
    try {
        reply = co_await m_api->request(endpoints::kLoginApprovalPoll, std::nullopt, body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || serial != m_deviceApprovalSerial)
        co_return;

    if (!failure) {
        const QJsonValue auth = reply.value(key("auth"));
        if (auth.isObject()) {
            try {
                co_await acceptSignIn(auth.toObject());
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self)
                co_return;
        } else if (reply.value(key("status")) == QJsonValue(QStringLiteral("pending"))) {
            scheduleDevicePoll();
        } else {
            setDeviceApproval(std::nullopt);
            m_error = QStringLiteral("Giriş isteği reddedildi veya süresi doldu.");
        }
    }
    if (failure) {
        setDeviceApproval(std::nullopt);
        try {
            std::rethrow_exception(failure);
        } catch (const AuthFailure &e) {
            m_error = e.message();
        } catch (...) {
            logUnexpected("device approval poll", std::current_exception());
            m_error = QStringLiteral("Giriş onayı alınamadı.");
        }
    }
    notify();
}

} // namespace orvane
