// The voice interaction controller with a fake provider (events, transcripts, speech, settings,
// dispose), and one round trip through the real channels to the host's plugin.
#include "voicefakes.h"

#include <localvoiceplugin.h>

#include <core/channels.h>
#include <voice/platformvoiceprovider.h>
#include <voice/voiceinteractioncontroller.h>

#include <testsupport.h>

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

using State = VoiceInteractionState;

namespace {

// A transcript callback whose answer the test gives when it wants.
struct TurnScript
{
    // Every transcript handed to the turn handler, in the order received.
    QStringList sent;
    // The promise of the newest turn; each handler call replaces it, so answer and fail settle
    // only the latest turn and need one to exist.
    std::optional<Promise<bool>> pending;

    // The returned handler captures this, so the TurnScript must outlive any controller holding
    // it; cleanup resets the controller before m_turns for that reason.
    VoiceInteractionController::TranscriptHandler handler()
    {
        return [this](QString text) -> QCoro::Task<bool> {
            sent.append(text);
            // A fresh promise for this turn, replacing any earlier one.
            pending.emplace();
            Promise<bool> answer = *pending;
            // The coroutine stays suspended until the test calls answer or fail, so the test
            // decides when a turn ends.
            co_return co_await answer;
        };
    }
    void answer(bool delivered)
    {
        // The 10 ms spin lets the controller's code after the turn run before the test checks its
        // state.
        pending->resolve(delivered);
        spin(10ms);
    }
    void fail()
    {
        // Rejects the turn with an exception to drive the controller's failure path, not its
        // undelivered path.
        pending->fail(StateError(u"Sesli isteğin yanıtı zamanında tamamlanmadı."_s));
        spin(10ms);
    }
};

} // namespace

// Each slot gets a fresh provider, turn script and controller from init, so calls and state do not
// carry over between tests.
class TestVoiceController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void initializeSubscribesAndTakesTheSettings();
    void withoutAPluginVoiceIsUnsupported();
    void eventsUpdateTheState_data();
    void eventsUpdateTheState();
    void transcriptBecomesATurnAndListeningResumes();
    void undeliveredOrFailedTurnsSayWhyAndResume();
    void secondTranscriptWhileBusyIsIgnored();
    void speechCleansAndQueues();
    void followUpOpensOnlyAfterAVoiceTurnsAnswer();
    void speechEndingBeforeTheTurnOpensTheWindowAtItsEnd();
    void interruptionsAndRefusalsClearPendingSpeech();
    void settingsCalls();
    void refusedVoiceKeepsTheSettings();
    void nothingIsSentAfterDispose();
    void streamErrorStopsTheVoiceService();
    void roundTripThroughTheHostPlugin();

private:
    VoiceInteractionController &controller() { return *m_controller; }
    // Events go through the fake provider, then a 10 ms spin lets the controller handle them
    // before the next check.
    void send(const VoiceEvent &event)
    {
        m_provider->send(event);
        spin(10ms);
    }

    std::unique_ptr<FakeVoiceProvider> m_provider;
    std::unique_ptr<TurnScript> m_turns;
    std::unique_ptr<VoiceInteractionController> m_controller;
};

void TestVoiceController::init()
{
    m_provider = std::make_unique<FakeVoiceProvider>();
    m_provider->settings.available = true;
    m_provider->settings.permission = u"authorized"_s;
    m_turns = std::make_unique<TurnScript>();
    // The same fake is passed for both provider arguments, so its calls list records everything
    // the controller asks of either.
    m_controller = std::make_unique<VoiceInteractionController>(
            m_turns->handler(), m_provider.get(), m_provider.get());
}

void TestVoiceController::cleanup()
{
    // The controller goes first because it holds the handler that points into m_turns and raw
    // pointers to m_provider.
    m_controller.reset();
    m_turns.reset();
    m_provider.reset();
}

void TestVoiceController::initializeSubscribesAndTakesTheSettings()
{
    m_provider->settings.enabled = true;
    m_provider->settings.message = u"Hey Wren'yu açtığınızda mikrofon ve konuşma tanıma izni istenir."_s;
    QSignalSpy changed(&controller(), &VoiceInteractionController::changed);
    // A second initialize must not subscribe again: listens stays 1, yet changed is counted twice,
    // once per call.
    await(controller().initialize());
    await(controller().initialize());
    QCOMPARE(m_provider->listens, 1);
    QVERIFY(controller().initialized());
    QCOMPARE(controller().settings(), m_provider->settings);
    QCOMPARE(controller().message(), m_provider->settings.message);
    QCOMPARE(changed.count(), 2);
}

