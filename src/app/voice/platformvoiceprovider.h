#pragma once

#include "voiceprovider.h"

#include <core/channels.h>

#include <QPointer>

namespace orvane {

// The voice provider of the host's voice plugin, over the method channel
// "com.orvane.ai/voice" and the event channel "com.orvane.ai/voice/events". A settings call the
// host refuses yields settings with the switch off, the error code as the permission and the
// error message; with no plugin on the channel it yields "unsupported" settings.
class PlatformVoiceProvider final : public VoiceProvider
{
    Q_OBJECT
public:
    explicit PlatformVoiceProvider(ChannelMessenger *messenger, QObject *parent = nullptr);

    QCoro::Task<VoiceSettings> initialize() override;
    QCoro::Task<VoiceSettings> refreshSettings() override;
    QCoro::Task<VoiceSettings> setEnabled(bool enabled) override;
    QCoro::Task<VoiceSettings> selectVoice(QString identifier) override;
    QCoro::Task<void> openVoiceManager() override;
    QCoro::Task<void> beginFollowUp(int milliseconds) override;
    QCoro::Task<void> resumeWakeWord() override;
    QCoro::Task<void> speak(QString text) override;
    QCoro::Task<void> stopSpeaking() override;
    QCoro::Task<void> dispose() override;
    void listenForEvents() override;

private:
    enum class Refusal { AsSettings, Thrown };
    QCoro::Task<VoiceSettings> settingsCall(QString method, QVariant arguments, Refusal refusal);
    QCoro::Task<void> plainCall(QString method, QVariant arguments = {});

    QPointer<ChannelMessenger> m_messenger;
    MethodChannel m_methods;
    EventChannel *m_events = nullptr;
};

} // namespace orvane
