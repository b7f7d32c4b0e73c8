/*
 * Runs local voice interaction behind the voice method channel. It listens for a wake phrase,
 * records one spoken request and sends its transcript as an event, and it speaks texts the
 * application sends, queuing them while one is being spoken. Recognition runs in wake-word,
 * utterance or follow-up mode; every start and stop bumps m_generation, and recogniser results
 * carrying another generation are ignored. The microphone stays off while speaking and while the
 * stored switch is off. Timers from the injected clock bound silence, request length, the
 * follow-up window and restart delays.
 */
#include "localvoiceplugin.h"

#include "speechsynthesizer.h"
#include "wakephrase.h"

#include <core/diagnostics.h>
#include <core/signalwait.h>
#include <voice/voicecontract.h>

#include <QMetaEnum>

#include <algorithm>

namespace orvane {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Each user-facing text here has one wording for macOS and one for other systems.
QString recognitionNotInstalledText()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("Bu Mac yerel Türkçe konuşma tanımayı desteklemiyor.");
#else
    return QStringLiteral("Bu bilgisayarda yerel Türkçe konuşma tanıma kurulu değil.");
#endif
}

QString voiceNotInstalledText()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("Seçilen ses bu Mac'te kurulu değil.");
#else
    return QStringLiteral("Seçilen ses bu bilgisayarda kurulu değil.");
#endif
}

QString voiceManagerFailedText()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("macOS ses ayarları açılamadı.");
#else
    return QStringLiteral("Sistem ses ayarları açılamadı.");
#endif
}

QString modeName(RecognitionMode mode)
{
    switch (mode) {
    case RecognitionMode::wakeWord: return key("wakeWord");
    case RecognitionMode::utterance: return key("utterance");
    case RecognitionMode::followUp: return key("followUp");
    }
    // Reached only for a value outside the three enumerators, which then gets an empty name.
    return {};
}

// Arguments are read from a map; a missing or mistyped one takes the default.
QString textArgument(const QVariantMap &arguments, const char *name)
{
    const QVariant value = arguments.value(key(name));
    // Only a real string counts; a number given as the argument yields an empty string, not its
    // digits.
    return value.metaType().id() == QMetaType::QString ? value.toString() : QString();
}

bool boolArgument(const QVariantMap &arguments, const char *name)
{
    const QVariant value = arguments.value(key(name));
    // Only a real boolean true counts; a missing value, the number 1 and the text "true" all read
    // as false.
    return value.metaType().id() == QMetaType::Bool && value.toBool();
}

int integerArgument(const QVariantMap &arguments, const char *name, int fallback)
{
    const QVariant value = arguments.value(key(name));
    // Three integer types are accepted and clamped to 0..INT_MAX, so -5 gives 0 and 2^40 gives
    // 2147483647; a double such as 1500.0 takes the fallback instead.
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return int(std::clamp<qint64>(value.toLongLong(), 0, std::numeric_limits<int>::max()));
    default:
        return fallback;
    }
}

} // namespace

