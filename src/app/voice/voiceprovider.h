#pragma once

#include "voicecontract.h"

#include <QObject>

#include <QCoro/QCoroTask>

namespace orvane {

// The voice feature's access to the host: wake-phrase listening, speech, settings and the
// host's events. The four settings calls answer settings even when the host refuses (see
// PlatformVoiceProvider); the other calls pass the host's errors on.
class VoiceProvider : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<VoiceSettings> initialize() = 0;
    virtual QCoro::Task<VoiceSettings> refreshSettings() = 0;
    virtual QCoro::Task<VoiceSettings> setEnabled(bool enabled) = 0;
    // Throws the host's refusal (a ChannelError) so that the caller can keep what it had.
    virtual QCoro::Task<VoiceSettings> selectVoice(QString identifier) = 0;
    virtual QCoro::Task<void> openVoiceManager() = 0;
    virtual QCoro::Task<void> beginFollowUp(int milliseconds) = 0;
    virtual QCoro::Task<void> resumeWakeWord() = 0;
    virtual QCoro::Task<void> speak(QString text) = 0;
    virtual QCoro::Task<void> stopSpeaking() = 0;
    virtual QCoro::Task<void> dispose() = 0;

    // Starts the event stream on first use; later calls share it.
    virtual void listenForEvents() = 0;

Q_SIGNALS:
    void eventReceived(const orvane::VoiceEvent &event);
    // The host's event stream reported an error.
    void eventStreamFailed(const QString &detail);
};

} // namespace orvane
