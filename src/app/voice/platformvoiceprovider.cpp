/*
 * Implements the voice provider by sending each request as a named method call on the voice method
 * channel and turning host events into signals. Calls that return settings go through one helper,
 * which maps host refusals and a missing plugin to settings values. Other calls go through a
 * helper that lets any channel error propagate. Events arrive only after listenForEvents has been
 * called.
 */
#include "platformvoiceprovider.h"

#include <QVariantMap>

namespace orvane {

PlatformVoiceProvider::PlatformVoiceProvider(ChannelMessenger *messenger, QObject *parent)
    : VoiceProvider(parent)
    , m_messenger(messenger)
    , m_methods(messenger, voicechannel::methods())
{}

// Parameters are taken by value so they stay alive across the suspension at co_await.
QCoro::Task<VoiceSettings> PlatformVoiceProvider::settingsCall(QString method,
                                                              QVariant arguments,
                                                              Refusal refusal)
{
    try {
        const QVariant reply = co_await m_methods.invokeMethod(std::move(method), std::move(arguments));
        co_return VoiceSettings::fromValue(reply);
    } catch (const ChannelError &error) {
        // selectVoice asks for Thrown so its caller sees the refusal as an error. The other
        // settings calls get refused settings instead.
        if (refusal == Refusal::Thrown)
            throw;
        co_return VoiceSettings::refused(error.code(), error.message());
    } catch (const ChannelNotImplemented &) {
        // A missing plugin yields "unsupported" settings whatever the refusal mode, never an
        // error.
        co_return VoiceSettings::unsupported();
    }
}

QCoro::Task<void> PlatformVoiceProvider::plainCall(QString method, QVariant arguments)
{
    co_await m_methods.invokeMethod(std::move(method), std::move(arguments));
}

QCoro::Task<VoiceSettings> PlatformVoiceProvider::initialize()
{
    return settingsCall(QStringLiteral("initialize"), {}, Refusal::AsSettings);
}

QCoro::Task<VoiceSettings> PlatformVoiceProvider::refreshSettings()
{
    return settingsCall(QStringLiteral("getSettings"), {}, Refusal::AsSettings);
}

QCoro::Task<VoiceSettings> PlatformVoiceProvider::setEnabled(bool enabled)
{
    return settingsCall(QStringLiteral("setEnabled"),
                        QVariantMap{{QStringLiteral("enabled"), enabled}},
                        Refusal::AsSettings);
}

QCoro::Task<VoiceSettings> PlatformVoiceProvider::selectVoice(QString identifier)
{
    return settingsCall(QStringLiteral("setVoice"),
                        QVariantMap{{QStringLiteral("identifier"), identifier}},
                        Refusal::Thrown);
}

QCoro::Task<void> PlatformVoiceProvider::openVoiceManager()
{
    return plainCall(QStringLiteral("openVoiceManager"));
}

QCoro::Task<void> PlatformVoiceProvider::beginFollowUp(int milliseconds)
{
    return plainCall(QStringLiteral("beginFollowUp"),
                     QVariantMap{{QStringLiteral("milliseconds"), milliseconds}});
}

QCoro::Task<void> PlatformVoiceProvider::resumeWakeWord()
{
    return plainCall(QStringLiteral("resumeWakeWord"));
}

QCoro::Task<void> PlatformVoiceProvider::speak(QString text)
{
    return plainCall(QStringLiteral("speak"), QVariantMap{{QStringLiteral("text"), text}});
}

QCoro::Task<void> PlatformVoiceProvider::stopSpeaking()
{
    return plainCall(QStringLiteral("stopSpeaking"));
}

QCoro::Task<void> PlatformVoiceProvider::dispose()
{
    return plainCall(QStringLiteral("dispose"));
}

void PlatformVoiceProvider::listenForEvents()
{
    // The channel is made once, so repeated calls do not connect the handlers twice; listen()
    // still runs on every call.
    if (!m_events) {
        m_events = new EventChannel(m_messenger, voicechannel::events(), this);
        connect(m_events, &EventChannel::event, this, [this](const QVariant &value) {
            // Values that VoiceEvent::fromValue rejects (anything but a map) are dropped without a
            // signal.
            if (const std::optional<VoiceEvent> event = VoiceEvent::fromValue(value))
                Q_EMIT eventReceived(*event);
        });
        connect(m_events, &EventChannel::error, this, [this](const QString &code, const QString &message) {
            // Example: code "denied" with message "No access" is reported as "denied: No access".
            Q_EMIT eventStreamFailed(code + QStringLiteral(": ") + message);
        });
    }
    m_events->listen();
}

} // namespace orvane
