#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace orvane {

class CodexRuntime;

// The agent's own sign-in to the user's ChatGPT account: the account it reports, and the
// browser sign-in the agent starts. The address the agent returns is opened only when it is
// https on one of the vendor's sign-in hosts (build setting); a sign-in not completed within
// the time-out is cancelled. Emits `changed` after every change and `signInExpired` with the
// user's message when the time-out cancelled a sign-in.
class RuntimeAccount final : public QObject
{
    Q_OBJECT

public:
    // Opens an address in the user's default browser; false when that failed.
    using UrlOpener = std::function<QCoro::Task<bool>(QUrl url)>;

    static constexpr std::chrono::milliseconds kSignInTimeout{std::chrono::seconds(600)};

    // The outcome of the sign-in in progress, from "account/login/completed".
    struct SignInResult
    {
        bool success = false;
        QJsonValue error;
    };

    RuntimeAccount(CodexRuntime *runtime,
                   UrlOpener openUrl,
                   QStringList signInHosts = configuredSignInHosts(),
                   QObject *parent = nullptr);

    // The allowed sign-in hosts of the build.
    static QStringList configuredSignInHosts();
    // https, and a host of the list (case-insensitive).
    static bool isTrustedSignInUrl(const QUrl &url, const QStringList &hosts);

    // {type, email, planType} of a ChatGPT account, or none.
    const std::optional<QJsonObject> &account() const { return m_account; }
    bool isChatGpt() const;
    std::optional<QString> email() const;
    // The id of the sign-in in progress.
    const std::optional<QString> &loginId() const { return m_loginId; }
    bool signInTimerActive() const { return m_signInTimer.isActive(); }
    int signInTimerIntervalMs() const { return m_signInTimer.interval(); }

    // "account/read": keeps the account only when it is a ChatGPT one. Throws the agent's failure.
    QCoro::Task<void> read();
    // Starts the browser sign-in. Throws CodexFailure; a refused address or a browser that did
    // not open cancels the sign-in first.
    QCoro::Task<void> login();
    // Forgets the sign-in in progress and asks the agent to cancel it.
    QCoro::Task<void> cancelSignIn();
    // "account/logout"; the account is gone afterwards. Throws the agent's failure.
    QCoro::Task<void> logout();

    // For "account/login/completed" of the sign-in in progress: ends it and returns its outcome.
    // A completion of any other sign-in is none of ours (nothing).
    std::optional<SignInResult> takeSignInResult(const QJsonObject &params);
    // "account/updated": an auth mode other than ChatGPT means no account.
    void accountUpdated(const QJsonObject &params);
    // The agent is restarting or went away: no account and no sign-in.
    void reset();

    // Tests shorten the 600 seconds.
    void setSignInTimeout(std::chrono::milliseconds timeout) { m_signInTimer.setInterval(timeout); }

Q_SIGNALS:
    void changed();
    void signInExpired(const QString &message);

private:
    void signInTimedOut();
    QCoro::Task<void> cancelQuietly();

    CodexRuntime *m_runtime;
    UrlOpener m_openUrl;
    QStringList m_signInHosts;
    std::optional<QJsonObject> m_account;
    std::optional<QString> m_loginId;
    QTimer m_signInTimer;
};

} // namespace orvane
