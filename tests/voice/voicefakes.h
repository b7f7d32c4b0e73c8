#pragma once

#include <localvoiceplugin.h>
#include <speechsynthesizer.h>
#include <voiceclock.h>
#include <voicerecognizer.h>

#include <voice/voiceprovider.h>

#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

namespace orvane::test {

// A clock that moves only when the test says so; timers fire in due order.
class ManualVoiceClock final : public VoiceClock
{
public:
    std::unique_ptr<VoiceTimer> start(std::chrono::milliseconds delay,
                                      std::function<void()> callback) override;
    // Moves time on by `step`, firing every timer due on the way at its own time.
    void advance(std::chrono::milliseconds step);
    std::chrono::milliseconds now() const { return m_now; }
    int pendingTimers() const;

private:
    struct Entry
    {
        std::chrono::milliseconds due;
        quint64 sequence;
        std::function<void()> callback;
        bool alive = true;
    };
    class Handle;
    std::chrono::milliseconds m_now{0};
    quint64 m_sequence = 0;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

// A recogniser whose results the test hands in.
class ScriptedRecognizer final : public VoiceRecognizer
{
    Q_OBJECT
public:
    RecognizerStatus status() override { return statusToReport; }
    StartResult start(RecognitionMode mode, quint64 generation) override;
    void stop() override { m_capturing = false; }
    bool capturing() const override { return m_capturing; }

    // What the current recognition hears.
    void hear(const QString &text, bool final = false);
    void fail(FailureKind kind);
    quint64 generation() const { return m_generation; }
    RecognitionMode mode() const { return m_mode; }

    RecognizerStatus statusToReport{true, {}, {}};
    bool noDevice = false;
    int starts = 0;

private:
    bool m_capturing = false;
    quint64 m_generation = 0;
    RecognitionMode m_mode = RecognitionMode::wakeWord;
};

// A synthesiser that speaks until the test finishes the text.
class FakeSynthesizer final : public SpeechSynthesizer
{
    Q_OBJECT
public:
    void connectService() override {}
    Readiness readiness() const override { return reachable ? Readiness::ready : Readiness::unavailable; }
    QList<SynthesizerVoice> voices() const override { return reachable ? installed : QList<SynthesizerVoice>{}; }
    void useVoice(const QString &identifier) override { voice = identifier; }
    bool speak(const QString &text) override;
    void stop() override;
    // The text being spoken ends.
    void finishCurrent(bool successful = true);

    bool reachable = true;
    bool refuse = false;
    QList<SynthesizerVoice> installed;
    QString voice = QStringLiteral("<unset>");
    QStringList spoken;
    bool active = false;
    int stops = 0;
    // stop() called while none of our texts was being spoken.
    int strayStops = 0;
};

// A voice provider that records the calls made to it and answers as the test says.
class FakeVoiceProvider final : public VoiceProvider
{
    Q_OBJECT
public:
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
    void listenForEvents() override { ++listens; }

    void send(const VoiceEvent &event) { Q_EMIT eventReceived(event); }

    // Each call as "method" or "method:argument".
    QStringList calls;
    VoiceSettings settings;
    // When set, the named call fails with this host error.
    QString failing;
    int listens = 0;

private:
    QCoro::Task<void> record(QString call);
};

VoiceEvent voiceEvent(const QString &type,
                      std::optional<VoiceInteractionState> state = std::nullopt,
                      std::optional<QString> transcript = std::nullopt,
                      std::optional<QString> message = std::nullopt);

} // namespace orvane::test