void TestVoiceController::withoutAPluginVoiceIsUnsupported()
{
    ChannelMessenger messenger;
    PlatformVoiceProvider provider(&messenger);
    TurnScript turns;
    // A messenger with no handler for the voice methods gives no plugin to reach.
    VoiceInteractionController voice(turns.handler(), &provider, &provider);
    await(voice.initialize());
    // With no plugin, initialize does not throw; it ends with settings marked unsupported,
    // unavailable and disabled, plus an explanatory message.
    QCOMPARE(voice.settings().permission, u"unsupported"_s);
    QVERIFY(!voice.settings().available);
    QVERIFY(!voice.settings().enabled);
    QCOMPARE(voice.message(), u"Yerel ses servisi bu derlemede kullanılamıyor."_s);
    // The other calls pass the missing plugin on to their caller.
    QVERIFY_THROWS_EXCEPTION(ChannelNotImplemented, await(provider.resumeWakeWord()));
}

void TestVoiceController::eventsUpdateTheState_data()
{
    QTest::addColumn<QList<VoiceEvent>>("events");
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<QString>("message");

    // The marker stands for an empty optional, so each row can state "no transcript" or "no
    // message" as a plain string.
    const QString none = u"<none>"_s;
    QTest::newRow("wake clears the last transcript")
            << QList<VoiceEvent>{voiceEvent(u"partialTranscript"_s, State::listening, u"eski"_s),
                                 voiceEvent(u"wakeDetected"_s, State::wakeDetected)}
            << State::wakeDetected << none << none;
    // Transcripts are trimmed, and a whitespace-only partial does not replace the last one: "
    // yarın " then "   " leaves "yarın".
    QTest::newRow("partial transcripts, blank ones skipped")
            << QList<VoiceEvent>{voiceEvent(u"partialTranscript"_s, State::listening, u" yarın "_s),
                                 voiceEvent(u"partialTranscript"_s, State::listening, u"   "_s)}
            << State::listening << u"yarın"_s << none;
    // A final transcript that is blank starts no turn and leaves the earlier partial, while its
    // state and message still apply.
    QTest::newRow("blank transcript changes only state and message")
            << QList<VoiceEvent>{voiceEvent(u"partialTranscript"_s, State::listening, u"bir"_s),
                                 voiceEvent(u"transcript"_s, State::processing, u"  "_s, u"not"_s)}
            << State::processing << u"bir"_s << u"not"_s;
    QTest::newRow("an event without a message keeps the message")
            << QList<VoiceEvent>{voiceEvent(u"error"_s, State::idle, std::nullopt, u"Mikrofon başlatılamadı."_s),
                                 voiceEvent(u"state"_s, State::listening)}
            << State::listening << none << u"Mikrofon başlatılamadı."_s;
    // The second event carries no state, so the speaking state from the first one stays.
    QTest::newRow("an unknown state name leaves the state")
            << QList<VoiceEvent>{voiceEvent(u"state"_s, State::speaking), voiceEvent(u"state"_s)}
            << State::speaking << none << none;
}

void TestVoiceController::eventsUpdateTheState()
{
    QFETCH(QList<VoiceEvent>, events);
    QFETCH(State, state);
    QFETCH(QString, transcript);
    QFETCH(QString, message);
    await(controller().initialize());
    for (const VoiceEvent &event : events)
        send(event);
    QCOMPARE(controller().state(), state);
    QCOMPARE(controller().transcript().value_or(u"<none>"_s), transcript);
    QCOMPARE(controller().message().value_or(u"<none>"_s), message);
    // None of these rows may start a turn; a turn needs a "transcript" event with text.
    QVERIFY(m_turns->sent.isEmpty());
}

