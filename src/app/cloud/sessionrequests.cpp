// SessionRepository: the authorised calls, the shared token refresh and invalidation.
#include "sessionrepository.h"

#include "orvaneapi.h"

#include <core/diagnostics.h>
#include <core/securestore.h>

#include <QPointer>

namespace orvane {
namespace {

const QString kNotSignedIn = QStringLiteral("Orvane oturumu açık değil.");

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

bool isNonEmptyText(const QJsonValue &value)
{
    return value.isString() && !value.toString().isEmpty();
}

} // namespace

// The local sign-out and the notify happen before the keychain delete is awaited, so observers see
// the signed-out state at once. Raising the generation makes any sign-in reply, refresh or retry
// still waiting for the old session drop its result. A keychain failure is only logged and
// returned as false; the tokens in memory are already gone.
QCoro::Task<bool> SessionRepository::invalidate()
{
    QPointer self(this);
    ++m_generation;
    m_signedIn = false;
    m_user.reset();
    m_tokens.reset();
    cancelChallenge();
    notify();
    try {
        co_await m_vault->remove();
    } catch (const SecureStoreError &e) {
        diag(QStringLiteral("Orvane session: the stored session could not be deleted: %1")
                     .arg(e.detail()));
        co_return false;
    }
    co_return true;
}

QCoro::Task<QJsonObject> SessionRepository::send(AuthEndpoint endpoint,
                                                 QString accessToken,
                                                 RequestBody body)
{
    const QJsonObject reply = co_await m_api->request(endpoint, accessToken, body);
    // A session check whose reply says loggedIn is false becomes a 401, so authenticated treats it
    // like a rejected token and takes the refresh-and-retry path.
    if (endpoint == endpoints::kSession && reply.value(key("loggedIn")) == QJsonValue(false))
        throw AuthFailure(QStringLiteral("Orvane oturumu yenilenmeli."), 401);
    co_return reply;
}

// Only a 401 AuthFailure leads to a retry; any other error leaves from the first attempt. Example:
// the first call with token A gets 401. If m_tokens still holds A, the one shared refresh runs and
// the retry uses the new token. A second 401 signs the session out if the generation is unchanged.
QCoro::Task<QJsonObject> SessionRepository::authenticated(AuthEndpoint endpoint, RequestBody body)
{
    QPointer self(this);
    const quint64 generation = m_generation;
    if (!m_tokens)
        throw AuthFailure(kNotSignedIn, 401);
    const QString sent = m_tokens->accessToken;

    std::exception_ptr first;
    try {
        co_return co_await send(endpoint, sent, body);
    } catch (const AuthFailure &e) {
        if (e.httpStatus() != 401)
            throw;
        first = std::current_exception();
    }
    // If the repository was destroyed, or the session was replaced while the first call waited,
    // the original 401 is rethrown instead of being retried with another session's token.
    if (!self || generation != m_generation)
        std::rethrow_exception(first);
    // A concurrent call may already have replaced the token; then the retry needs no refresh.
    if (m_tokens && m_tokens->accessToken == sent) {
        // A failed refresh throws its own failure from here, and that failure reaches the caller.
        co_await refreshTokens();
        if (!self)
            std::rethrow_exception(first);
    }
    // A successful refresh can still end with a new generation or with no tokens, if a sign-out
    // happened meanwhile. The first 401 is then reported instead of retrying.
    if (generation != m_generation || !m_tokens)
        std::rethrow_exception(first);

    std::exception_ptr second;
    try {
        co_return co_await send(endpoint, m_tokens->accessToken, body);
    } catch (const AuthFailure &e) {
        if (e.httpStatus() != 401)
            throw;
        second = std::current_exception();
    }
    // Only the session that made the call is signed out; a newer session's tokens are left alone.
    if (self && generation == m_generation) {
        diag(QStringLiteral("Orvane session: %1 refused the refreshed token; signing out")
                     .arg(endpoint.path()));
        co_await invalidate();
    }
    std::rethrow_exception(second);
}

// Every concurrent caller awaits the same refresh, so a refresh token is sent only once per
// flight. The flight id lets runRefresh clear m_refresh only while it still holds this flight.
QCoro::Task<void> SessionRepository::refreshTokens()
{
    if (m_refresh) {
        const SharedTask<void> flight = *m_refresh;
        co_await flight;
        co_return;
    }
    const quint64 id = ++m_refreshFlight;
    const SharedTask<void> flight(runRefresh(id));
    // A refresh that failed at once (no refresh token) is already over and is not kept.
    if (!flight.isFinished())
        m_refresh = flight;
    co_await flight;
}

// m_refresh is cleared whether the refresh succeeded or failed, so the next 401 starts a new
// refresh. The id check stops an older flight that finishes late from clearing a newer one's
// entry.
QCoro::Task<void> SessionRepository::runRefresh(quint64 flight)
{
    QPointer self(this);
    std::exception_ptr failure;
    try {
        co_await doRefresh();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && m_refreshFlight == flight)
        m_refresh.reset();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> SessionRepository::doRefresh()
{
    QPointer self(this);
    const quint64 generation = m_generation;
    // Without a refresh token there is nothing to try, so the session is signed out and the caller
    // gets a failure.
    if (!m_tokens || m_tokens->refreshToken.isEmpty()) {
        co_await invalidate();
        throw AuthFailure(QStringLiteral("Yeniden giriş yapın."));
    }
    diag(QStringLiteral("Orvane session: refreshing the access token"));
    QJsonObject reply;
    std::exception_ptr failure;
    bool rejected = false;
    const RequestBody body{{key("refreshToken"), m_tokens->refreshToken}};
    try {
        reply = co_await m_api->request(endpoints::kRefresh, std::nullopt, body);
    } catch (const AuthFailure &e) {
        // Only 401 and 403 count as the service refusing the refresh token. Other failures, such
        // as transport errors, keep the session.
        rejected = e.httpStatus() == 401 || e.httpStatus() == 403;
        failure = std::current_exception();
    }
    if (failure) {
        // Only the session this refresh belongs to is signed out; a newer one stays.
        if (rejected && self && generation == m_generation) {
            diag(QStringLiteral("Orvane session: the refresh was refused; signing out"));
            co_await invalidate();
        }
        std::rethrow_exception(failure);
    }
    if (!self)
        co_return;

    // The new access token is read from "accessToken", or from "token" when that key is absent.
    const QJsonValue access = reply.contains(key("accessToken")) ? reply.value(key("accessToken"))
                                                                 : reply.value(key("token"));
    const QJsonValue refresh = reply.value(key("refreshToken"));
    if (!isNonEmptyText(access) || !isNonEmptyText(refresh)) {
        if (generation == m_generation)
            co_await invalidate();
        throw AuthFailure(QStringLiteral("Oturum yenilenemedi. Yeniden giriş yapın."));
    }
    // A reply for a generation that has already ended is ignored and never written to the
    // keychain.
    if (generation != m_generation)
        co_return;
    // The old refresh token is spent: the new pair reaches the keychain before it is used.
    SessionTokens tokens{access.toString(), refresh.toString()};
    co_await m_vault->write(tokens);
    // A sign-out during the keychain write wins, and the new pair is then not taken into memory.
    if (!self || generation != m_generation)
        co_return;
    m_tokens = std::move(tokens);
    diag(QStringLiteral("Orvane session: access token refreshed"));
    notify();
}

QCoro::Task<std::unique_ptr<StreamedResponse>> SessionRepository::authenticatedStream(
        RequestBody query, qint64 offset)
{
    QPointer self(this);
    const quint64 generation = m_generation;
    if (!m_tokens)
        throw AuthFailure(kNotSignedIn, 401);
    const QString sent = m_tokens->accessToken;

    std::unique_ptr<StreamedResponse> response = co_await m_api->streamRequest(sent, query, offset);
    // A stream reply does not throw on 401, so the status is checked here. Every other status,
    // including errors, goes back to the caller.
    if (response->status() != 401 || !self || generation != m_generation)
        co_return response;

    // The refused body is drained and the reply released before the retry, so the connection can
    // be reused.
    co_await response->drain();
    response.reset();
    if (self && m_tokens && m_tokens->accessToken == sent)
        co_await refreshTokens();
    // Unlike in authenticated, no earlier exception exists here, so a change of session throws a
    // new 401 failure.
    if (!self || generation != m_generation)
        throw AuthFailure(QStringLiteral("Orvane oturumu değişti."), 401);
    if (!m_tokens)
        throw AuthFailure(kNotSignedIn, 401);

    response = co_await m_api->streamRequest(m_tokens->accessToken, query, offset);
    if (response->status() != 401 || !self || generation != m_generation)
        co_return response;
    co_await response->drain();
    if (self && generation == m_generation)
        co_await invalidate();
    throw AuthFailure(QStringLiteral("Orvane oturumu sona erdi. Yeniden giriş yapın."), 401);
}

} // namespace orvane
