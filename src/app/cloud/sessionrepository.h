#pragma once

#include "authcontract.h"
#include "cloudsession.h"
#include "requestbody.h"
#include "secureauthvault.h"
#include "streamedresponse.h"

#include <core/async.h>

#include <QCborMap>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <exception>
#include <limits>
#include <memory>
#include <optional>

namespace orvane {

class OrvaneApi;

// The user's cloud account session, one per process. It signs in (password, second factor,
// approval from a trusted device), registers accounts, keeps the token pair in the keychain
// through the vault, validates and refreshes the session and signs out. Every authorised cloud
// call goes through `authenticated` or `authenticatedStream`, which add the bearer and retry
// once after one shared refresh on HTTP 401. Emits `changed` after every state change.
class SessionRepository final : public QObject, public CloudSession
{
    Q_OBJECT
public:
    SessionRepository(OrvaneApi *api, SecureAuthVault *vault, QObject *parent = nullptr);
    ~SessionRepository() override;

    // State
    const std::optional<QJsonObject> &user() const { return m_user; }
    bool signedIn() const override { return m_signedIn; }
    bool busy() const { return m_busy; }
    bool checked() const { return m_checked; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &notice() const { return m_notice; }
    const std::optional<QJsonObject> &authConfig() const { return m_authConfig; }
    const std::optional<QJsonObject> &challenge() const { return m_challenge; }
    const std::optional<QJsonObject> &deviceApproval() const { return m_deviceApproval; }
    quint64 generation() const { return m_generation; }
    bool hasTokens() const { return m_tokens.has_value(); }

    // Derived values
    std::optional<QString> userId() const override;
    std::optional<QString> realtimeAccessToken() const;
    QStringList methods() const;
    QJsonArray policies() const;

    // The delay of the scheduled device-approval poll in milliseconds, or -1 when none.
    int pollDelayMs() const { return m_pollTimer.isActive() ? m_pollTimer.interval() : -1; }
    // "pollAfterSeconds" (a number or a numeric text) as whole seconds: 5 when absent or not a
    // number, at least 1, at most what the poll timer can hold.
    static qint64 devicePollSeconds(const QJsonValue &value);
    static constexpr qint64 kMaxDevicePollSeconds = std::numeric_limits<int>::max() / 1000;

    // Screens clear the error when switching forms; the account gate sets it when a periodic
    // session check failed.
    void setError(std::optional<QString> error);

    // Account operations. Each returns at once while another one runs; none of them throws:
    // a failure ends up in `error`.
    QCoro::Task<void> restore();
    QCoro::Task<void> loadConfig();
    QCoro::Task<void> login(QString email, QString password);
    QCoro::Task<void> registerAccount(QString email,
                                      QString name,
                                      QString password,
                                      QHash<QString, bool> policyAnswers);
    QCoro::Task<void> secondFactor(QString method, QString code);
    QCoro::Task<void> requestDeviceApproval();
    QCoro::Task<void> logout();

    // Asks the service whether the session is still valid; throws on failure.
    QCoro::Task<void> validateSession();
    // Stops device-approval polling and forgets the pending challenge and the notice.
    void cancelChallenge();

    // An authorised call: the bearer is added and one refresh-and-retry happens on 401.
    QCoro::Task<QJsonObject> authenticated(AuthEndpoint endpoint, RequestBody body = {}) override;
    QCoro::Task<QCborMap> authenticatedExact(AuthEndpoint endpoint, RequestBody body = {}) override;
    // The update download with the same rule; returns the response whatever its status.
    QCoro::Task<std::unique_ptr<StreamedResponse>> authenticatedStream(RequestBody query,
                                                                       qint64 offset) override;
    QMetaObject::Connection subscribe(QObject *context, std::function<void()> listener) override
    {
        return connect(this, &SessionRepository::changed, context, std::move(listener));
    }
    // Completes when the one shared token refresh completes.
    QCoro::Task<void> refreshTokens();

Q_SIGNALS:
    void changed();

private:
    bool beginOperation();
    QCoro::Task<void> runOperation(QCoro::Task<void> operation);

    QCoro::Task<void> doRestore();
    QCoro::Task<void> doLoadConfig();
    QCoro::Task<void> doLogin(QString email, QString password);
    QCoro::Task<void> doRegister(QString email,
                                 QString name,
                                 QString password,
                                 QHash<QString, bool> policyAnswers);
    QCoro::Task<void> doSecondFactor(QString method, QString code);
    QCoro::Task<void> doRequestDeviceApproval();
    QCoro::Task<void> doLogout();

    // Takes the token pair of a sign-in reply that was asked for in session `generation`.
    // Nothing happens when the generation moved on meanwhile.
    QCoro::Task<void> acceptSignIn(QJsonObject reply, quint64 generation);
    // Signs out locally and deletes the vault item; false when the keychain refused.
    QCoro::Task<bool> invalidate();
    QCoro::Task<QCborMap> send(AuthEndpoint endpoint, QString accessToken, RequestBody body);
    QCoro::Task<void> runRefresh(quint64 flight);
    QCoro::Task<void> doRefresh();
    QCoro::Task<void> pollDeviceApproval();

    void scheduleDevicePoll();
    void setDeviceApproval(std::optional<QJsonObject> approval);
    void notify() { Q_EMIT changed(); }

    OrvaneApi *m_api;
    SecureAuthVault *m_vault;

    std::optional<SessionTokens> m_tokens;
    std::optional<QJsonObject> m_user;
    bool m_signedIn = false;
    bool m_busy = false;
    bool m_checked = false;
    std::optional<QString> m_error;
    std::optional<QString> m_notice;
    std::optional<QJsonObject> m_authConfig;
    std::optional<QJsonObject> m_challenge;
    std::optional<QJsonObject> m_deviceApproval;
    // Moves on every change of `m_deviceApproval`, so a poll can tell that its approval was
    // replaced or cleared while it waited.
    quint64 m_deviceApprovalSerial = 0;
    QTimer m_pollTimer;
    // Moves on every invalidation and every newly accepted token pair: whatever still waits
    // for an older session (a sign-in reply, a refresh, a validation) drops its result.
    quint64 m_generation = 0;

    std::optional<SharedTask<void>> m_refresh;
    quint64 m_refreshFlight = 0;
};

} // namespace orvane
