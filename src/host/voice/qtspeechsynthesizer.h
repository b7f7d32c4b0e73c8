#pragma once

#include "speechsynthesizer.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace orvane {

class SpeechServiceWorker;

// Speech through Qt TextToSpeech (speech-dispatcher on Linux), in Turkish. The service is
// reached on a thread of its own: speech-dispatcher lists every voice variant when a client
// connects, which takes seconds. Keeps its own view of whether it speaks (Qt reports "Ready" for
// a while after `say` and after `stop`), and a watchdog ends a text the service never finishes.
class QtSpeechSynthesizer final : public SpeechSynthesizer
{
    Q_OBJECT
public:
    // How long a text may take: a fixed part plus a part per character (far above real speech),
    // and more while the service is still being reached.
    static constexpr std::chrono::milliseconds kWatchdogBase{10000};
    static constexpr std::chrono::milliseconds kWatchdogPerCharacter{150};
    static constexpr std::chrono::milliseconds kConnectAllowance{30000};
    static constexpr std::chrono::milliseconds kReconnectInterval{5000};

    // `engine`: a Qt TextToSpeech engine name; empty for the platform's default.
    explicit QtSpeechSynthesizer(QString engine = {}, QObject *parent = nullptr);
    ~QtSpeechSynthesizer() override;

    void connectService() override;
    Readiness readiness() const override { return m_readiness; }
    QList<SynthesizerVoice> voices() const override { return m_voices; }
    void useVoice(const QString &identifier) override;
    bool speak(const QString &text) override;
    void stop() override;

    // Tests shorten the watchdog.
    void setWatchdog(std::chrono::milliseconds base, std::chrono::milliseconds perCharacter);

private:
    friend class SpeechServiceWorker;
    void serviceReached(bool reached, QList<SynthesizerVoice> voices, QString detail);
    void textEnded(quint64 text, bool successful);

    QString m_engine;
    QThread *m_thread;
    SpeechServiceWorker *m_worker;
    Readiness m_readiness = Readiness::idle;
    QList<SynthesizerVoice> m_voices;
    QElapsedTimer m_lastAttempt;
    QTimer m_watchdog;
    std::chrono::milliseconds m_watchdogBase = kWatchdogBase;
    std::chrono::milliseconds m_watchdogPerCharacter = kWatchdogPerCharacter;
    quint64 m_text = 0;   // the text being spoken, 0 when none
    quint64 m_serial = 0; // numbers the texts
};

} // namespace orvane