void TestVoiceController::transcriptBecomesATurnAndListeningResumes()
{
    await(controller().initialize());
    send(voiceEvent(u"error"_s, State::idle, std::nullopt, u"eski mesaj"_s));
    m_provider->calls.clear();
    // Starting a turn clears the earlier error message and stores the trimmed text.
    send(voiceEvent(u"transcript"_s, State::processing, u"  saat kaç  "_s));
    QCOMPARE(m_turns->sent, QStringList{u"saat kaç"_s});
    QVERIFY(controller().busy());
    QCOMPARE(controller().state(), State::processing);
    QCOMPARE(controller().transcript(), u"saat kaç"_s);
    QVERIFY(!controller().message());
    m_turns->answer(true);
    QVERIFY(!controller().busy());
    // After a delivered answer the controller resumes the wake word exactly once and is no longer
    // busy.
    QCOMPARE(m_provider->calls, QStringList{u"resumeWakeWord"_s});
    // The state stays until the host reports the next one.
    QCOMPARE(controller().state(), State::processing);

    // A permission refused while listening replaces the settings.
    send(voiceEvent(u"permissionDenied"_s, State::idle, std::nullopt,
                    u"Hey Wren için mikrofon erişimine izin verin."_s));
    // A permissionDenied event replaces the settings: still available, but disabled, with
    // permission "denied" and the event's message.
    QVERIFY(controller().settings().available);
    QVERIFY(!controller().settings().enabled);
    QCOMPARE(controller().settings().permission, u"denied"_s);
    QCOMPARE(controller().settings().message, u"Hey Wren için mikrofon erişimine izin verin."_s);
}

void TestVoiceController::undeliveredOrFailedTurnsSayWhyAndResume()
{
    await(controller().initialize());
    send(voiceEvent(u"transcript"_s, State::processing, u"bir"_s));
    // An undelivered turn (answer false) gets its own message, distinct from the one for a turn
    // that throws.
    m_turns->answer(false);
    QCOMPARE(controller().message(), u"Sesli mesaj Codex’e gönderilemedi."_s);
    QCOMPARE(m_provider->calls.count(u"resumeWakeWord"_s), 1);
    QVERIFY(!controller().busy());

    m_provider->calls.clear();
    send(voiceEvent(u"transcript"_s, State::processing, u"iki"_s));
    m_turns->fail();
    QCOMPARE(controller().message(), u"Sesli konuşma tamamlanamadı."_s);
    QCOMPARE(m_provider->calls, QStringList{u"resumeWakeWord"_s});
    QVERIFY(!controller().busy());

    // Resuming fails as well: tried once more, and the controller is free again.
    m_provider->calls.clear();
    // With resumeWakeWord throwing, it is tried twice and then given up, so the controller is not
    // left busy and shows the general failure message.
    m_provider->failing = u"resumeWakeWord"_s;
    send(voiceEvent(u"transcript"_s, State::processing, u"üç"_s));
    m_turns->answer(true);
    QCOMPARE(m_provider->calls, (QStringList{u"resumeWakeWord"_s, u"resumeWakeWord"_s}));
    QCOMPARE(controller().message(), u"Sesli konuşma tamamlanamadı."_s);
    QVERIFY(!controller().busy());
}

void TestVoiceController::secondTranscriptWhileBusyIsIgnored()
{
    await(controller().initialize());
    send(voiceEvent(u"transcript"_s, State::processing, u"birinci"_s));
    send(voiceEvent(u"transcript"_s, State::processing, u"ikinci"_s));
    QCOMPARE(m_turns->sent, QStringList{u"birinci"_s});
    // The second transcript still updates the shown text but starts no turn while the first runs,
    // and none is started for it afterwards.
    QCOMPARE(controller().transcript(), u"ikinci"_s);
    m_turns->answer(true);
    QCOMPARE(m_turns->sent, QStringList{u"birinci"_s});
}

void TestVoiceController::speechCleansAndQueues()
{
    await(controller().initialize());
    m_provider->calls.clear();
    // "***" cleans to nothing, so no speak call is made and nothing is marked pending.
    controller().enqueueSay(u"***"_s);
    spin(10ms);
    QVERIFY(m_provider->calls.isEmpty());
    QVERIFY(!controller().speechPending());
    controller().enqueueSay(u"# Başlık\n- bir\n- iki"_s);
    spin(10ms);
    // The provider receives the cleaned text, not the Markdown.
    QCOMPARE(m_provider->calls, QStringList{u"speak:Başlık. bir. iki"_s});
    QVERIFY(controller().speechPending());
    // Blank text is dropped, and the earlier speech stays pending.
    controller().enqueueSay(u"  "_s);
    QVERIFY(controller().speechPending());
}

