#pragma once

#include <QString>

#include <QCoro/QCoroTask>

namespace orvane {

class ChannelMessenger;

// The native side's checks of a downloaded installer package, and opening it.
class DesktopUpdatePlatform
{
public:
    virtual ~DesktopUpdatePlatform() = default;
    // True when the package at `path` passes the operating system's own integrity and signature
    // checks (and, where the package carries one, its version is `version`).
    virtual QCoro::Task<bool> verifyNativeSignature(QString path, QString version) = 0;
    // True when the package passed the same checks again and was opened.
    virtual QCoro::Task<bool> launchInstaller(QString path, QString version) = 0;
};

// DesktopUpdatePlatform over the host's channel "com.orvane.ai/update". Both methods send
// {"path", "version"} and read a boolean answer; a missing answer counts as false and an error
// answer is thrown (ChannelError, ChannelNotImplemented).
class MethodChannelDesktopUpdatePlatform final : public DesktopUpdatePlatform
{
public:
    static QString channelName() { return QStringLiteral("com.orvane.ai/update"); }

    explicit MethodChannelDesktopUpdatePlatform(ChannelMessenger *messenger);
    QCoro::Task<bool> verifyNativeSignature(QString path, QString version) override;
    QCoro::Task<bool> launchInstaller(QString path, QString version) override;

private:
    QCoro::Task<bool> call(QString method, QString path, QString version);

    ChannelMessenger *m_messenger;
};

} // namespace orvane