LocalVoicePlugin::LocalVoicePlugin(ChannelMessenger *messenger,
                                   LocalVoicePluginParts parts,
                                   QObject *parent)
    : QObject(parent)
    , m_messenger(messenger)
    , m_parts(std::move(parts))
{
    // Recogniser, synthesiser, clock and settings are required; the wake sound and the voice
    // manager opener are checked before each use.
    Q_ASSERT(m_parts.recognizer && m_parts.synthesizer && m_parts.clock && m_parts.settings);
    connect(m_parts.recognizer.get(), &VoiceRecognizer::recognized, this,
            [this](quint64 generation, const QString &text, bool final) {
                // Results from an older session, or ones arriving after capture stopped, are
                // dropped, so late signals from a stopped session never act.
                if (generation == m_generation && capturing())
                    handleRecognition(text, final);
            });
    connect(m_parts.recognizer.get(), &VoiceRecognizer::failed, this,
            [this](quint64 generation, VoiceRecognizer::FailureKind kind, const QString &detail) {
                if (generation == m_generation && capturing())
                    handleRecognitionFailure(kind, detail);
            });
    connect(m_parts.synthesizer.get(), &SpeechSynthesizer::finished, this,
            &LocalVoicePlugin::speechFinished);
    // Once the speech service is ready, the stored voice can be checked against the now-known list
    // of voices.
    connect(m_parts.synthesizer.get(), &SpeechSynthesizer::readinessChanged, this, [this] {
        if (m_parts.synthesizer->readiness() == SpeechSynthesizer::Readiness::ready)
            configureSpeechSynthesizer();
    });
    // Runs once at construction, so the synthesiser gets the stored choice even before the service
    // answers.
    configureSpeechSynthesizer();
    if (m_messenger) {
        m_messenger->setMethodHandler(voicechannel::methods(), [this](QString method, QVariant arguments) {
            return handle(std::move(method), std::move(arguments));
        });
        // The stream handler only records whether the application is listening; emitEvent reads
        // this flag when it delivers.
        m_messenger->setStreamHandler(voicechannel::events(), [this](bool listening) {
            m_listening = listening;
        });
    }
}

LocalVoicePlugin::~LocalVoicePlugin()
{
    if (m_messenger) {
        m_messenger->setMethodHandler(voicechannel::methods(), {});
        m_messenger->setStreamHandler(voicechannel::events(), {});
    }
    // Recognition stops and speech is cut off directly, without sending events, because the
    // channel handlers are already removed.
    stopRecognition();
    if (m_speaking) {
        m_speaking = false;
        m_parts.synthesizer->stop();
    }
}

bool LocalVoicePlugin::enabled() const
{
    // The switch lives in settings with a default of off, so it survives restarts.
    return m_parts.settings->value(enabledKey(), false).toBool();
}

bool LocalVoicePlugin::capturing() const
{
    return m_parts.recognizer->capturing();
}

void LocalVoicePlugin::setSwitch(bool on)
{
    m_parts.settings->setValue(enabledKey(), on);
    m_parts.settings->sync();
}

// ---- the method channel -----------------------------------------------------------------------

QCoro::Task<ChannelReply> LocalVoicePlugin::handle(QString method, QVariant arguments)
{
    const QVariantMap args = arguments.toMap();
    // Any method except "dispose" and "getSettings" marks the plugin active; listenAfterSpeech
    // requires that before it restarts the microphone on its own.
    if (method != u"dispose" && method != u"getSettings")
        m_active = true;
    if (method == u"initialize")
        co_return initialize();
    if (method == u"getSettings" || method == u"setVoice") {
        // Both need the voice list.
        QPointer self(this);
        // Waits until the speech service is no longer connecting, so the voice list is as complete
        // as it will get.
        co_await reachSpeechService();
        // The plugin may have been destroyed during the wait, so no member may be touched.
        if (!self)
            co_return ChannelReply::notImplemented();
        co_return method == u"setVoice" ? setVoice(args) : ChannelReply::success(settings());
    }
    if (method == u"openVoiceManager")
        co_return openVoiceManager();
    if (method == u"setEnabled")
        co_return setEnabled(args);
    if (method == u"beginFollowUp") {
        beginFollowUp(args);
        co_return ChannelReply::success();
    }
    if (method == u"resumeWakeWord") {
        resumeWakeWord();
        co_return ChannelReply::success();
    }
    if (method == u"speak") {
        speak(textArgument(args, "text"));
        co_return ChannelReply::success();
    }
    if (method == u"stopSpeaking") {
        stopSpeaking();
        co_return ChannelReply::success();
    }
    if (method == u"dispose") {
        dispose();
        co_return ChannelReply::success();
    }
    co_return ChannelReply::notImplemented();
}