void TestVoiceController::followUpOpensOnlyAfterAVoiceTurnsAnswer()
{
    await(controller().initialize());
    // Speech of a typed turn: no follow-up window when it ends.
    controller().enqueueSay(u"Yazılı sorunun yanıtı."_s);
    send(voiceEvent(u"state"_s, State::speaking));
    m_provider->calls.clear();
    // Speech from a typed turn ends with pending cleared and no provider call, so no follow-up
    // window opens.
    send(voiceEvent(u"ttsFinished"_s, State::idle));
    QVERIFY(!controller().speechPending());
    QVERIFY(m_provider->calls.isEmpty());

    // A voice turn whose answer is still being spoken when the turn ends.
    send(voiceEvent(u"transcript"_s, State::processing, u"hava nasıl"_s));
    controller().enqueueSay(u"Hava güneşli."_s);
    m_turns->answer(true);
    m_provider->calls.clear();
    send(voiceEvent(u"ttsFinished"_s, State::idle));
    // A voice turn answered while its reply is still spoken opens a follow-up window of 8000 ms
    // when the speech ends, instead of resuming the wake word.
    QCOMPARE(m_provider->calls, QStringList{u"beginFollowUp:8000"_s});
    // Only once.
    m_provider->calls.clear();
    controller().enqueueSay(u"Başka bir şey."_s);
    send(voiceEvent(u"ttsFinished"_s, State::idle));
    // The window opens once per voice turn: later speech ends with no beginFollowUp.
    QCOMPARE(m_provider->calls, QStringList{u"speak:Başka bir şey."_s});
}

void TestVoiceController::speechEndingBeforeTheTurnOpensTheWindowAtItsEnd()
{
    await(controller().initialize());
    send(voiceEvent(u"transcript"_s, State::processing, u"rapor hazır mı"_s));
    controller().enqueueSay(u"Bakıyorum."_s);
    m_provider->calls.clear();
    send(voiceEvent(u"ttsFinished"_s, State::idle));
    // Speech may end before the turn answers; the window then waits and opens when the answer
    // arrives.
    QVERIFY(m_provider->calls.isEmpty()); // the turn still runs
    m_turns->answer(true);
    QCOMPARE(m_provider->calls, QStringList{u"beginFollowUp:8000"_s});
}

void TestVoiceController::interruptionsAndRefusalsClearPendingSpeech()
{
    await(controller().initialize());
    send(voiceEvent(u"transcript"_s, State::processing, u"anlat"_s));
    controller().enqueueSay(u"Uzun bir yanıt."_s);
    // An interruption event clears pending speech, so finishing the turn resumes the wake word at
    // once instead of waiting for the end of speech or opening a follow-up.
    send(voiceEvent(voicechannel::speechInterruptedEvent(), State::idle));
    QVERIFY(!controller().speechPending());
    m_provider->calls.clear();
    m_turns->answer(true);
    // Not waiting for a "ttsFinished" that will not come, and no follow-up after a stop.
    QCOMPARE(m_provider->calls, QStringList{u"resumeWakeWord"_s});

    // "Sesi durdur": stop, then the wake phrase.
    controller().enqueueSay(u"Bir yanıt daha."_s);
    spin(10ms);
    m_provider->calls.clear();
    await(controller().interruptSpeech());
    QVERIFY(!controller().speechPending());
    // An explicit interruption stops speech first and only then resumes the wake word; the order
    // is part of the contract.
    QCOMPARE(m_provider->calls, (QStringList{u"stopSpeaking"_s, u"resumeWakeWord"_s}));

    // A refused "speak".
    m_provider->failing = u"speak"_s;
    controller().enqueueSay(u"Söylenemeyen."_s);
    spin(10ms);
    // A speak call that throws must not leave speech marked pending.
    QVERIFY(!controller().speechPending());
}

