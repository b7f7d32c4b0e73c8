#pragma once

#include <QByteArray>
#include <QFlags>
#include <QString>

#include <exception>

namespace orvane {

// Base of every failure the program reports to a user. It carries the finished Turkish message;
// screens show it as it is. Failures travel through co_await and are caught at the boundaries
// that turn them into a message, a reply or a log line; they never cross a slot.
class Failure : public std::exception
{
public:
    explicit Failure(QString message);
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A failure of the agent layer.
class CodexFailure : public Failure
{
public:
    using Failure::Failure;
};

// The agent has no stored record of a thread; callers replace the thread.
class CodexThreadUnavailable final : public CodexFailure
{
public:
    using CodexFailure::CodexFailure;
};

// Every failed cloud call: the message, the HTTP status (0 when there was no reply) and the
// cloud's error code text (empty when none).
class AuthFailure final : public Failure
{
public:
    AuthFailure(QString message, int httpStatus = 0, QString code = {});
    int httpStatus() const noexcept { return m_httpStatus; }
    const QString &code() const noexcept { return m_code; }

private:
    int m_httpStatus;
    QString m_code;
};

// Invalid data or input.
class FormatError final : public Failure
{
public:
    using Failure::Failure;
};

// An unmet precondition.
class StateError final : public Failure
{
public:
    using Failure::Failure;
};

// Which kinds of failure show their own message at a boundary. Every other failure shows the
// boundary's fallback text (its detail goes to the developer log only).
enum class OwnMessage : unsigned {
    Auth = 0x1,   // AuthFailure: the cloud's message, already safe for the user
    Codex = 0x2,  // CodexFailure (and CodexThreadUnavailable)
    Format = 0x4, // FormatError
    State = 0x8,  // StateError
};
Q_DECLARE_FLAGS(OwnMessages, OwnMessage)
Q_DECLARE_OPERATORS_FOR_FLAGS(OwnMessages)

// The one table from a caught failure to the text a user sees: the failure's own message when
// its kind is in `shown`, otherwise `fallback`. A failure that falls back is logged with `area`
// (e.g. "Orvane workspaces") and its developer detail, so nothing is swallowed silently.
QString failureMessage(const std::exception_ptr &error, OwnMessages shown, const QString &fallback,
                       const QString &area = {});

// The developer's detail of any failure, for log lines: a keychain error's own detail, a
// failure's message, an exception's what(), or "unknown failure".
QString failureDetail(const std::exception_ptr &error);

} // namespace orvane
