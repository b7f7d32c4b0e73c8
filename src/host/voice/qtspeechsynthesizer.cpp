#include "qtspeechsynthesizer.h"

#include <core/diagnostics.h>

#include <QLocale>

namespace orvane {
namespace {

const QLocale &turkish()
{
    static const QLocale locale(QLocale::Turkish, QLocale::Turkey);
    return locale;
}

} // namespace

QtSpeechSynthesizer::QtSpeechSynthesizer(QString engine, QObject *parent)
    : SpeechSynthesizer(parent)
    , m_engineName(std::move(engine))
{
    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        if (!m_active)
            return;
        diag(QStringLiteral("Orvane voice: the speech service did not finish a text in time"));
        stop();
        Q_EMIT finished(false);
    });
    connectEngine();
}

QtSpeechSynthesizer::~QtSpeechSynthesizer()
{
    stop();
}

void QtSpeechSynthesizer::connectEngine()
{
    m_lastAttempt.start();
    delete m_speech;
    m_speech = m_engineName.isEmpty() ? new QTextToSpeech(this) : new QTextToSpeech(m_engineName, this);
    if (m_speech->state() == QTextToSpeech::Error) {
        diag(QStringLiteral("Orvane voice: no speech service: ") + m_speech->errorString());
        return;
    }
    m_speech->setLocale(turkish());
    m_defaultVoice = m_speech->voice();
    connect(m_speech, &QTextToSpeech::stateChanged, this, &QtSpeechSynthesizer::stateChanged);
    if (!m_voice.isEmpty())
        useVoice(m_voice);
}

bool QtSpeechSynthesizer::available()
{
    if (m_speech->state() != QTextToSpeech::Error)
        return true;
    if (!m_active && m_lastAttempt.elapsed() >= kReconnectInterval.count())
        connectEngine();
    return m_speech->state() != QTextToSpeech::Error;
}

QList<SynthesizerVoice> QtSpeechSynthesizer::voices()
{
    QList<SynthesizerVoice> list;
    if (m_speech->state() == QTextToSpeech::Error)
        return list;
    // Qt lists the voices of the engine's locale, Turkish here; Qt 6.4 voices have no other
    // identifier than their name.
    for (const QVoice &voice : m_speech->availableVoices())
        list.append({voice.name(), voice.name(), voice.locale().name()});
    return list;
}

void QtSpeechSynthesizer::useVoice(const QString &identifier)
{
    m_voice = identifier;
    if (m_speech->state() == QTextToSpeech::Error)
        return;
    if (identifier.isEmpty()) {
        m_speech->setVoice(m_defaultVoice);
        return;
    }
    for (const QVoice &voice : m_speech->availableVoices()) {
        if (voice.name() == identifier) {
            m_speech->setVoice(voice);
            return;
        }
    }
}

void QtSpeechSynthesizer::setWatchdog(std::chrono::milliseconds base, std::chrono::milliseconds perCharacter)
{
    m_watchdogBase = base;
    m_watchdogPerCharacter = perCharacter;
}

bool QtSpeechSynthesizer::speak(const QString &text)
{
    if (m_active || !available())
        return false;
    m_active = true;
    m_seenSpeaking = false;
    m_speech->say(text);
    if (m_speech->state() == QTextToSpeech::Error) {
        m_active = false;
        return false;
    }
    m_watchdog.start(m_watchdogBase + m_watchdogPerCharacter * text.size());
    return true;
}

void QtSpeechSynthesizer::stop()
{
    // Only our own text: the service's stop cancels every program's speech.
    if (!m_active)
        return;
    m_active = false;
    m_watchdog.stop();
    if (m_speech)
        m_speech->stop();
}

void QtSpeechSynthesizer::stateChanged(QTextToSpeech::State state)
{
    if (!m_active)
        return;
    switch (state) {
    case QTextToSpeech::Speaking:
        m_seenSpeaking = true;
        break;
    case QTextToSpeech::Ready:
        // A "Ready" before our text started belongs to the text before it.
        if (m_seenSpeaking)
            finish(true);
        break;
    case QTextToSpeech::Error:
        diag(QStringLiteral("Orvane voice: the speech service failed: ") + m_speech->errorString());
        finish(false);
        break;
    case QTextToSpeech::Paused:
        break;
    }
}

void QtSpeechSynthesizer::finish(bool successful)
{
    m_active = false;
    m_watchdog.stop();
    Q_EMIT finished(successful);
}

} // namespace orvane