// Optional keys are added only when present: "message" when one is given, and the model folders
// when the recogniser reports them non-empty.
QVariantMap LocalVoicePlugin::settings(const std::optional<QString> &message)
{
    const RecognizerStatus status = m_parts.recognizer->status();
    QVariantMap map{{key("available"), status.available},
                    {key("enabled"), enabled()},
                    {key("permission"), permissionName()},
                    {key("voices"), availableTurkishVoices()},
                    {key("selectedVoiceIdentifier"),
                     m_parts.settings->value(selectedVoiceKey()).toString()}};
    if (message)
        map.insert(key("message"), *message);
    if (!status.modelsFolder.isEmpty())
        map.insert(key("modelsFolder"), status.modelsFolder);
    if (!status.modelFolder.isEmpty())
        map.insert(key("modelFolder"), status.modelFolder);
    return map;
}

QString LocalVoicePlugin::permissionName() const
{
    // The desktop grants every program its microphone; there is no speech-recognition
    // permission to ask for either.
    return key("authorized");
}

// Keeps voices whose language starts with "tr" in any case, such as "tr-TR". A voice without a
// name is named after the last dot-separated part of its identifier, so "a.b.Yelda" becomes
// "Yelda". The stable sort keeps the synthesiser's order among equal names.
QVariantList LocalVoicePlugin::availableTurkishVoices()
{
    struct Entry
    {
        QString identifier, name, language;
    };
    QList<Entry> entries;
    for (const SynthesizerVoice &voice : m_parts.synthesizer->voices()) {
        if (!voice.language.toLower().startsWith(u"tr"))
            continue;
        QString name = voice.name;
        if (name.isEmpty())
            name = voice.identifier.section(QLatin1Char('.'), -1);
        entries.append({voice.identifier, name, voice.language});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.name < b.name;
    });
    QVariantList list;
    for (const Entry &entry : std::as_const(entries)) {
        list.append(QVariantMap{{key("identifier"), entry.identifier},
                                {key("name"), entry.name},
                                {key("language"), entry.language}});
    }
    return list;
}

QCoro::Task<void> LocalVoicePlugin::reachSpeechService()
{
    SpeechSynthesizer *synthesizer = m_parts.synthesizer.get();
    synthesizer->connectService();
    // Only a synthesiser that is still connecting after the request is waited for; a ready or
    // failed one returns at once.
    if (synthesizer->readiness() != SpeechSynthesizer::Readiness::connecting)
        co_return;
    // The wait ends on the first readiness change away from connecting, on the synthesiser's
    // destruction, or when kSpeechServiceWait runs out; only the end of the wait matters, not its
    // value.
    SignalWait<bool> reached(kSpeechServiceWait, false);
    reached.onIf(synthesizer, &SpeechSynthesizer::readinessChanged, [synthesizer](auto &&...) {
        return synthesizer->readiness() != SpeechSynthesizer::Readiness::connecting;
    }, true);
    reached.onDestroyed(synthesizer, false);
    co_await reached;
}

void LocalVoicePlugin::configureSpeechSynthesizer()
{
    SpeechSynthesizer *synthesizer = m_parts.synthesizer.get();
    const QString stored = m_parts.settings->value(selectedVoiceKey()).toString();
    // An empty choice means the default voice, and before readiness the voice list is not known,
    // so in both cases the stored value is passed on unchanged.
    if (stored.isEmpty() || synthesizer->readiness() != SpeechSynthesizer::Readiness::ready) {
        // Until the service answers the stored choice is kept: the voice may well be there.
        synthesizer->useVoice(stored);
        return;
    }
    const QList<SynthesizerVoice> voices = synthesizer->voices();
    const bool installed = std::any_of(voices.begin(), voices.end(), [&](const SynthesizerVoice &voice) {
        return voice.identifier == stored;
    });
    // A chosen voice that has vanished is removed from settings, so later settings replies report
    // no selection.
    if (!installed) {
        diag(QStringLiteral("Orvane voice: the chosen voice %1 is no longer installed; using the default")
                     .arg(stored));
        m_parts.settings->remove(selectedVoiceKey());
        m_parts.settings->sync();
    }
    synthesizer->useVoice(installed ? stored : QString());
}

