#pragma once

#include <core/failure.h>

#include <QString>

#include <optional>

namespace orvane {

enum class DesktopUpdatePhase {
    Idle,        // nothing to show
    Checking,    // asking the cloud for a newer release
    Downloading, // fetching the artifact (received/total bytes move)
    Verifying,   // size, digest, signature and the platform's own package check
    Ready,       // a verified update waits for the user's consent
    Installing,  // the installer is being opened
    Failed,      // the last check, download or install failed; `message` says why
};

// What the update panel shows. Immutable: every change replaces the whole value.
struct DesktopUpdateStatus
{
    DesktopUpdatePhase phase = DesktopUpdatePhase::Idle;
    std::optional<QString> version;
    std::optional<QString> releaseNotes;
    qint64 receivedBytes = 0;
    qint64 totalBytes = 0;
    std::optional<QString> message;

    friend bool operator==(const DesktopUpdateStatus &, const DesktopUpdateStatus &) = default;
};

// A refused update step: a code the cloud receives in reports and the Turkish message the user
// reads.
class DesktopUpdateFailure final : public Failure
{
public:
    DesktopUpdateFailure(QString code, QString message)
        : Failure(std::move(message))
        , m_code(std::move(code))
    {}
    const QString &code() const noexcept { return m_code; }

private:
    QString m_code;
};

} // namespace orvane
