/*
 * Runs Qt TextToSpeech on a dedicated thread and lets the plugin's thread drive it. The
 * synthesiser posts queued calls to the worker (connect an engine, choose a voice, say, stop, shut
 * down), and the worker posts back `serviceReached` and `textEnded`. Each text gets a serial from
 * 1 upward; the synthesiser's `m_text` and the worker's `m_current` both hold it, and answers
 * naming any other serial are dropped. Because queued calls keep their order, `speak` may queue
 * `say` right behind the engine connection it has just started. A single-shot watchdog ends a text
 * the service never finishes.
 */
#include "qtspeechsynthesizer.h"

#include <core/diagnostics.h>

#include <QLocale>
#include <QTextToSpeech>
#include <QVoice>

namespace orvane {

// Owns the Qt engine on the speech thread and answers the synthesiser with queued calls; the
// synthesiser outlives the thread (its destructor waits for it).
class SpeechServiceWorker final : public QObject
{
public:
    explicit SpeechServiceWorker(QtSpeechSynthesizer *owner)
        : m_owner(owner)
    {}

    void connectEngine(const QString &engine)
    {
        // Deleting the old engine and clearing `m_current` makes the old engine's state changes
        // unable to end a text.
        delete m_speech;
        m_current = 0;
        m_speech = engine.isEmpty() ? new QTextToSpeech(this) : new QTextToSpeech(engine, this);
        // An engine already in Error after construction stays allocated, but `useVoice` and `say`
        // refuse it.
        if (m_speech->state() == QTextToSpeech::Error) {
            answerReached(false, {}, m_speech->errorString());
            return;
        }
        m_speech->setLocale(QLocale(QLocale::Turkish, QLocale::Turkey));
        // Taken after the Turkish locale is set, so an empty name in `useVoice` returns to this
        // locale's default voice.
        m_default = m_speech->voice();
        QObject::connect(m_speech, &QTextToSpeech::stateChanged, this,
                         [this](QTextToSpeech::State state) { stateChanged(state); });
        // Qt lists the voices of the engine's locale; Qt 6.4 voices have no identifier but
        // their name.
        QList<SynthesizerVoice> voices;
        for (const QVoice &voice : m_speech->availableVoices())
            voices.append({voice.name(), voice.name(), voice.locale().name()});
        answerReached(true, voices, {});
    }

    void useVoice(const QString &name)
    {
        if (!m_speech || m_speech->state() == QTextToSpeech::Error)
            return;
        // An empty name restores the default; a name matching no listed voice leaves the current
        // voice unchanged.
        if (name.isEmpty()) {
            m_speech->setVoice(m_default);
            return;
        }
        for (const QVoice &voice : m_speech->availableVoices()) {
            if (voice.name() == name) {
                m_speech->setVoice(voice);
                return;
            }
        }
    }

    void say(quint64 text, const QString &words)
    {
        // Answering at once ends the owner's text now instead of leaving it to the watchdog.
        if (!m_speech || m_speech->state() == QTextToSpeech::Error) {
            answerEnded(text, false);
            return;
        }
        m_current = text;
        m_seenSpeaking = false;
        m_speech->say(words);
    }

    void stop(quint64 text)
    {
        // Only our own text: the service's stop cancels every program's speech.
        if (text != m_current || !m_speech)
            return;
        m_current = 0;
        m_speech->stop();
    }

    void shutDown()
    {
        stop(m_current);
        delete m_speech;
        m_speech = nullptr;
    }

private:
    void stateChanged(QTextToSpeech::State state)
    {
        // With no text of ours (0), state changes are ignored.
        if (!m_current)
            return;
        switch (state) {
        case QTextToSpeech::Speaking:
            m_seenSpeaking = true;
            break;
        case QTextToSpeech::Ready:
            // A "Ready" before our text started belongs to the text before it.
            if (m_seenSpeaking)
                answerEnded(m_current, true);
            break;
        case QTextToSpeech::Error:
            // An engine error ends the current text as failed.
            diag(QStringLiteral("Orvane voice: the speech service failed: ") + m_speech->errorString());
            answerEnded(m_current, false);
            break;
        case QTextToSpeech::Paused:
            break;
        }
    }

    void answerEnded(quint64 text, bool successful)
    {
        // Clearing only for the current text stops later state changes from answering it twice.
        if (text == m_current)
            m_current = 0;
        QtSpeechSynthesizer *owner = m_owner;
        // The owner's `textEnded` runs on its own thread and drops serials that are no longer
        // current.
        QMetaObject::invokeMethod(owner, [owner, text, successful] { owner->textEnded(text, successful); },
                                  Qt::QueuedConnection);
    }

    void answerReached(bool reached, QList<SynthesizerVoice> voices, QString detail)
    {
        QtSpeechSynthesizer *owner = m_owner;
        QMetaObject::invokeMethod(
                owner,
                [owner, reached, voices = std::move(voices), detail = std::move(detail)] {
                    owner->serviceReached(reached, voices, detail);
                },
                Qt::QueuedConnection);
    }