ChannelReply LocalVoicePlugin::initialize()
{
    // A fresh initialize resets the back-off for a recogniser that kept failing.
    m_failureStreak = 0;
    std::optional<QString> message;
    // A stored switch that can no longer work is turned off and the reason returned as "message",
    // so the application shows the switch off with an explanation.
    if (enabled()) {
        if (!m_parts.recognizer->status().available) {
            setSwitch(false);
            message = recognitionNotInstalledText();
        } else if (permissionName() != u"authorized") {
            setSwitch(false);
            message = QStringLiteral(
                    "Hey Wren'yu açtığınızda mikrofon ve konuşma tanıma izni istenir.");
        } else {
            startRecognition(RecognitionMode::wakeWord);
        }
    }
    return ChannelReply::success(settings(message));
}

ChannelReply LocalVoicePlugin::setVoice(const QVariantMap &arguments)
{
    const QString identifier = textArgument(arguments, "identifier");
    // An empty identifier means the default voice and needs no check; any other identifier must be
    // in the synthesiser's current list.
    if (!identifier.isEmpty()) {
        const QList<SynthesizerVoice> voices = m_parts.synthesizer->voices();
        const bool installed = std::any_of(voices.begin(), voices.end(), [&](const SynthesizerVoice &voice) {
            return voice.identifier == identifier;
        });
        if (!installed)
            return ChannelReply::error(key("voice_not_available"), voiceNotInstalledText());
    }
    // A change of voice ends speech as "stopSpeaking" does.
    m_pendingSpeech.clear();
    // Speech in progress is cut off with a speech-interrupted event, after which wake-word
    // listening may resume.
    if (m_speaking) {
        endSpeech(true);
        listenAfterSpeech();
    }
    if (identifier.isEmpty())
        m_parts.settings->remove(selectedVoiceKey());
    else
        m_parts.settings->setValue(selectedVoiceKey(), identifier);
    m_parts.settings->sync();
    // Applies the new choice to the synthesiser through the same path used at start-up.
    configureSpeechSynthesizer();
    return ChannelReply::success(settings());
}

ChannelReply LocalVoicePlugin::openVoiceManager()
{
    // A missing opener counts as a failure, just like one that returns false.
    if (m_parts.openVoiceManager && m_parts.openVoiceManager())
        return ChannelReply::success();
    return ChannelReply::error(key("voice_manager_unavailable"), voiceManagerFailedText());
}

ChannelReply LocalVoicePlugin::setEnabled(const QVariantMap &arguments)
{
    const bool on = boolArgument(arguments, "enabled");
    setSwitch(on);
    if (on)
        return authorizeAndStart();
    // Turning off stops listening, drops queued texts, ends any speech as finished, then reports
    // idle.
    stopRecognition();
    m_pendingSpeech.clear();
    endSpeech(false);
    emitState(key("idle"));
    return ChannelReply::success(settings());
}

ChannelReply LocalVoicePlugin::authorizeAndStart()
{
    // The reply is still a success, with the reason given in "message" and the switch turned back
    // off.
    if (!m_parts.recognizer->status().available) {
        setSwitch(false);
        return ChannelReply::success(settings(recognitionNotInstalledText()));
    }
    m_failureStreak = 0;
    if (enabled())
        startRecognition(RecognitionMode::wakeWord);
    return ChannelReply::success(settings());
}

void LocalVoicePlugin::beginFollowUp(const QVariantMap &arguments)
{
    if (!enabled())
        return;
    // A missing or non-integer "milliseconds" takes kDefaultFollowUpMilliseconds; negative values
    // clamp to 0.
    const int milliseconds = integerArgument(arguments, "milliseconds", kDefaultFollowUpMilliseconds);
    startRecognition(RecognitionMode::followUp);
    // startRecognition may decline, so the window timer is armed only when follow-up capture
    // really runs.
    if (!capturing() || m_mode != RecognitionMode::followUp)
        return; // speaking, or no microphone: no window to close
    m_followUpTimer = m_parts.clock->start(std::chrono::milliseconds(milliseconds), [this] {
        followUpExpired();
    });
}

