/*
 * Tracks the agent's ChatGPT account and drives its browser sign-in. read, login and logout send
 * account requests and update the cached account; login stores the login id, checks the returned
 * address against the allowed hosts, starts the sign-in timer and opens the address. The sign-in
 * ends in takeSignInResult when the agent reports a completion for that id, in cancelSignIn, or in
 * signInTimedOut, and each of these clears the login id and stops the timer. changed is emitted
 * after each change of account or login state.
 */
#include "runtimeaccount.h"

#include "codexruntime.h"

#include <core/async.h>
#include <core/buildconfig.h>
#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/json.h>

#include <QPointer>

namespace orvane {
namespace {

std::optional<QString> textOf(const QJsonValue &value)
{
    // Null, missing and empty values all read as no text, so callers compare only real ids and
    // emails.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    const QString text = json::displayText(value);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Request parameters and records are built outside the coroutines (g++ 12: see README,
// Conventions).

QJsonObject readParams()
{
    return QJsonObject{{QStringLiteral("refreshToken"), false}};
}

QJsonObject loginParams()
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("chatgpt")}};
}

QJsonObject cancelParams(const QString &loginId)
{
    return QJsonObject{{QStringLiteral("loginId"), loginId}};
}

// {type, email, planType} of a ChatGPT account; none for anything else.
std::optional<QJsonObject> chatGptAccount(const QJsonObject &result)
{
    const QJsonValue account = result.value(QLatin1StringView("account"));
    // Any other account type, or no account object, is treated as not signed in.
    if (!account.isObject()
        || account.toObject().value(QLatin1StringView("type")).toString() != u"chatgpt")
        return std::nullopt;
    const QJsonObject found = account.toObject();
    return QJsonObject{{QStringLiteral("type"), found.value(QLatin1StringView("type"))},
                       {QStringLiteral("email"), found.value(QLatin1StringView("email"))},
                       {QStringLiteral("planType"), found.value(QLatin1StringView("planType"))}};
}

} // namespace

RuntimeAccount::RuntimeAccount(CodexRuntime *runtime,
                               UrlOpener openUrl,
                               QStringList signInHosts,
                               QObject *parent)
    : QObject(parent)
    , m_runtime(runtime)
    , m_openUrl(std::move(openUrl))
    , m_signInHosts(std::move(signInHosts))
{
    Q_ASSERT(runtime && m_openUrl);
    m_signInTimer.setSingleShot(true);
    m_signInTimer.setInterval(kSignInTimeout);
    connect(&m_signInTimer, &QTimer::timeout, this, &RuntimeAccount::signInTimedOut);
}