    QtSpeechSynthesizer *m_owner;
    QTextToSpeech *m_speech = nullptr;
    QVoice m_default;
    quint64 m_current = 0;
    bool m_seenSpeaking = false;
};

QtSpeechSynthesizer::QtSpeechSynthesizer(QString engine, QObject *parent)
    : SpeechSynthesizer(parent)
    , m_engine(std::move(engine))
    , m_thread(new QThread)
    , m_worker(new SpeechServiceWorker(this))
{
    m_thread->setObjectName(QStringLiteral("Orvane speech"));
    m_worker->moveToThread(m_thread);
    m_thread->start();
    m_watchdog.setSingleShot(true);
    // If a text is still current when the bound runs out, it is stopped and reported as failed.
    // `stop` clears `m_text`, so a late answer for that serial is dropped.
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        if (!m_text)
            return;
        diag(QStringLiteral("Orvane voice: the speech service did not finish a text in time"));
        stop();
        Q_EMIT finished(false);
    });
}

QtSpeechSynthesizer::~QtSpeechSynthesizer()
{
    // Stopped first so the watchdog cannot fire while the object is being torn down.
    m_watchdog.stop();
    SpeechServiceWorker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] { worker->shutDown(); }, Qt::QueuedConnection);
    m_thread->quit();
    // Reaching the service may still be under way: it ends on its own within seconds.
    m_thread->wait();
    // The worker has no parent, so it is deleted here, only after `wait` shows the thread no
    // longer runs it.
    delete m_worker;
    delete m_thread;
}

void QtSpeechSynthesizer::connectService()
{
    if (m_readiness == Readiness::connecting || m_readiness == Readiness::ready)
        return;
    // After a failure, a retry waits `kReconnectInterval`: a call 3000 ms after the last attempt
    // returns and keeps the service unavailable.
    if (m_readiness == Readiness::unavailable && m_lastAttempt.isValid()
        && m_lastAttempt.elapsed() < kReconnectInterval.count())
        return;
    m_lastAttempt.start();
    m_readiness = Readiness::connecting;
    SpeechServiceWorker *worker = m_worker;
    const QString engine = m_engine;
    QMetaObject::invokeMethod(worker, [worker, engine] { worker->connectEngine(engine); },
                              Qt::QueuedConnection);
    Q_EMIT readinessChanged();
}

void QtSpeechSynthesizer::serviceReached(bool reached, QList<SynthesizerVoice> voices, QString detail)
{
    if (reached) {
        diag(QStringLiteral("Orvane voice: speech service reached, %1 Turkish voices").arg(voices.size()));
        m_readiness = Readiness::ready;
        m_voices = std::move(voices);
    } else {
        diag(QStringLiteral("Orvane voice: no speech service: ") + detail);
        m_readiness = Readiness::unavailable;
        m_voices.clear();
        // Texts that waited for the service end now.
        if (m_text)
            textEnded(m_text, false);
    }
    Q_EMIT readinessChanged();
}

void QtSpeechSynthesizer::useVoice(const QString &identifier)
{
    SpeechServiceWorker *worker = m_worker;
    // Runs on the worker in call order; before any engine exists, the worker finds none and drops
    // the choice.
    QMetaObject::invokeMethod(worker, [worker, identifier] { worker->useVoice(identifier); },
                              Qt::QueuedConnection);
}

void QtSpeechSynthesizer::setWatchdog(std::chrono::milliseconds base, std::chrono::milliseconds perCharacter)
{
    m_watchdogBase = base;
    m_watchdogPerCharacter = perCharacter;
}

bool QtSpeechSynthesizer::speak(const QString &text)
{
    // One text at a time: a second text is refused while one is in progress.
    if (m_text)
        return false;
    connectService();
    // This can still be unavailable only within the reconnect interval after a failure; otherwise
    // `connectService` has just moved to connecting.
    if (m_readiness == Readiness::unavailable)
        return false;
    // Pre-increment keeps 0 free to mean "no text".
    m_text = ++m_serial;
    const quint64 serial = m_text;
    SpeechServiceWorker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, serial, text] { worker->say(serial, text); },
                              Qt::QueuedConnection);
    // A 20-character text gets 10000 + 150 × 20 = 13000 ms, or 43000 ms if the service is not
    // ready yet.
    std::chrono::milliseconds bound = m_watchdogBase + m_watchdogPerCharacter * text.size();
    if (m_readiness != Readiness::ready)
        bound += kConnectAllowance;
    m_watchdog.start(bound);
    return true;
}

void QtSpeechSynthesizer::stop()
{
    if (!m_text)
        return;
    const quint64 serial = m_text;
    // Cleared before the worker answers, so `textEnded` for this serial is dropped and no
    // `finished` follows.
    m_text = 0;
    m_watchdog.stop();
    SpeechServiceWorker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, serial] { worker->stop(serial); }, Qt::QueuedConnection);
}

void QtSpeechSynthesizer::textEnded(quint64 text, bool successful)
{
    // Stopped texts, and texts the watchdog gave up on, were answered already.
    if (text != m_text)
        return;
    m_text = 0;
    m_watchdog.stop();
    Q_EMIT finished(successful);
}

} // namespace orvane