void LocalVoicePlugin::resumeWakeWord()
{
    m_pendingSpeech.clear();
    endSpeech(false);
    if (enabled())
        startRecognition(RecognitionMode::wakeWord);
}

void LocalVoicePlugin::stopSpeaking()
{
    m_pendingSpeech.clear();
    if (m_speaking) {
        m_speaking = false;
        m_parts.synthesizer->stop();
    }
    // The interrupted event is sent even when nothing was being spoken, so the application always
    // gets an answer.
    emitEvent({{key("type"), voicechannel::speechInterruptedEvent()}, {key("state"), key("idle")}});
}

void LocalVoicePlugin::dispose()
{
    stopRecognition();
    m_pendingSpeech.clear();
    endSpeech(false);
    // After dispose, listenAfterSpeech no longer restarts recognition until another method call
    // makes the plugin active again.
    m_active = false;
}

// ---- recognition ------------------------------------------------------------------------------

void LocalVoicePlugin::startRecognition(RecognitionMode mode)
{
    // Each start stops the running session first, so only one session and its timers exist at a
    // time.
    stopRecognition();
    // The microphone stays off while the switch is off and while we speak.
    if (!enabled() || m_speaking || !m_parts.recognizer->status().available)
        return;
    m_mode = mode;
    m_latestTranscript.clear();
    ++m_generation;
    // When there is no device, only the error is sent; no state change or timer follows.
    if (m_parts.recognizer->start(mode, m_generation) == VoiceRecognizer::StartResult::noDevice) {
        emitError(QStringLiteral("Varsayılan mikrofon kullanılamıyor."));
        return;
    }
    diag(QStringLiteral("Orvane voice: listening (%1)").arg(modeName(mode)));
    // Wake-word listening reports "idle" because no request has begun; the other two modes report
    // "listening".
    emitState(mode == RecognitionMode::wakeWord ? key("idle") : key("listening"));
    // Utterance and follow-up sessions end at kMaximumRequest at the latest, even if speech goes
    // on.
    if (mode != RecognitionMode::wakeWord)
        m_maximumTimer = m_parts.clock->start(kMaximumRequest, [this] { finishUtterance(); });
}

void LocalVoicePlugin::stopRecognition()
{
    // Bumping the generation first makes results still queued from the old session stale; dropping
    // the timer handles clears every pending timer.
    ++m_generation;
    m_silenceTimer.reset();
    m_maximumTimer.reset();
    m_followUpTimer.reset();
    m_startTimer.reset();
    m_parts.recognizer->stop();
}

void LocalVoicePlugin::handleRecognition(QString text, bool final)
{
    m_failureStreak = 0; // the recogniser works
    text = text.trimmed();
    // In the request modes, each non-empty partial replaces the transcript, is forwarded, closes
    // the follow-up window and restarts the kSilence timer; a final result ends the utterance at
    // once.
    if (m_mode != RecognitionMode::wakeWord) {
        if (!text.isEmpty()) {
            m_latestTranscript = text;
            emitEvent({{key("type"), key("partialTranscript")},
                       {key("state"), key("listening")},
                       {key("transcript"), text}});
            m_followUpTimer.reset();
            m_silenceTimer = m_parts.clock->start(kSilence, [this] { finishUtterance(); });
        }
        if (final)
            finishUtterance();
        return;
    }
    // On the wake phrase, the wake session stops, the wake sound plays if one is given, and
    // utterance capture starts after kWakeToRequest.
    if (containsWakePhrase(text)) {
        stopRecognition();
        diag(QStringLiteral("Orvane voice: wake phrase heard"));
        if (m_parts.wakeSound)
            m_parts.wakeSound();
        emitEvent({{key("type"), key("wakeDetected")}, {key("state"), key("wakeDetected")}});
        m_startTimer = m_parts.clock->start(kWakeToRequest, [this] {
            startRecognition(RecognitionMode::utterance);
        });
        return;
    }
    // A final wake-mode result without the phrase ends that session, so a new one is started.
    if (final && enabled())
        startRecognition(RecognitionMode::wakeWord);
}