QStringList RuntimeAccount::configuredSignInHosts()
{
    // Hosts are separated by ';' and empty parts are dropped: "a;;b;" gives "a" and "b".
    return QString::fromUtf8(buildconfig::kAgentSignInHosts)
            .split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

bool RuntimeAccount::isTrustedSignInUrl(const QUrl &url, const QStringList &hosts)
{
    // Only https with a host that exactly matches a listed one, ignoring case, is accepted; a
    // subdomain of a listed host does not match.
    if (!url.isValid()
        || url.scheme().compare(QLatin1StringView("https"), Qt::CaseInsensitive) != 0)
        return false;
    const QString host = url.host(QUrl::FullyDecoded);
    return !host.isEmpty() && hosts.contains(host, Qt::CaseInsensitive);
}

bool RuntimeAccount::isChatGpt() const
{
    return m_account && m_account->value(QLatin1StringView("type")).toString() == u"chatgpt";
}

std::optional<QString> RuntimeAccount::email() const
{
    return m_account ? textOf(m_account->value(QLatin1StringView("email"))) : std::nullopt;
}

QCoro::Task<void> RuntimeAccount::read()
{
    QPointer self(this);
    const QJsonObject result = co_await m_runtime->request(QStringLiteral("account/read"),
                                                           readParams());
    // Destroyed while waiting: nothing is stored and no signal goes out.
    if (!self)
        co_return;
    m_account = chatGptAccount(result);
    Q_EMIT changed();
}

QCoro::Task<void> RuntimeAccount::login()
{
    QPointer self(this);
    const QJsonObject result = co_await m_runtime->request(QStringLiteral("account/login/start"),
                                                           loginParams());
    if (!self)
        co_return;
    // The id is stored before the address is checked, so cancelQuietly below can cancel this very
    // login.
    m_loginId = textOf(result.value(QLatin1StringView("loginId")));
    Q_EMIT changed();

    const QUrl url(result.value(QLatin1StringView("authUrl")).toString(), QUrl::StrictMode);
    if (!isTrustedSignInUrl(url, m_signInHosts)) {
        diag(QStringLiteral("Orvane codex sign-in: refused the sign-in address (scheme=")
             + url.scheme() + QStringLiteral(" host=") + url.host() + QLatin1Char(')'));
        co_await cancelQuietly();
        throw CodexFailure(QStringLiteral("Codex güvenilir bir giriş adresi döndürmedi."));
    }
    // The timeout also covers the browser step, so a sign-in never finished in the browser is
    // cancelled after kSignInTimeout.
    m_signInTimer.start();

    const bool opened = co_await m_openUrl(url);
    if (!self)
        co_return;
    if (!opened) {
        co_await cancelQuietly();
        throw CodexFailure(QStringLiteral("Giriş sayfası tarayıcıda açılamadı."));
    }
}

QCoro::Task<void> RuntimeAccount::cancelSignIn()
{
    // The id is cleared and the timer stopped before the request is awaited, so a completion
    // arriving meanwhile no longer matches in takeSignInResult.
    const std::optional<QString> loginId = std::exchange(m_loginId, std::nullopt);
    m_signInTimer.stop();
    Q_EMIT changed();
    if (loginId)
        co_await m_runtime->request(QStringLiteral("account/login/cancel"), cancelParams(*loginId));
}

QCoro::Task<void> RuntimeAccount::cancelQuietly()
{
    try {
        // Cancel failures are only logged, so the caller's own error, or the expiry message, is
        // what surfaces.
        co_await cancelSignIn();
    } catch (...) {
        diag(QStringLiteral("Orvane codex sign-in cancel failed: ")
             + failureDetail(std::current_exception()));
    }
}

QCoro::Task<void> RuntimeAccount::logout()
{
    QPointer self(this);
    co_await m_runtime->request(QStringLiteral("account/logout"), QJsonObject{});
    if (!self)
        co_return;
    m_account.reset();
    Q_EMIT changed();
}

std::optional<RuntimeAccount::SignInResult> RuntimeAccount::takeSignInResult(
        const QJsonObject &params)
{
    // A notification for another or a stale login id is ignored and leaves the pending sign-in
    // running.
    if (!m_loginId || textOf(params.value(QLatin1StringView("loginId"))) != m_loginId)
        return std::nullopt;
    m_loginId.reset();
    m_signInTimer.stop();
    Q_EMIT changed();
    return SignInResult{params.value(QLatin1StringView("success")) == QJsonValue(true),
                        params.value(QLatin1StringView("error"))};
}

void RuntimeAccount::accountUpdated(const QJsonObject &params)
{
    // A switch to ChatGPT authentication leaves the cached account as it is; any other mode drops
    // it without a new read.
    if (params.value(QLatin1StringView("authMode")).toString() == u"chatgpt" || !m_account)
        return;
    m_account.reset();
    Q_EMIT changed();
}

void RuntimeAccount::reset()
{
    m_account.reset();
    m_loginId.reset();
    m_signInTimer.stop();
    Q_EMIT changed();
}

void RuntimeAccount::signInTimedOut()
{
    diag(QStringLiteral("Orvane codex sign-in timed out"));
    // The cancel runs detached, so the expiry signal goes out at once without waiting for the
    // agent.
    runDetached(cancelQuietly(), this, QStringLiteral("Orvane codex sign-in cancel"));
    Q_EMIT signInExpired(QStringLiteral("Giriş süresi doldu. Yeniden bağlanın."));
}

} // namespace orvane
