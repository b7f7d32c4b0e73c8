#pragma once

#include "speechsynthesizer.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTextToSpeech>
#include <QTimer>
#include <QVoice>

#include <chrono>

namespace orvane {

// Speech through Qt TextToSpeech (speech-dispatcher on Linux), in Turkish. Keeps its own view of
// whether it speaks: Qt reports "Ready" for a while after `say` and also after `stop`. A
// watchdog ends a text the daemon never finishes. With no daemon reachable it is unavailable
// and tries to reach it again now and then.
class QtSpeechSynthesizer final : public SpeechSynthesizer
{
    Q_OBJECT
public:
    // How long a text may take: a fixed part plus a part per character (far above real speech).
    static constexpr std::chrono::milliseconds kWatchdogBase{10000};
    static constexpr std::chrono::milliseconds kWatchdogPerCharacter{150};
    static constexpr std::chrono::milliseconds kReconnectInterval{5000};

    explicit QtSpeechSynthesizer(QString engine = {}, QObject *parent = nullptr);
    ~QtSpeechSynthesizer() override;

    bool available() override;
    QList<SynthesizerVoice> voices() override;
    void useVoice(const QString &identifier) override;
    bool speak(const QString &text) override;
    void stop() override;

    // Tests shorten the watchdog.
    void setWatchdog(std::chrono::milliseconds base, std::chrono::milliseconds perCharacter);

private:
    void connectEngine();
    void stateChanged(QTextToSpeech::State state);
    void finish(bool successful);

    QString m_engineName;
    QTextToSpeech *m_speech = nullptr;
    QVoice m_defaultVoice;
    QString m_voice;
    QElapsedTimer m_lastAttempt;
    QTimer m_watchdog;
    std::chrono::milliseconds m_watchdogBase = kWatchdogBase;
    std::chrono::milliseconds m_watchdogPerCharacter = kWatchdogPerCharacter;
    bool m_active = false;       // one of our texts is being spoken
    bool m_seenSpeaking = false; // Qt has reported it speaking since our `say`
};

} // namespace orvane
