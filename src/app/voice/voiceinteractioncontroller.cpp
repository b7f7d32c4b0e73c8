/*
 * Keeps the voice feature's observable state, which covers interaction state, settings,
 * transcript, message, busy and speech flags. It changes that state in answer to two providers:
 * the wake-word provider's events and settings calls, and the speech provider's speech and
 * voice-list calls. initialize subscribes once and loads settings, and handleEvent then updates
 * the state by event type. A non-empty final transcript starts processTranscript, which hands the
 * text to the callback and afterwards resumes the wake phrase or opens a follow-up window. Every
 * coroutine rechecks a QPointer to itself and m_disposed after each await.
 */
#include "voiceinteractioncontroller.h"

#include "plainspeech.h"
#include "voiceprovider.h"

#include <core/async.h>
#include <core/channels.h>
#include <core/diagnostics.h>
#include <core/failure.h>

namespace orvane {

VoiceInteractionController::VoiceInteractionController(TranscriptHandler onTranscript,
                                                       VoiceProvider *wakeWordProvider,
                                                       VoiceProvider *speechProvider,
                                                       QObject *parent)
    : QObject(parent)
    , m_onTranscript(std::move(onTranscript))
    , m_wakeWordProvider(wakeWordProvider)
    , m_speechProvider(speechProvider)
{
    // This precondition is checked only in debug builds.
    Q_ASSERT(m_onTranscript && wakeWordProvider && speechProvider);
}

VoiceInteractionController::~VoiceInteractionController()
{
    // Destruction goes through dispose, so provider connections are dropped and the provider's own
    // disposal is requested.
    dispose();
}

void VoiceInteractionController::notify()
{
    if (!m_disposed)
        Q_EMIT changed();
}

QCoro::Task<void> VoiceInteractionController::initialize()
{
    if (m_disposed || !m_wakeWordProvider)
        co_return;
    // m_subscribed keeps repeated initialize calls from connecting the handlers twice, which would
    // handle every event twice, and from restarting the event stream.
    if (!m_subscribed) {
        m_subscribed = true;
        connect(m_wakeWordProvider, &VoiceProvider::eventReceived, this,
                &VoiceInteractionController::handleEvent);
        connect(m_wakeWordProvider, &VoiceProvider::eventStreamFailed, this,
                &VoiceInteractionController::handleStreamFailure);
        m_wakeWordProvider->listenForEvents();
    }
    QPointer self(this);
    const VoiceSettings settings = co_await m_wakeWordProvider->initialize();
    // The controller may be destroyed or disposed while the host answers, so both checks run
    // before any member is touched.
    if (!self || m_disposed)
        co_return;
    m_settings = settings;
    m_initialized = true;
    m_message = settings.message;
    notify();
}

void VoiceInteractionController::handleStreamFailure()
{
    if (m_disposed)
        return;
    // With the stream gone nothing else will move the state, so it is forced to idle and a message
    // is shown. The settings are kept.
    m_message = QStringLiteral("Yerel ses servisi durdu.");
    m_state = VoiceInteractionState::idle;
    notify();
}

void VoiceInteractionController::handleEvent(const VoiceEvent &event)
{
    if (m_disposed)
        return;
    // State and message are optional in an event, and absent fields leave the current values
    // unchanged.
    if (event.state)
        m_state = *event.state;
    if (event.message)
        m_message = event.message;

    const QString &type = event.type;
    // A missing transcript becomes an empty string, and whitespace-only text counts as empty in
    // the checks below.
    const QString heard = event.transcript.value_or(QString()).trimmed();
    if (type == u"wakeDetected") {
        // A new wake clears the previous utterance.
        m_transcript.reset();
    } else if (type == u"partialTranscript") {
        if (!heard.isEmpty())
            m_transcript = heard;
    } else if (type == u"permissionDenied") {
        // Denied permission replaces the settings wholesale and keeps only the two model folders.
        // Every other field takes VoiceSettings' defaults.
        VoiceSettings denied;
        denied.available = true;
        denied.permission = QStringLiteral("denied");
        denied.message = QStringLiteral("Hey Wren için mikrofon erişimine izin verin.");
        denied.modelsFolder = m_settings.modelsFolder;
        denied.modelFolder = m_settings.modelFolder;
        m_settings = denied;
    } else if (type == u"transcript") {
        if (!heard.isEmpty()) {
            m_transcript = heard;
            notify();
            runDetached(processTranscript(heard), this, QStringLiteral("Orvane voice transcript"));
            // The early return skips the final notify, since processTranscript notifies again as
            // soon as it switches to processing.
            return;
        }
    } else if (type == u"ttsFinished") {
        m_speechPending = false;
        // While the turn still runs, the window opens when it has ended (listenAfterTurn).
        if (m_speechAnswersVoiceTurn && !m_busy) {
            m_speechAnswersVoiceTurn = false;
            beginFollowUpLater();
        }
    } else if (type == voicechannel::speechInterruptedEvent()) {
        // An interruption clears both flags, so no follow-up window opens for the answer that was
        // cut off.
        m_speechPending = false;
        m_speechAnswersVoiceTurn = false;
    }
    notify();
}

void VoiceInteractionController::beginFollowUpLater()
{
    if (m_disposed || !m_wakeWordProvider)
        return;
    // handleEvent is a synchronous slot, so the follow-up request runs detached with this object
    // as context.
    runDetached(m_wakeWordProvider->beginFollowUp(voicechannel::kFollowUpMilliseconds),
                this,
                QStringLiteral("Orvane voice follow-up"));
}

QCoro::Task<void> VoiceInteractionController::listenAfterTurn()
{
    QPointer<VoiceProvider> provider = m_wakeWordProvider;
    if (!provider)
        co_return;
    // Consumes the flag: speech that answered this turn and already finished while m_busy was set
    // opens its follow-up window here instead of from the ttsFinished branch.
    if (m_speechAnswersVoiceTurn) {
        m_speechAnswersVoiceTurn = false;
        co_await provider->beginFollowUp(voicechannel::kFollowUpMilliseconds);
    } else {
        co_await provider->resumeWakeWord();
    }
}

QCoro::Task<void> VoiceInteractionController::processTranscript(QString text)
{
    // A transcript that arrives while a turn is still running is dropped, not queued.
    if (m_busy)
        co_return;
    m_busy = true;
    m_state = VoiceInteractionState::processing;
    m_message.reset();
    notify();

    QPointer self(this);
    bool failed = false;
    try {
        // false means the turn was not delivered; an exception means waiting failed and is handled
        // after the catch.
        const bool delivered = co_await m_onTranscript(text);
        if (!self)
            co_return;
        if (!m_disposed) {
            if (!delivered) {
                m_message = QStringLiteral("Sesli mesaj Codex’e gönderilemedi.");
                if (QPointer<VoiceProvider> provider = m_wakeWordProvider)
                    co_await provider->resumeWakeWord();
            } else if (!m_speechPending) {
                // Otherwise listening resumes once the answer has been spoken.
                co_await listenAfterTurn();
            }
        }
    } catch (...) {
        diag(QStringLiteral("Orvane voice: the voice turn failed: ")
             + failureDetail(std::current_exception()));
        failed = true;
    }
    if (!self)
        co_return;
    std::exception_ptr resumeFailure;
    // The resume after an exception runs outside the catch block because co_await is not allowed
    // in a handler. A failed resume is kept and rethrown only after m_busy is cleared, so the
    // controller does not stay busy.
    if (failed && !m_disposed) {
        m_message = QStringLiteral("Sesli konuşma tamamlanamadı.");
        try {
            if (QPointer<VoiceProvider> provider = m_wakeWordProvider)
                co_await provider->resumeWakeWord();
        } catch (...) {
            resumeFailure = std::current_exception();
        }
        if (!self)
            co_return;
    }
    m_busy = false;
    notify();
    if (resumeFailure)
        std::rethrow_exception(resumeFailure);
}

void VoiceInteractionController::enqueueSay(const QString &text)
{
    if (m_disposed || !m_speechProvider)
        return;
    // Markdown is stripped first, and text that ends up empty is neither spoken nor allowed to set
    // any flag.
    const QString speech = plainSpeech(text);
    if (speech.isEmpty())
        return;
    m_speechPending = true;
    // Speech queued during a turn counts as that turn's answer. processTranscript then skips
    // listenAfterTurn, and ttsFinished opens the follow-up window once the speech ends.
    if (m_busy)
        m_speechAnswersVoiceTurn = true;
    runDetached(speakNow(speech), this, QStringLiteral("Orvane voice speak"));
}

QCoro::Task<void> VoiceInteractionController::speakNow(QString text)
{
    QPointer self(this);
    QPointer<VoiceProvider> provider = m_speechProvider;
    bool refused = false;
    try {
        co_await provider->speak(std::move(text));
    } catch (...) {
        diag(QStringLiteral("Orvane voice: speaking was refused: ")
             + failureDetail(std::current_exception()));
        refused = true;
    }
    // No "ttsFinished" follows a refused request: nothing is waiting for speech any more.
    if (refused && self && !m_disposed) {
        m_speechPending = false;
        notify();
    }
}

QCoro::Task<void> VoiceInteractionController::interruptSpeech()
{
    if (m_disposed)
        co_return;
    QPointer self(this);
    // Flags are cleared before stopping, so a ttsFinished that arrives meanwhile cannot open a
    // follow-up window.
    m_speechPending = false;
    m_speechAnswersVoiceTurn = false;
    notify();
    if (QPointer<VoiceProvider> speech = m_speechProvider)
        co_await speech->stopSpeaking();
    if (!self || m_disposed)
        co_return;
    // Once speech stops, listening returns to the wake phrase rather than to a follow-up window.
    if (QPointer<VoiceProvider> wake = m_wakeWordProvider)
        co_await wake->resumeWakeWord();
}

QCoro::Task<void> VoiceInteractionController::setEnabled(bool enabled)
{
    if (m_disposed || !m_wakeWordProvider)
        co_return;
    QPointer self(this);
    // The old message is cleared before the await, and the host's message is applied once the
    // settings arrive.
    m_message.reset();
    const VoiceSettings settings = co_await m_wakeWordProvider->setEnabled(enabled);
    if (!self || m_disposed)
        co_return;
    m_settings = settings;
    // Disabling forces idle, while enabling keeps whatever state the events last reported.
    if (!settings.enabled)
        m_state = VoiceInteractionState::idle;
    m_message = settings.message;
    notify();
}

QCoro::Task<void> VoiceInteractionController::refreshVoiceSettings()
{
    if (m_disposed || !m_speechProvider)
        co_return;
    QPointer self(this);
    // Settings are refreshed through the speech provider, while initialize and setEnabled use the
    // wake-word provider.
    const VoiceSettings settings = co_await m_speechProvider->refreshSettings();
    if (!self || m_disposed)
        co_return;
    m_settings = settings;
    notify();
}

QCoro::Task<void> VoiceInteractionController::selectVoice(QString identifier)
{
    if (m_disposed || !m_speechProvider)
        co_return;
    QPointer self(this);
    try {
        const VoiceSettings settings = co_await m_speechProvider->selectVoice(std::move(identifier));
        if (!self || m_disposed)
            co_return;
        m_settings = settings;
    } catch (const ChannelError &refusal) {
        if (!self || m_disposed)
            co_return;
        // The switch and the list stay as they are: the microphone may well be listening.
        m_message = refusal.message();
    }
    notify();
}

QCoro::Task<void> VoiceInteractionController::openVoiceManager()
{
    if (m_disposed || !m_speechProvider)
        co_return;
    co_await m_speechProvider->openVoiceManager();
}

void VoiceInteractionController::dispose()
{
    if (m_disposed)
        return;
    // Set first, so handlers, notify and every coroutine resuming later already ignore whatever
    // arrives during teardown.
    m_disposed = true;
    if (m_wakeWordProvider) {
        disconnect(m_wakeWordProvider, nullptr, this, nullptr);
        // Passes no context object, unlike the other detached calls, because this also runs from
        // the destructor.
        runDetached(m_wakeWordProvider->dispose(), nullptr, QStringLiteral("Orvane voice dispose"));
    }
    // Removes every receiver of changed, the indicator and dialog included.
    disconnect(this, &VoiceInteractionController::changed, nullptr, nullptr);
}

} // namespace orvane
