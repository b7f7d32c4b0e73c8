#pragma once

#include "voicecontract.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace orvane {

class VoiceProvider;

// The application side of hands-free voice: turns the host's events into user turns (a final
// transcript goes to the transcript callback) and the assistant's spoken output into speech
// requests, and keeps what the indicator and the settings dialog show. Emits `changed` after
// every change, never after `dispose`.
class VoiceInteractionController final : public QObject
{
    Q_OBJECT
public:
    // Sends the heard text as a user turn and answers whether it was delivered and ended
    // without an error; throws when waiting for the turn failed.
    using TranscriptHandler = std::function<QCoro::Task<bool>(QString text)>;

    VoiceInteractionController(TranscriptHandler onTranscript,
                               VoiceProvider *wakeWordProvider,
                               VoiceProvider *speechProvider,
                               QObject *parent = nullptr);
    ~VoiceInteractionController() override;

    QCoro::Task<void> initialize();
    QCoro::Task<void> setEnabled(bool enabled);
    QCoro::Task<void> refreshVoiceSettings();
    // A voice the host refuses keeps the settings as they were and shows the host's message.
    QCoro::Task<void> selectVoice(QString identifier);
    QCoro::Task<void> openVoiceManager();
    // Speaks a segment of the assistant's answer (cleaned of Markdown) without waiting.
    void enqueueSay(const QString &text);
    QCoro::Task<void> interruptSpeech();
    // Stops listening and speech; nothing is sent to the host and nobody is notified afterwards.
    void dispose();

    VoiceInteractionState state() const { return m_state; }
    const VoiceSettings &settings() const { return m_settings; }
    const std::optional<QString> &transcript() const { return m_transcript; }
    const std::optional<QString> &message() const { return m_message; }
    bool initialized() const { return m_initialized; }
    bool busy() const { return m_busy; }
    bool speechPending() const { return m_speechPending; }
    bool disposed() const { return m_disposed; }

Q_SIGNALS:
    void changed();

private:
    void handleEvent(const VoiceEvent &event);
    void handleStreamFailure();
    QCoro::Task<void> processTranscript(QString text);
    // After a voice turn: a follow-up window when its answer was spoken, else the wake phrase.
    QCoro::Task<void> listenAfterTurn();
    QCoro::Task<void> speakNow(QString text);
    void beginFollowUpLater();
    void notify();

    TranscriptHandler m_onTranscript;
    QPointer<VoiceProvider> m_wakeWordProvider;
    QPointer<VoiceProvider> m_speechProvider;

    VoiceInteractionState m_state = VoiceInteractionState::idle;
    VoiceSettings m_settings;
    std::optional<QString> m_transcript;
    std::optional<QString> m_message;
    bool m_initialized = false;
    bool m_busy = false;
    bool m_speechPending = false;
    bool m_disposed = false;
    bool m_subscribed = false;
    // Speech queued while a voice turn was being handled answers that turn: a follow-up
    // window opens only after such speech has been spoken to its end.
    bool m_speechAnswersVoiceTurn = false;
};

} // namespace orvane