// Transient failures always wait kRetry. Permanent failures double the delay once per earlier
// permanent failure, capped at kLongestRetry; if kRetry were 1 s, a streak of 3 would give 8 s,
// unless the cap is lower.
std::chrono::milliseconds LocalVoicePlugin::nextRetryDelay(VoiceRecognizer::FailureKind kind) const
{
    if (kind != VoiceRecognizer::FailureKind::permanent)
        return kRetry;
    std::chrono::milliseconds delay = kRetry;
    for (int i = 0; i < m_failureStreak && delay < kLongestRetry; ++i)
        delay *= 2;
    return std::min(delay, kLongestRetry);
}

void LocalVoicePlugin::handleRecognitionFailure(VoiceRecognizer::FailureKind kind, const QString &detail)
{
    diag(QStringLiteral("Orvane voice: recognition failed (%1): %2")
                 .arg(QString::fromLatin1(QMetaEnum::fromType<VoiceRecognizer::FailureKind>().valueToKey(int(kind))),
                      detail));
    // A failed start is not retried; only an error event is sent.
    if (kind == VoiceRecognizer::FailureKind::startFailed) {
        stopRecognition();
        emitError(QStringLiteral("Mikrofon başlatılamadı."));
        return;
    }
    const RecognitionMode mode = m_mode;
    const QString heard = m_latestTranscript.trimmed();
    stopRecognition();
    // A request that was partly heard when recognition failed is still delivered, and no retry is
    // scheduled, because the application's answer decides what follows.
    if (mode != RecognitionMode::wakeWord && !heard.isEmpty()) {
        emitTranscript(heard);
        return;
    }
    if (!enabled())
        return;
    // A recogniser that cannot run (no model, no device) is tried less and less often.
    const std::chrono::milliseconds delay = nextRetryDelay(kind);
    // The delay comes from the streak before this update, so the first permanent failure waits
    // kRetry.
    if (kind == VoiceRecognizer::FailureKind::permanent)
        ++m_failureStreak;
    else
        m_failureStreak = 0;
    m_startTimer = m_parts.clock->start(delay, [this] {
        if (enabled())
            startRecognition(RecognitionMode::wakeWord);
    });
}

void LocalVoicePlugin::finishUtterance()
{
    const QString text = m_latestTranscript.trimmed();
    stopRecognition();
    // Silence, or the maximum time with nothing heard, goes straight back to wake-word listening.
    if (text.isEmpty()) {
        if (enabled())
            startRecognition(RecognitionMode::wakeWord);
        return;
    }
    // Recognition stays off until the application answers ("resumeWakeWord", "beginFollowUp").
    emitTranscript(text);
}

void LocalVoicePlugin::followUpExpired()
{
    // The window closes only while still in follow-up mode with nothing heard; once speech has
    // come in, the silence or maximum timer ends the session instead.
    if (m_mode != RecognitionMode::followUp || !m_latestTranscript.isEmpty())
        return;
    stopRecognition();
    emitEvent({{key("type"), key("followUpExpired")}, {key("state"), key("idle")}});
    if (enabled())
        startRecognition(RecognitionMode::wakeWord);
}

// ---- speech -----------------------------------------------------------------------------------

void LocalVoicePlugin::speak(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    // Texts that arrive while speaking queue in order behind the current one.
    if (m_speaking)
        m_pendingSpeech.append(trimmed);
    else
        startSpeaking(trimmed);
}

