#pragma once

#include "voiceclock.h"
#include "voicerecognizer.h"

#include <core/channels.h>

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class SpeechSynthesizer;

// What the plugin is built from. Tests give a scripted recogniser, a fake synthesiser and a
// manual clock; the program the platform's parts (see createLocalVoicePlugin).
struct LocalVoicePluginParts
{
    std::unique_ptr<VoiceRecognizer> recognizer;
    std::unique_ptr<SpeechSynthesizer> synthesizer;
    std::unique_ptr<VoiceClock> clock;
    // The host's stored settings: the wake-phrase switch and the chosen voice.
    std::unique_ptr<QSettings> settings;
    // Opens the place where voices and speech models are managed; false when it could not.
    std::function<bool()> openVoiceManager;
    // The short sound of a heard wake phrase.
    std::function<void()> wakeSound;
};

// The host's half of voice: answers "com.orvane.ai/voice" and feeds "com.orvane.ai/voice/events".
// It listens for the wake phrase, then for the request after it (ended by a pause, a final
// result or the maximum length), or for a follow-up request without the wake phrase; it speaks
// texts one after another with the microphone off, and keeps the wake-phrase switch and the
// chosen voice. Every recognition carries a generation: results and timers of a recognition
// that was stopped are ignored. The microphone is captured only while the switch is on and
// nothing is being spoken.
class LocalVoicePlugin final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kWakeToRequest{250};
    static constexpr std::chrono::milliseconds kSilence{1250};
    static constexpr std::chrono::milliseconds kMaximumRequest{30000};
    static constexpr std::chrono::milliseconds kRetry{500};
    static constexpr std::chrono::milliseconds kLongestRetry{30000};
    static constexpr int kDefaultFollowUpMilliseconds = 8000;
    // How long the voice list may take to arrive when asked for.
    static constexpr std::chrono::milliseconds kSpeechServiceWait{20000};

    static QString enabledKey() { return QStringLiteral("heyWrenEnabled"); }
    static QString selectedVoiceKey() { return QStringLiteral("selectedTTSVoiceIdentifier"); }

    LocalVoicePlugin(ChannelMessenger *messenger, LocalVoicePluginParts parts, QObject *parent = nullptr);
    ~LocalVoicePlugin() override;

    QCoro::Task<ChannelReply> handle(QString method, QVariant arguments);

    // What tests look at.
    bool enabled() const;
    bool capturing() const;
    bool speaking() const { return m_speaking; }
    RecognitionMode mode() const { return m_mode; }
    const QStringList &pendingSpeech() const { return m_pendingSpeech; }
    const QString &lastState() const { return m_state; }
    // The delay before the next restart after a recogniser failure.
    std::chrono::milliseconds nextRetryDelay(VoiceRecognizer::FailureKind kind) const;

private:
    QVariantMap settings(const std::optional<QString> &message = std::nullopt);
    QVariantList availableTurkishVoices();
    QString permissionName() const;
    void setSwitch(bool on);
    void configureSpeechSynthesizer();
    QCoro::Task<void> reachSpeechService();

    ChannelReply initialize();
    ChannelReply setVoice(const QVariantMap &arguments);
    ChannelReply openVoiceManager();
    ChannelReply setEnabled(const QVariantMap &arguments);
    ChannelReply authorizeAndStart();
    void beginFollowUp(const QVariantMap &arguments);
    void resumeWakeWord();
    void stopSpeaking();
    void dispose();

    void startRecognition(RecognitionMode mode);
    void stopRecognition();
    void handleRecognition(QString text, bool final);
    void handleRecognitionFailure(VoiceRecognizer::FailureKind kind, const QString &detail);
    void finishUtterance();
    void followUpExpired();

    void speak(const QString &text);
    void startSpeaking(const QString &text);
    void speechEnded();
    void speechFinished(bool successful);
    // Ends our speech without starting the queue again; sends "ttsFinished", or the
    // speech-interrupted event when `interrupted`.
    void endSpeech(bool interrupted);
    // A request being dictated goes out before the microphone closes for speech.
    void handOverDictation();
    // After speech: back to the wake phrase when nothing else listens.
    void listenAfterSpeech();

    void emitEvent(QVariantMap event);
    void emitState(const QString &state);
    void emitError(const QString &message);
    void emitTranscript(const QString &text);

    QPointer<ChannelMessenger> m_messenger;
    LocalVoicePluginParts m_parts;

    bool m_listening = false; // the application listens to the event channel
    bool m_active = false;    // between a call of the application and "dispose"
    quint64 m_generation = 0;
    std::unique_ptr<VoiceTimer> m_silenceTimer;
    std::unique_ptr<VoiceTimer> m_maximumTimer;
    std::unique_ptr<VoiceTimer> m_followUpTimer;
    // A recognition about to start: after the wake phrase, or a retry after a failure.
    std::unique_ptr<VoiceTimer> m_startTimer;
    QString m_latestTranscript;
    RecognitionMode m_mode = RecognitionMode::wakeWord;
    QString m_state = QStringLiteral("idle");
    // Our own view of speech: the synthesiser's state lags behind.
    bool m_speaking = false;
    QStringList m_pendingSpeech;
    // Permanent recogniser failures in a row: each doubles the wait before the next attempt.
    int m_failureStreak = 0;
};

} // namespace orvane