void TestVoiceController::settingsCalls()
{
    await(controller().initialize());
    send(voiceEvent(u"state"_s, State::listening));
    send(voiceEvent(u"error"_s, State::listening, std::nullopt, u"eski"_s));
    m_provider->settings.message = u"Bu bilgisayarda yerel Türkçe konuşma tanıma kurulu değil."_s;
    // Disabling forces the state to idle and replaces the old event message with the one from the
    // returned settings.
    await(controller().setEnabled(false));
    QCOMPARE(m_provider->calls.last(), u"setEnabled:false"_s);
    QCOMPARE(controller().state(), State::idle);
    QCOMPARE(controller().message().value_or(u"<none>"_s), m_provider->settings.message.value_or(u"<none>"_s));

    m_provider->settings.message.reset();
    send(voiceEvent(u"state"_s, State::listening));
    await(controller().setEnabled(true));
    QVERIFY(controller().settings().enabled);
    QCOMPARE(controller().state(), State::listening);
    // When the returned settings carry no message, the shown message is cleared, while the
    // listening state reported by the host stays.
    QVERIFY(!controller().message());

    m_provider->settings.voices = {{u"Turkish"_s, u"Turkish"_s, u"tr_TR"_s}};
    await(controller().refreshVoiceSettings());
    QCOMPARE(controller().settings().voices, m_provider->settings.voices);
    await(controller().openVoiceManager());
    // These calls are forwarded to the provider; the voice list of the refreshed settings is taken
    // as is.
    QCOMPARE(m_provider->calls.last(), u"openVoiceManager"_s);
}

void TestVoiceController::refusedVoiceKeepsTheSettings()
{
    // Through the real channel: the host refuses the voice.
    ChannelMessenger messenger;
    // Any method except setVoice answers with the same enabled settings holding one Turkish voice.
    messenger.setMethodHandler(voicechannel::methods(), [](QString method, QVariant) -> QCoro::Task<ChannelReply> {
        if (method == u"setVoice")
            co_return ChannelReply::error(u"voice_not_available"_s, u"Seçilen ses bu bilgisayarda kurulu değil."_s);
        VoiceSettings settings;
        settings.available = true;
        settings.enabled = true;
        settings.permission = u"authorized"_s;
        settings.voices = {{u"Turkish"_s, u"Turkish"_s, u"tr_TR"_s}};
        co_return ChannelReply::success(settings.toMap());
    });
    PlatformVoiceProvider provider(&messenger);
    TurnScript turns;
    VoiceInteractionController voice(turns.handler(), &provider, &provider);
    await(voice.initialize());
    const VoiceSettings before = voice.settings();
    QVERIFY(before.enabled);
    await(voice.selectVoice(u"Klingon"_s));
    // A refused setVoice leaves the settings untouched and only shows the host's reason.
    QCOMPARE(voice.settings(), before);
    QCOMPARE(voice.message(), u"Seçilen ses bu bilgisayarda kurulu değil."_s);

    // Another settings call the host refuses reads as switched off with the host's reason.
    messenger.setMethodHandler(voicechannel::methods(), [](QString, QVariant) -> QCoro::Task<ChannelReply> {
        co_return ChannelReply::error(u"busy"_s, u"Meşgul."_s);
    });
    // Refused settings calls other than setVoice replace the settings: available, disabled, the
    // error code as permission, the error text as message, no voices.
    await(voice.refreshVoiceSettings());
    QVERIFY(voice.settings().available);
    QVERIFY(!voice.settings().enabled);
    QCOMPARE(voice.settings().permission, u"busy"_s);
    QCOMPARE(voice.settings().message, u"Meşgul."_s);
    QVERIFY(voice.settings().voices.isEmpty());
}

void TestVoiceController::nothingIsSentAfterDispose()
{
    await(controller().initialize());
    send(voiceEvent(u"transcript"_s, State::processing, u"geç kalan"_s));
    QSignalSpy changed(&controller(), &VoiceInteractionController::changed);
    m_provider->calls.clear();
    controller().dispose();
    spin(10ms);
    // dispose sends only the provider's dispose call.
    QCOMPARE(m_provider->calls, QStringList{u"dispose"_s});
    // The turn ends after the page went: the microphone is not reopened for nobody.
    m_turns->answer(true);
    send(voiceEvent(u"ttsFinished"_s, State::idle));
    controller().enqueueSay(u"Geç gelen yanıt."_s);
    await(controller().setEnabled(true));
    await(controller().interruptSpeech());
    spin(10ms);
    // After dispose, turn answers, events, speech, setEnabled and interruptSpeech reach the
    // provider no more and emit no changed signal, and the state stays where dispose found it.
    QCOMPARE(m_provider->calls, QStringList{u"dispose"_s});
    QCOMPARE(changed.count(), 0);
    QCOMPARE(controller().state(), State::processing);
}

