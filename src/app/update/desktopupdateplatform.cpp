/*
 * Forwards the two native update operations to the host over a method channel named by
 * channelName. Both public methods go through call, which builds a fresh MethodChannel, sends the
 * path and version as a map and awaits the host's answer.
 */
#include "desktopupdateplatform.h"

#include <core/channels.h>

#include <QVariantMap>

namespace orvane {

MethodChannelDesktopUpdatePlatform::MethodChannelDesktopUpdatePlatform(ChannelMessenger *messenger)
    : m_messenger(messenger)
{}

QCoro::Task<bool> MethodChannelDesktopUpdatePlatform::verifyNativeSignature(QString path,
                                                                            QString version)
{
    // The method name sent is the same string as the C++ method's name.
    return call(QStringLiteral("verifyNativeSignature"), std::move(path), std::move(version));
}

QCoro::Task<bool> MethodChannelDesktopUpdatePlatform::launchInstaller(QString path, QString version)
{
    return call(QStringLiteral("launchInstaller"), std::move(path), std::move(version));
}

QCoro::Task<bool> MethodChannelDesktopUpdatePlatform::call(QString method,
                                                           QString path,
                                                           QString version)
{
    // A channel object is made per call from the messenger; only the messenger pointer is kept
    // between calls.
    const MethodChannel channel(m_messenger, channelName());
    QVariantMap arguments;
    arguments.insert(QStringLiteral("path"), path);
    arguments.insert(QStringLiteral("version"), version);
    const QVariant answer = co_await channel.invokeMethod(method, arguments);
    // Only an answer of boolean type counts: an empty answer, the integer 1 or the string "true"
    // all give false.
    co_return answer.metaType().id() == QMetaType::Bool &&answer.toBool();
}

} // namespace orvane