void LocalVoicePlugin::handOverDictation()
{
    // Before speech takes the microphone, a request being dictated is delivered with what was
    // heard so far.
    if (m_mode == RecognitionMode::wakeWord || !capturing())
        return;
    const QString heard = m_latestTranscript.trimmed();
    if (!heard.isEmpty())
        emitTranscript(heard);
}

void LocalVoicePlugin::startSpeaking(const QString &text)
{
    handOverDictation();
    // The microphone goes off before speaking starts, so the synthesiser never speaks into a
    // running recogniser.
    stopRecognition();
    emitState(key("speaking"));
    m_speaking = true;
    // A text the synthesiser refuses does not stall the queue; speechEnded moves on to the next
    // one.
    if (m_parts.synthesizer->speak(text))
        return;
    diag(QStringLiteral("Orvane voice: the synthesiser could not speak; moving on"));
    m_speaking = false;
    speechEnded();
}

void LocalVoicePlugin::speechFinished(bool successful)
{
    // Stops issued here clear m_speaking first, so the finished signal they cause is ignored and
    // no second event is sent.
    if (!m_speaking)
        return; // stopped by us: already answered
    if (!successful)
        diag(QStringLiteral("Orvane voice: a text could not be spoken to its end; moving on"));
    m_speaking = false;
    speechEnded();
}

void LocalVoicePlugin::speechEnded()
{
    // A text that failed does not hold up the ones behind it.
    if (!m_pendingSpeech.isEmpty()) {
        startSpeaking(m_pendingSpeech.takeFirst());
        return;
    }
    // ttsFinished is sent only once the queue is empty; then wake-word listening may resume.
    emitEvent({{key("type"), key("ttsFinished")}, {key("state"), key("idle")}});
    listenAfterSpeech();
}

void LocalVoicePlugin::endSpeech(bool interrupted)
{
    // If nothing is being spoken, no event is sent.
    if (!m_speaking)
        return;
    m_speaking = false;
    m_parts.synthesizer->stop();
    if (interrupted)
        emitEvent({{key("type"), voicechannel::speechInterruptedEvent()}, {key("state"), key("idle")}});
    else
        emitEvent({{key("type"), key("ttsFinished")}, {key("state"), key("idle")}});
}

void LocalVoicePlugin::listenAfterSpeech()
{
    // Listening resumes only for an active plugin with the switch on, while not speaking or
    // capturing, and when no restart is already scheduled, so a pending retry or wake-to-request
    // start is not pre-empted.
    if (m_active && enabled() && !m_speaking && !capturing() && !m_startTimer)
        startRecognition(RecognitionMode::wakeWord);
}

// ---- events -----------------------------------------------------------------------------------

void LocalVoicePlugin::emitEvent(QVariantMap event)
{
    // Sent from the event loop, through whoever listens at that moment; nobody listening, the
    // event is lost.
    QMetaObject::invokeMethod(
            this,
            [this, event = std::move(event)] {
                // Both are checked at delivery, not when the event is queued, so an event queued
                // before the application stopped listening is dropped.
                if (m_listening && m_messenger)
                    m_messenger->sendEvent(voicechannel::events(), event);
            },
            Qt::QueuedConnection);
}

void LocalVoicePlugin::emitState(const QString &state)
{
    m_state = state;
    emitEvent({{key("type"), key("state")}, {key("state"), state}});
}

void LocalVoicePlugin::emitError(const QString &message)
{
    // Every error puts the state back to idle.
    emitEvent({{key("type"), key("error")}, {key("state"), key("idle")}, {key("message"), message}});
}

void LocalVoicePlugin::emitTranscript(const QString &text)
{
    // The diagnostic records only the length of the request, not the words.
    diag(QStringLiteral("Orvane voice: request heard (%1 characters)").arg(text.size()));
    emitEvent({{key("type"), key("transcript")}, {key("state"), key("processing")}, {key("transcript"), text}});
}

} // namespace orvane