void TestVoiceController::streamErrorStopsTheVoiceService()
{
    await(controller().initialize());
    send(voiceEvent(u"state"_s, State::listening));
    // A failed event stream makes the state idle and shows that the service stopped, while the
    // subscription stays, as the next event shows.
    Q_EMIT m_provider->eventStreamFailed(u"broken"_s);
    QCOMPARE(controller().state(), State::idle);
    QCOMPARE(controller().message(), u"Yerel ses servisi durdu."_s);
    // Still subscribed.
    send(voiceEvent(u"state"_s, State::listening));
    QCOMPARE(controller().state(), State::listening);
}

void TestVoiceController::roundTripThroughTheHostPlugin()
{
    QTemporaryDir dir;
    ChannelMessenger messenger;
    // The real plugin is built on fake parts: a scripted recogniser, a fake synthesiser and a
    // manual clock, so the test drives hearing, speech and time.
    auto recognizer = std::make_unique<ScriptedRecognizer>();
    auto synthesizer = std::make_unique<FakeSynthesizer>();
    auto clock = std::make_unique<ManualVoiceClock>();
    ScriptedRecognizer *heard = recognizer.get();
    FakeSynthesizer *speech = synthesizer.get();
    // Raw pointers are taken before ownership moves into the plugin's parts.
    ManualVoiceClock *time = clock.get();
    LocalVoicePluginParts parts;
    parts.recognizer = std::move(recognizer);
    parts.synthesizer = std::move(synthesizer);
    parts.clock = std::move(clock);
    parts.settings = std::make_unique<QSettings>(dir.filePath(u"voice.ini"_s), QSettings::IniFormat);
    LocalVoicePlugin plugin(&messenger, std::move(parts));

    PlatformVoiceProvider provider(&messenger);
    // Filled in after construction because the turn handler needs the controller; the handler runs
    // only after initialize, when the pointer is already set.
    VoiceInteractionController *voicePointer = nullptr;
    QStringList turns;
    VoiceInteractionController voice(
            [&](QString text) -> QCoro::Task<bool> {
                turns.append(text);
                // The answer streams while the turn runs.
                voicePointer->enqueueSay(u"**Saat** üç."_s);
                co_return true;
            },
            &provider,
            &provider);
    voicePointer = &voice;
    QList<State> states;
    connect(&voice, &VoiceInteractionController::changed, this, [&] {
        // Only changes of state are recorded, so repeated changed signals with the same state add
        // nothing.
        if (states.isEmpty() || states.last() != voice.state())
            states.append(voice.state());
    });

    await(voice.initialize());
    await(voice.setEnabled(true));
    QVERIFY(voice.settings().enabled);
    // Enabling through the channel starts the recogniser capturing.
    QVERIFY(heard->capturing());

    heard->hear(u"Hey Wren"_s);
    spin(10ms);
    QCOMPARE(voice.state(), State::wakeDetected);
    time->advance(250ms);
    heard->hear(u"saat kaç"_s);
    spin(10ms);
    QCOMPARE(voice.state(), State::listening);
    QCOMPARE(voice.transcript(), u"saat kaç"_s);
    // Once the clock moves 1250 ms further, the utterance is handed on as a turn, which the wait
    // below checks.
    time->advance(1250ms);
    QVERIFY(waitUntil([&] { return !voice.busy() && !turns.isEmpty(); }, 5s));
    QCOMPARE(turns, QStringList{u"saat kaç"_s});
    // The synthesiser gets the cleaned text: the bold markers are gone.
    QCOMPARE(speech->spoken, QStringList{u"Saat üç."_s});
    QVERIFY(plugin.speaking());
    // Capture stops while the answer is spoken.
    QVERIFY(!heard->capturing());
    speech->finishCurrent();
    // Ending the speech restarts capture in follow-up mode.
    QVERIFY(waitUntil([&] { return heard->capturing() && heard->mode() == RecognitionMode::followUp; }, 5s));
    QCOMPARE(states, (QList<State>{State::idle, State::wakeDetected, State::listening,
                                   State::processing, State::speaking, State::idle,
                                   State::listening}));
    // Once the 8000 ms window passes with nothing heard, the state returns to idle and the
    // recogniser goes back to wake-word mode.
    time->advance(8000ms);
    spin(10ms);
    QCOMPARE(voice.state(), State::idle);
    QCOMPARE(heard->mode(), RecognitionMode::wakeWord);

    voice.dispose();
    spin(10ms);
    // Disposing the controller stops capture in the plugin.
    QVERIFY(!heard->capturing());
}

ORVANE_TEST_MAIN(TestVoiceController)
#include "tst_voicecontroller.moc"
