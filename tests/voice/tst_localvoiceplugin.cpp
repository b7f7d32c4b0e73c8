// The host's voice plugin with a scripted recogniser, a fake synthesiser and a manual clock:
// its modes and timers to the millisecond, late results, the speech queue, the stored settings,
// and after every step "the microphone is captured only while the switch is on and nothing is
// being spoken".
#include "voicefakes.h"

#include <localvoiceplugin.h>
#include <wakephrase.h>

#include <core/channels.h>
#include <voice/voicecontract.h>

#include <testsupport.h>

#include <QTemporaryDir>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The plugin on a messenger, with the test's parts and a listener on its event channel.
class PluginBed
{
public:
    using Prepare = std::function<void(QSettings &, FakeSynthesizer &)>;

    // Builds the recogniser, synthesiser, clock and settings, runs the optional prepare hook on
    // the settings and synthesiser before any of them reach the plugin, then hands ownership of
    // all four to the plugin. A test that needs stored values or synthesiser state in place before
    // the plugin exists, as uninstalledStoredVoiceIsForgotten does, passes them through this hook.
    explicit PluginBed(const Prepare &prepare = {})
    {
        auto recognizer = std::make_unique<ScriptedRecognizer>();
        auto synthesizer = std::make_unique<FakeSynthesizer>();
        auto clock = std::make_unique<ManualVoiceClock>();
        // Each entry is identifier, display name, language. The list is unsorted, includes one
        // non-Turkish voice and one voice with an empty name, so
        // voicesAreTurkishSortedAndChosenOnlyWhenInstalled can check that English is dropped, the
        // order is rebuilt, and "voices.tr.Ahmet" shows up named "Ahmet".
        synthesizer->installed = {{u"Turkish+Zeynep"_s, u"Zeynep"_s, u"tr_TR"_s},
                                  {u"English"_s, u"English"_s, u"en_US"_s},
                                  {u"voices.tr.Ahmet"_s, QString(), u"tr_TR"_s},
                                  {u"Turkish"_s, u"Turkish"_s, u"tr_TR"_s}};
        // The file is in the bed's own temporary directory, so each bed starts with empty stored
        // settings and leaves nothing behind for the next test.
        auto settings = std::make_unique<QSettings>(m_dir.filePath(u"voice.ini"_s), QSettings::IniFormat);
        if (prepare)
            prepare(*settings, *synthesizer);
        // Raw pointers are taken before the unique_ptrs move into the parts. They stay usable only
        // while the plugin that now owns the objects is alive.
        recognizer_ = recognizer.get();
        synthesizer_ = synthesizer.get();
        clock_ = clock.get();
        settings_ = settings.get();
        LocalVoicePluginParts parts;
        parts.recognizer = std::move(recognizer);
        parts.synthesizer = std::move(synthesizer);
        parts.clock = std::move(clock);
        parts.settings = std::move(settings);
        // Both callbacks capture the bed. The test sets managerOpens to false to make the next
        // openVoiceManager call fail, and reads wakeSounds to count wake sounds.
        parts.openVoiceManager = [this] { return managerOpens; };
        parts.wakeSound = [this] { ++wakeSounds; };
        plugin = std::make_unique<LocalVoicePlugin>(&m_messenger, std::move(parts));
        // The listener is created after the plugin, so events emitted while the plugin is being
        // built are not recorded.
        m_events = std::make_unique<EventChannel>(&m_messenger, voicechannel::events());
        // The listener itself is the context object, so the connection is dropped when the
        // listener is destroyed. Each event payload is stored as a map in arrival order.
        QObject::connect(m_events.get(), &EventChannel::event, m_events.get(), [this](const QVariant &value) {
            events.append(value.toMap());
        });
        m_events->listen();
    }

    // Sends a method call on the voice channel, waits for the reply, then settles. Queued events
    // reach the listener and the capture rule is checked before the test looks at anything.
    ChannelReply call(const QString &method, const QVariantMap &arguments = {})
    {
        const ChannelReply reply = await(m_messenger.call(voicechannel::methods(), method, arguments));
        settle(u"after "_s + method);
        return reply;
    }
    QVariantMap settings(const QString &method = u"getSettings"_s, const QVariantMap &arguments = {})
    {
        return call(method, arguments).value.toMap();
    }
    // Every timer in the plugin runs off the manual clock, so time moves only here. The label
    // carries the clock's total time, for example "at 250 ms", so a recorded violation says when
    // it happened.
    void advance(std::chrono::milliseconds step)
    {
        clock_->advance(step);
        settle(u"at "_s + QString::number(clock_->now().count()) + u" ms"_s);
    }
    // Passing final = true marks the result as the recogniser's final one, which ends the current
    // recognition.
    void hear(const QString &text, bool final = false)
    {
        recognizer_->hear(text, final);
        settle(u"after hearing "_s + text);
    }
    void fail(VoiceRecognizer::FailureKind kind)
    {
        recognizer_->fail(kind);
        settle(u"after a failure"_s);
    }
    void finishSpeech(bool successful = true)
    {
        synthesizer_->finishCurrent(successful);
        settle(u"after speech"_s);
    }
    // Switch on and listening for the wake phrase, with the events so far forgotten.
    void listening()
    {
        // Initialising alone does not switch the microphone on. switchOffKeepsTheMicrophoneOff
        // shows that without setEnabled true nothing is ever started.
        call(u"initialize"_s);
        call(u"setEnabled"_s, {{u"enabled"_s, true}});
        events.clear();
    }
    // After the wake phrase and the pause: listening for a request.
    void inRequest()
    {
        listening();
        hear(u"hey wren"_s);
        // kWakeToRequest is the gap between the wake phrase and request capture.
        // wakePhraseOpensARequestAfterAQuarterSecond pins it at 250 ms: at 249 ms capture is still
        // off, and at 250 ms it is on.
        advance(LocalVoicePlugin::kWakeToRequest);
        events.clear();
    }

    // Event types in the order they arrived, so tests can compare exact sequences such as state,
    // ttsFinished, state.
    QStringList types() const
    {
        QStringList list;
        for (const QVariantMap &event : events)
            list.append(event.value(u"type"_s).toString());
        return list;
    }
    // Searches from the newest event back. If no event of that type exists it returns an empty
    // map, whose values are invalid QVariants, so a comparison fails cleanly instead of crashing.
    QVariantMap last(const QString &type) const
    {
        for (auto it = events.crbegin(); it != events.crend(); ++it) {
            if (it->value(u"type"_s) == type)
                return *it;
        }
        return {};
    }

    ScriptedRecognizer &recognizer() { return *recognizer_; }
    FakeSynthesizer &synthesizer() { return *synthesizer_; }
    QSettings &stored() { return *settings_; }

    std::unique_ptr<LocalVoicePlugin> plugin;
    QList<QVariantMap> events;
    QStringList violations;
    bool managerOpens = true;
    int wakeSounds = 0;

private:
    // Delivers posted events first, so the plugin has reacted to the step, then checks the rule
    // that capture happens only while the switch is on and nothing is being spoken. A breach does
    // not stop the test. Its label is recorded and cleanup reports all of them.
    void settle(const QString &step)
    {
        QCoreApplication::sendPostedEvents();
        if (recognizer_->capturing() && (!plugin->enabled() || plugin->speaking()))
            violations.append(step);
    }

    // The temporary directory holds the settings file. It is constructed before the constructor
    // body runs, so the file path is valid when settings are created.
    QTemporaryDir m_dir;
    ChannelMessenger m_messenger;
    std::unique_ptr<EventChannel> m_events;
    ScriptedRecognizer *recognizer_ = nullptr;
    FakeSynthesizer *synthesizer_ = nullptr;
    ManualVoiceClock *clock_ = nullptr;
    QSettings *settings_ = nullptr;
};

} // namespace

// Each test gets a new bed from init and is checked by cleanup, so no plugin state, clock time or
// stored setting carries over from one test to the next.
class TestLocalVoicePlugin : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { m_bed = std::make_unique<PluginBed>(); }
    void cleanup();

    void wakeSpellings_data();
    void wakeSpellings();
    void wakePhraseOpensARequestAfterAQuarterSecond();
    void pauseEndsTheRequest();
    void longRequestEndsAfterThirtySeconds();
    void finalResultEndsTheRequest();
    void wakeListeningRestartsAfterAFinalResultOrAnError();
    void permanentFailuresBackOff();
    void requestInterruptedByAnErrorIsStillSent();
    void followUpWindowExpiresOrIsCancelledBySpeech();
    void lateResultsAreIgnored();
    void speechQueueSpeaksInOrderWithTheMicrophoneOff();
    void failedOrRefusedSpeechMovesTheQueueOn();
    void stopSpeakingInterruptsAndResumeFinishes();
    void dictatedRequestIsSentBeforeSpeaking();
    void switchOffKeepsTheMicrophoneOff();
    void missingRecognitionForcesTheSwitchOff();
    void microphoneProblemsAreReported();
    void voicesAreTurkishSortedAndChosenOnlyWhenInstalled();
    void uninstalledStoredVoiceIsForgotten();
    void voiceChangeEndsSpeechAsAnInterruption();
    void voiceManagerAndUnknownMethods();
    void disposeStopsEverythingForGood();

private:
    std::unique_ptr<PluginBed> m_bed;
};

// Any step that captured audio while switched off or while speaking fails the test here, with
// every offending step listed, even if the test's own checks passed.
void TestLocalVoicePlugin::cleanup()
{
    QVERIFY2(m_bed->violations.isEmpty(),
             qPrintable(u"captured while off or speaking: "_s + m_bed->violations.join(u", "_s)));
    m_bed.reset();
}

void TestLocalVoicePlugin::wakeSpellings_data()
{
    QTest::addColumn<QString>("heard");
    QTest::addColumn<bool>("wakes");
    QTest::newRow("greeting with punctuation") << u"Hey, Wren!"_s << true;
    QTest::newRow("sixth spelling, capitalised") << u"Heyren"_s << true;
    QTest::newRow("name alone") << u"Wren"_s << false;
    QTest::newRow("inside a sentence") << u"şey hey wren bak"_s << true;
    QTest::newRow("capital I folded the Turkish way") << u"HEY WRIN"_s << true;
    QTest::newRow("dotless i") << u"hey wrın"_s << true;
    QTest::newRow("dotted capital İ") << u"HEY WRİN"_s << true;
    QTest::newRow("diacritics") << u"Hey Wrün"_s << true;
    QTest::newRow("h before the name") << u"hey hwren"_s << true;
    QTest::newRow("other words") << u"hey there friend"_s << false;
    QTest::newRow("empty") << QString() << false;
}

// The same input goes through the free function containsWakePhrase and through the running plugin,
// so both must agree. A wake also plays the wake sound exactly once, and no wake plays none.
void TestLocalVoicePlugin::wakeSpellings()
{
    QFETCH(QString, heard);
    QFETCH(bool, wakes);
    QCOMPARE(containsWakePhrase(heard), wakes);
    m_bed->listening();
    m_bed->hear(heard);
    QCOMPARE(m_bed->types().contains(u"wakeDetected"_s), wakes);
    QCOMPARE(m_bed->wakeSounds, wakes ? 1 : 0);
}

// After the wake phrase the microphone closes, and it reopens in utterance mode only once the full
// 250 ms has passed.
void TestLocalVoicePlugin::wakePhraseOpensARequestAfterAQuarterSecond()
{
    PluginBed &bed = *m_bed;
    bed.listening();
    QVERIFY(bed.recognizer().capturing());
    QCOMPARE(bed.recognizer().mode(), RecognitionMode::wakeWord);
    bed.hear(u"Hey, Wren!"_s);
    QCOMPARE(bed.types(), QStringList{u"wakeDetected"_s});
    QCOMPARE(bed.last(u"wakeDetected"_s).value(u"state"_s), u"wakeDetected"_s);
    QVERIFY(!bed.recognizer().capturing());
    bed.advance(249ms);
    QVERIFY(!bed.recognizer().capturing());
    bed.advance(1ms);
    QVERIFY(bed.recognizer().capturing());
    QCOMPARE(bed.recognizer().mode(), RecognitionMode::utterance);
    QCOMPARE(bed.last(u"state"_s).value(u"state"_s), u"listening"_s);
}

// The pause is measured from the last non-blank result. Text heard at 1000 ms means no transcript
// at 1000 + 1249 ms, and the transcript at 1000 + 1250 ms. Results are trimmed before they are
// reported.
void TestLocalVoicePlugin::pauseEndsTheRequest()
{
    PluginBed &bed = *m_bed;
    bed.inRequest();
    bed.hear(u"yarın"_s);
    QCOMPARE(bed.last(u"partialTranscript"_s).value(u"transcript"_s), u"yarın"_s);
    bed.advance(1000ms);
    bed.hear(u"  yarın hava  "_s);
    QCOMPARE(bed.last(u"partialTranscript"_s).value(u"transcript"_s), u"yarın hava"_s);
    bed.hear(u"   "_s); // blank results neither count as speech nor end the request
    bed.advance(1249ms);
    QVERIFY(!bed.types().contains(u"transcript"_s));
    QVERIFY(bed.recognizer().capturing());
    bed.advance(1ms);
    const QVariantMap transcript = bed.last(u"transcript"_s);
    QCOMPARE(transcript.value(u"transcript"_s), u"yarın hava"_s);
    // The processing state keeps the microphone closed indefinitely, shown here by 60 s passing.
    // Only resumeWakeWord reopens it, in wake-phrase mode.
    QCOMPARE(transcript.value(u"state"_s), u"processing"_s);
    // Off until the application answers.
    QVERIFY(!bed.recognizer().capturing());
    bed.advance(60s);
    QVERIFY(!bed.recognizer().capturing());
    bed.call(u"resumeWakeWord"_s);
    QVERIFY(bed.recognizer().capturing());
    QCOMPARE(bed.recognizer().mode(), RecognitionMode::wakeWord);
}

// Results arrive at 0, 1, …, 29 s after request capture begins. The 30 s cap then falls 999 ms + 1
// ms after the last one, at 30000 ms, and the transcript is the last result, holding "kelime" 30
// times.
void TestLocalVoicePlugin::longRequestEndsAfterThirtySeconds()
{
    PluginBed &bed = *m_bed;
    bed.inRequest();
    // A result every second: never a pause of 1.25 s.
    for (int second = 0; second < 30; ++second) {
        bed.hear(u"kelime "_s.repeated(second + 1));
        if (second < 29)
            bed.advance(1000ms);
    }
    bed.advance(999ms);
    QVERIFY(!bed.types().contains(u"transcript"_s));
    bed.advance(1ms);
    QCOMPARE(bed.last(u"transcript"_s).value(u"transcript"_s).toString().count(u"kelime"_s), 30);
    QVERIFY(!bed.recognizer().capturing());
}

void TestLocalVoicePlugin::finalResultEndsTheRequest()
{
    PluginBed &bed = *m_bed;
    bed.inRequest();
    // A final result with text sends the transcript at once, without waiting for the pause.
    bed.hear(u"toplantı saat kaçta"_s, true);
    QCOMPARE(bed.last(u"transcript"_s).value(u"transcript"_s), u"toplantı saat kaçta"_s);
    // A final result with nothing heard goes back to the wake phrase instead.
    bed.call(u"resumeWakeWord"_s);
    bed.hear(u"hey wren"_s);
    bed.advance(250ms);
    bed.events.clear();
    // An empty final result sends no transcript and goes straight back to wake-phrase listening.
    bed.hear(QString(), true);
    QVERIFY(!bed.types().contains(u"transcript"_s));
    QVERIFY(bed.recognizer().capturing());
    QCOMPARE(bed.recognizer().mode(), RecognitionMode::wakeWord);
}

// In wake-phrase mode a final result starts a new recognition, so starts rises by one and capture
// never stops. A transient failure restarts after exactly 500 ms, and no error event is emitted
// for it.
void TestLocalVoicePlugin::wakeListeningRestartsAfterAFinalResultOrAnError()
{
    PluginBed &bed = *m_bed;
    bed.listening();
    const int starts = bed.recognizer().starts;
    bed.hear(u"merhaba"_s, true);
    QCOMPARE(bed.recognizer().starts, starts + 1);
    QVERIFY(bed.recognizer().capturing());

    bed.fail(VoiceRecognizer::FailureKind::transient);
    QVERIFY(!bed.recognizer().capturing());
    bed.advance(499ms);
    QVERIFY(!bed.recognizer().capturing());
    bed.advance(1ms);
    QVERIFY(bed.recognizer().capturing());
    QCOMPARE(bed.recognizer().mode(), RecognitionMode::wakeWord);
    QVERIFY(bed.events.isEmpty() || !bed.types().contains(u"error"_s));
}

// Polls in 10 ms steps, up to 60 s per attempt, to measure each restart delay. The delay doubles
// from 500 ms and holds at 30000 ms from the seventh failure on.
void TestLocalVoicePlugin::permanentFailuresBackOff()
{
    PluginBed &bed = *m_bed;
    bed.listening();
    QList<qint64> waits;
    for (int attempt = 0; attempt < 9; ++attempt) {
        bed.fail(VoiceRecognizer::FailureKind::permanent);
        qint64 waited = 0;
        while (!bed.recognizer().capturing() && waited < 60000) {
            bed.advance(10ms);
            waited += 10;
        }
        waits.append(waited);
    }
    QCOMPARE(waits, (QList<qint64>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    // A recogniser that works again starts the count anew.
    bed.hear(u"bir şey"_s);
    bed.fail(VoiceRecognizer::FailureKind::permanent);
    bed.advance(500ms);
    QVERIFY(bed.recognizer().capturing());
}

// A transient failure in the middle of a request still sends what was heard so far. Afterwards the
// plugin stays in processing with the microphone off, even after 5 s.
void TestLocalVoicePlugin::requestInterruptedByAnErrorIsStillSent()
{
    PluginBed &bed = *m_bed;
    bed.inRequest();
    bed.hear(u"ışıkları kapat"_s);
    bed.fail(VoiceRecognizer::FailureKind::transient);
    QCOMPARE(bed.last(u"transcript"_s).value(u"transcript"_s), u"ışıkları kapat"_s);
    bed.advance(5s);
    QVERIFY(!bed.recognizer().capturing());
}

// A follow-up window of 8000 ms expires at exactly 8000 ms with state idle, then goes back to
// wake-phrase listening.
void TestLocalVoicePlugin::followUpWindowExpiresOrIsCancelledBySpeech()
{
    PluginBed &bed = *m_bed;
    bed.listening();
    bed.call(u"beginFollowUp"_s, {{u"milliseconds"_s, 8000}});
    QCOMPARE(bed.recognizer().mode(), RecognitionMode::followUp);
    QCOMPARE(bed.last(u"state"_s).value(u"state"_s), u"listening"_s);
    bed.advance(7999ms);
    QVERIFY(!bed.types().contains(u"followUpExpired"_s));
    bed.advance(1ms);
    QCOMPARE(bed.last(u"followUpExpired"_s).value(u"state"_s), u"idle"_s);
    QCOMPARE(bed.recognizer().mode(), RecognitionMode::wakeWord);
    QVERIFY(bed.recognizer().capturing());

    // Speech inside the window cancels it; the pause then ends the request.
    bed.events.clear();
    // Speech at 7000 ms cancels the window. The 1250 ms pause then ends the request at 8250 ms,
    // and no expiry follows even 20 s later.
    bed.call(u"beginFollowUp"_s, {{u"milliseconds"_s, 8000}});
    bed.advance(7000ms);
    bed.hear(u"bir de"_s);
    bed.advance(1249ms);
    QVERIFY(!bed.types().contains(u"followUpExpired"_s));
    bed.advance(1ms);
    QCOMPARE(bed.last(u"transcript"_s).value(u"transcript"_s), u"bir de"_s);
    bed.advance(20s);
    QVERIFY(!bed.types().contains(u"followUpExpired"_s));

    // A missing or mistyped length means 8000 ms.
    bed.events.clear();
    // A non-numeric length such as "soon" falls back to the 8000 ms default.
    bed.call(u"beginFollowUp"_s, {{u"milliseconds"_s, u"soon"_s}});
    bed.advance(7999ms);
    QVERIFY(!bed.types().contains(u"followUpExpired"_s));
    bed.advance(1ms);
    QVERIFY(bed.types().contains(u"followUpExpired"_s));
}

// Results and failures carry the generation of the recognition that produced them. Any arriving
// with an older generation, here the wake-phrase recognition replaced at 250 ms, change neither
// the events nor the mode.
void TestLocalVoicePlugin::lateResultsAreIgnored()
{
    PluginBed &bed = *m_bed;
    bed.listening();
    const quint64 stale = bed.recognizer().generation();
    bed.hear(u"hey wren"_s);
    bed.advance(250ms);
    bed.events.clear();
    // The wake-phrase recognition's results and failures arrive after it was replaced.
    Q_EMIT bed.recognizer().recognized(stale, u"eski sonuç"_s, true);
    Q_EMIT bed.recognizer().failed(stale, VoiceRecognizer::FailureKind::transient, u"eski"_s);
    QCoreApplication::sendPostedEvents();
    QVERIFY(bed.events.isEmpty());
    QCOMPARE(bed.recognizer().mode(), RecognitionMode::utterance);
    QVERIFY(bed.recognizer().capturing());

    // A result after the request ended: the microphone stays closed, nothing is sent.
    bed.hear(u"son"_s);
    bed.advance(1250ms);
    const quint64 ended = bed.recognizer().generation();
    bed.events.clear();
    Q_EMIT bed.recognizer().recognized(ended, u"son söz"_s, false);
    QCoreApplication::sendPostedEvents();
    QVERIFY(bed.events.isEmpty());
    QVERIFY(!bed.recognizer().capturing());
}

void TestLocalVoicePlugin::speechQueueSpeaksInOrderWithTheMicrophoneOff()
{
    PluginBed &bed = *m_bed;
    bed.listening();
    // Text is trimmed before speaking, so "  Birinci.  " is spoken as "Birinci.". Blank text is
    // never queued, and pendingSpeech holds only the items waiting behind the one being spoken.
    bed.call(u"speak"_s, {{u"text"_s, u"  Birinci.  "_s}});
    QVERIFY(bed.plugin->speaking());
    QVERIFY(!bed.recognizer().capturing());
    QCOMPARE(bed.last(u"state"_s).value(u"state"_s), u"speaking"_s);
    bed.call(u"speak"_s, {{u"text"_s, u"İkinci."_s}});
    bed.call(u"speak"_s, {{u"text"_s, u"   "_s}});
    QCOMPARE(bed.plugin->pendingSpeech(), QStringList{u"İkinci."_s});
    bed.finishSpeech();
    QCOMPARE(bed.synthesizer().spoken, (QStringList{u"Birinci."_s, u"İkinci."_s}));
    // ttsFinished comes once, after the whole queue, not after each item.
    QVERIFY(!bed.types().contains(u"ttsFinished"_s));
    bed.finishSpeech();
    QCOMPARE(bed.types().count(u"ttsFinished"_s), 1);
    // Back to the wake phrase once everything was said.
    QVERIFY(bed.recognizer().capturing());
    QCOMPARE(bed.recognizer().mode(), RecognitionMode::wakeWord);
    QCOMPARE(bed.synthesizer().strayStops, 0);

    // A late state change of the synthesiser, after speech ended, changes nothing.
    bed.events.clear();
    // This finish arrives when nothing is being spoken, so the plugin must not emit anything.
    bed.finishSpeech();
    QVERIFY(bed.events.isEmpty());
}

void TestLocalVoicePlugin::failedOrRefusedSpeechMovesTheQueueOn()
{
    PluginBed &bed = *m_bed;
    bed.listening();
    bed.call(u"speak"_s, {{u"text"_s, u"bir"_s}});
    bed.call(u"speak"_s, {{u"text"_s, u"iki"_s}});
    bed.call(u"speak"_s, {{u"text"_s, u"üç"_s}});
    // A failed item moves the queue on. "bir" fails, "iki" is then spoken, and with refuse set,
    // "üç" is refused when "iki" ends, which closes the queue with a single ttsFinished.
    bed.finishSpeech(false);
    QCOMPARE(bed.synthesizer().spoken, (QStringList{u"bir"_s, u"iki"_s}));
    QVERIFY(!bed.types().contains(u"ttsFinished"_s));
    bed.synthesizer().refuse = true;
    bed.finishSpeech();
    // "üç" was refused: the queue is done.
    QCOMPARE(bed.types().count(u"ttsFinished"_s), 1);
    QVERIFY(bed.plugin->pendingSpeech().isEmpty());
    QVERIFY(!bed.plugin->speaking());

    // With no synthesiser at all "ttsFinished" comes at once.
    bed.events.clear();
    // With the synthesiser unreachable, speak emits state, ttsFinished and state immediately, and
    // wake-phrase listening comes back.
    bed.synthesizer().reachable = false;
    bed.call(u"speak"_s, {{u"text"_s, u"dört"_s}});
    QCOMPARE(bed.types(), (QStringList{u"state"_s, u"ttsFinished"_s, u"state"_s}));
    QVERIFY(bed.recognizer().capturing());
}

void TestLocalVoicePlugin::stopSpeakingInterruptsAndResumeFinishes()
{
    PluginBed &bed = *m_bed;
    bed.listening();
    bed.call(u"speak"_s, {{u"text"_s, u"uzun bir yanıt"_s}});
    bed.call(u"speak"_s, {{u"text"_s, u"devamı"_s}});
    // Stopping ends the current item and clears the queue, and reports an interruption with state
    // idle instead of ttsFinished. The synthesiser is stopped exactly once.
    bed.call(u"stopSpeaking"_s);
    QCOMPARE(bed.last(voicechannel::speechInterruptedEvent()).value(u"state"_s), u"idle"_s);
    QVERIFY(!bed.types().contains(u"ttsFinished"_s));
    QCOMPARE(bed.synthesizer().stops, 1);
    QVERIFY(bed.plugin->pendingSpeech().isEmpty());
    // The synthesiser's own end of the stopped text is not reported again.
    bed.finishSpeech(false);
    QVERIFY(!bed.types().contains(u"ttsFinished"_s));
    // Not speaking: stop leaves other programs' speech alone.
    bed.call(u"stopSpeaking"_s);
    QCOMPARE(bed.synthesizer().stops, 1);
    QCOMPARE(bed.synthesizer().strayStops, 0);

    bed.events.clear();
    bed.call(u"speak"_s, {{u"text"_s, u"yanıt"_s}});
    bed.call(u"speak"_s, {{u"text"_s, u"sıradaki"_s}});
    // resumeWakeWord while speaking ends the queue as a normal finish: one ttsFinished, no
    // interruption, and the microphone back on in wake-phrase mode.
    bed.call(u"resumeWakeWord"_s);
    QCOMPARE(bed.types().count(u"ttsFinished"_s), 1);
    QVERIFY(!bed.types().contains(voicechannel::speechInterruptedEvent()));
    QVERIFY(bed.plugin->pendingSpeech().isEmpty());
    QVERIFY(bed.recognizer().capturing());
    QCOMPARE(bed.recognizer().mode(), RecognitionMode::wakeWord);
}

void TestLocalVoicePlugin::dictatedRequestIsSentBeforeSpeaking()
{
    PluginBed &bed = *m_bed;
    bed.listening();
    bed.call(u"beginFollowUp"_s, {{u"milliseconds"_s, 8000}});
    bed.hear(u"bir sorum daha"_s);
    bed.events.clear();
    // Text dictated inside a follow-up window is sent as a transcript before speech begins, so the
    // events are transcript then state speaking.
    bed.call(u"speak"_s, {{u"text"_s, u"Önceki yanıtın devamı."_s}});
    QCOMPARE(bed.types(), (QStringList{u"transcript"_s, u"state"_s}));
    QCOMPARE(bed.events.first().value(u"transcript"_s), u"bir sorum daha"_s);
    QCOMPARE(bed.events.last().value(u"state"_s), u"speaking"_s);
    QVERIFY(!bed.recognizer().capturing());
    // Nothing dictated yet: nothing is sent.
    bed.finishSpeech();
    // A follow-up window with nothing heard sends no transcript when speech starts.
    bed.call(u"beginFollowUp"_s, {{u"milliseconds"_s, 8000}});
    bed.events.clear();
    bed.call(u"speak"_s, {{u"text"_s, u"Bir şey daha."_s}});
    QVERIFY(!bed.types().contains(u"transcript"_s));
}

void TestLocalVoicePlugin::switchOffKeepsTheMicrophoneOff()
{
    PluginBed &bed = *m_bed;
    // While the switch is off, neither beginFollowUp nor resumeWakeWord starts the recogniser, and
    // its start count stays zero.
    bed.call(u"initialize"_s);
    bed.call(u"beginFollowUp"_s, {{u"milliseconds"_s, 8000}});
    bed.call(u"resumeWakeWord"_s);
    QVERIFY(!bed.recognizer().capturing());
    QCOMPARE(bed.recognizer().starts, 0);

    bed.listening();
    bed.call(u"speak"_s, {{u"text"_s, u"konuşuyor"_s}});
    // Switching off while speaking finishes the speech as a normal end (state, ttsFinished, state
    // idle) and stores the switch as off. The reply has no message because nothing prevented the
    // change.
    const QVariantMap off = bed.settings(u"setEnabled"_s, {{u"enabled"_s, false}});
    QCOMPARE(off.value(u"enabled"_s), false);
    QVERIFY(!off.contains(u"message"_s));
    QVERIFY(!bed.recognizer().capturing());
    QVERIFY(!bed.plugin->speaking());
    QCOMPARE(bed.types(), (QStringList{u"state"_s, u"ttsFinished"_s, u"state"_s}));
    QCOMPARE(bed.events.last().value(u"state"_s), u"idle"_s);
    QCOMPARE(bed.stored().value(LocalVoicePlugin::enabledKey()).toBool(), false);
    bed.finishSpeech();
    bed.advance(60s);
    QVERIFY(!bed.recognizer().capturing());

    // A mistyped switch value is "off".
    const QVariantMap mistyped = bed.settings(u"setEnabled"_s, {{u"enabled"_s, u"true"_s}});
    QCOMPARE(mistyped.value(u"enabled"_s), false);
}

void TestLocalVoicePlugin::missingRecognitionForcesTheSwitchOff()
{
    PluginBed &bed = *m_bed;
    // statusToReport is availability, the models folder, and the folder of the Turkish model. Here
    // it reports recognition as missing with no model folder.
    bed.recognizer().statusToReport = {false, u"/data/voice-models"_s, QString()};
    const QString notInstalled = u"Bu bilgisayarda yerel Türkçe konuşma tanıma kurulu değil."_s;
    // The request to switch on is refused. The reply reports enabled and available as false, with
    // the message and the models folder, and leaves out modelFolder.
    const QVariantMap on = bed.settings(u"setEnabled"_s, {{u"enabled"_s, true}});
    QCOMPARE(on.value(u"enabled"_s), false);
    QCOMPARE(on.value(u"available"_s), false);
    QCOMPARE(on.value(u"message"_s), notInstalled);
    QCOMPARE(on.value(u"modelsFolder"_s), u"/data/voice-models"_s);
    QVERIFY(!on.contains(u"modelFolder"_s));
    QVERIFY(!bed.recognizer().capturing());

    // Stored on from an earlier run whose model is gone: off at the start, with the message.
    bed.stored().setValue(LocalVoicePlugin::enabledKey(), true);
    const QVariantMap started = bed.settings(u"initialize"_s);
    QCOMPARE(started.value(u"enabled"_s), false);
    QCOMPARE(started.value(u"message"_s), notInstalled);
    QCOMPARE(bed.recognizer().starts, 0);

    // Installed again.
    bed.recognizer().statusToReport = {true, u"/data/voice-models"_s, u"/data/voice-models/tr"_s};
    bed.stored().setValue(LocalVoicePlugin::enabledKey(), true);
    const QVariantMap ready = bed.settings(u"initialize"_s);
    QCOMPARE(ready.value(u"enabled"_s), true);
    QCOMPARE(ready.value(u"permission"_s), u"authorized"_s);
    QCOMPARE(ready.value(u"modelFolder"_s), u"/data/voice-models/tr"_s);
    QVERIFY(!ready.contains(u"message"_s));
    QVERIFY(bed.recognizer().capturing());
}

void TestLocalVoicePlugin::microphoneProblemsAreReported()
{
    PluginBed &bed = *m_bed;
    // With no input device, resuming produces an error event with state idle, and capture does not
    // start.
    bed.recognizer().noDevice = true;
    bed.listening();
    bed.call(u"resumeWakeWord"_s);
    QCOMPARE(bed.last(u"error"_s).value(u"message"_s), u"Varsayılan mikrofon kullanılamıyor."_s);
    QCOMPARE(bed.last(u"error"_s).value(u"state"_s), u"idle"_s);
    QVERIFY(!bed.recognizer().capturing());

    bed.recognizer().noDevice = false;
    bed.call(u"resumeWakeWord"_s);
    bed.events.clear();
    // A failed start is reported once as an error. The plugin does not retry by itself, so the
    // microphone stays off after 60 s.
    bed.fail(VoiceRecognizer::FailureKind::startFailed);
    QCOMPARE(bed.types(), QStringList{u"error"_s});
    QCOMPARE(bed.last(u"error"_s).value(u"message"_s), u"Mikrofon başlatılamadı."_s);
    // No retry of its own: the next answer of the application starts again.
    bed.advance(60s);
    QVERIFY(!bed.recognizer().capturing());
}

void TestLocalVoicePlugin::voicesAreTurkishSortedAndChosenOnlyWhenInstalled()
{
    PluginBed &bed = *m_bed;
    const QVariantMap settings = bed.settings();
    // Only the tr_TR voices are listed, in the order of their names (Ahmet, Turkish, Zeynep)
    // rather than their identifiers. With no choice stored, the selected identifier is empty.
    QVariantList expected{
            QVariantMap{{u"identifier"_s, u"voices.tr.Ahmet"_s}, {u"name"_s, u"Ahmet"_s}, {u"language"_s, u"tr_TR"_s}},
            QVariantMap{{u"identifier"_s, u"Turkish"_s}, {u"name"_s, u"Turkish"_s}, {u"language"_s, u"tr_TR"_s}},
            QVariantMap{{u"identifier"_s, u"Turkish+Zeynep"_s}, {u"name"_s, u"Zeynep"_s}, {u"language"_s, u"tr_TR"_s}},
    };
    QCOMPARE(settings.value(u"voices"_s).toList(), expected);
    QCOMPARE(settings.value(u"selectedVoiceIdentifier"_s), QString());

    const QVariantMap chosen = bed.settings(u"setVoice"_s, {{u"identifier"_s, u"Turkish+Zeynep"_s}});
    QCOMPARE(chosen.value(u"selectedVoiceIdentifier"_s), u"Turkish+Zeynep"_s);
    QCOMPARE(bed.synthesizer().voice, u"Turkish+Zeynep"_s);

    // An identifier that is not installed is rejected with voice_not_available, and both the
    // stored choice and the synthesiser's voice stay as they were.
    const ChannelReply refused = bed.call(u"setVoice"_s, {{u"identifier"_s, u"Klingon"_s}});
    QCOMPARE(refused.kind, ChannelReply::Kind::Error);
    QCOMPARE(refused.errorCode, u"voice_not_available"_s);
    QCOMPARE(refused.errorMessage, u"Seçilen ses bu bilgisayarda kurulu değil."_s);
    QCOMPARE(bed.stored().value(LocalVoicePlugin::selectedVoiceKey()).toString(), u"Turkish+Zeynep"_s);
    QCOMPARE(bed.synthesizer().voice, u"Turkish+Zeynep"_s);

    // An empty identifier clears the choice: the key is removed from storage, not stored empty,
    // and the synthesiser's voice is reset.
    const QVariantMap cleared = bed.settings(u"setVoice"_s, {{u"identifier"_s, QString()}});
    QCOMPARE(cleared.value(u"selectedVoiceIdentifier"_s), QString());
    QVERIFY(!bed.stored().contains(LocalVoicePlugin::selectedVoiceKey()));
    QCOMPARE(bed.synthesizer().voice, QString());
}

void TestLocalVoicePlugin::uninstalledStoredVoiceIsForgotten()
{
    // Unreachable synthesiser: the choice is kept (the voice may well be installed).
    PluginBed unreachable([](QSettings &settings, FakeSynthesizer &synthesizer) {
        settings.setValue(LocalVoicePlugin::selectedVoiceKey(), u"Turkish+Gone"_s);
        synthesizer.reachable = false;
    });
    QCOMPARE(unreachable.stored().value(LocalVoicePlugin::selectedVoiceKey()).toString(), u"Turkish+Gone"_s);

    // When the synthesiser is reachable and does not list the stored voice, the choice is removed
    // from storage at construction and the selected identifier reads empty.
    PluginBed reachable([](QSettings &settings, FakeSynthesizer &) {
        settings.setValue(LocalVoicePlugin::selectedVoiceKey(), u"Turkish+Gone"_s);
    });
    QVERIFY(!reachable.stored().contains(LocalVoicePlugin::selectedVoiceKey()));
    QCOMPARE(reachable.synthesizer().voice, QString());
    QCOMPARE(reachable.settings().value(u"selectedVoiceIdentifier"_s), QString());
}

void TestLocalVoicePlugin::voiceChangeEndsSpeechAsAnInterruption()
{
    PluginBed &bed = *m_bed;
    bed.listening();
    bed.call(u"speak"_s, {{u"text"_s, u"bir"_s}});
    bed.call(u"speak"_s, {{u"text"_s, u"iki"_s}});
    bed.events.clear();
    // Changing the voice while speaking ends the speech as an interruption, which is the first
    // event, and drops the queue. It also restarts wake-phrase listening, since no ttsFinished
    // goes out that would lead the application to resume it.
    bed.call(u"setVoice"_s, {{u"identifier"_s, u"Turkish"_s}});
    QCOMPARE(bed.types().mid(0, 1), QStringList{voicechannel::speechInterruptedEvent()});
    QVERIFY(!bed.types().contains(u"ttsFinished"_s));
    QVERIFY(!bed.plugin->speaking());
    QVERIFY(bed.plugin->pendingSpeech().isEmpty());
    // Listening for the wake phrase again: nobody else would resume it.
    QVERIFY(bed.recognizer().capturing());
}

void TestLocalVoicePlugin::voiceManagerAndUnknownMethods()
{
    PluginBed &bed = *m_bed;
    // openVoiceManager succeeds or fails according to the managerOpens callback. A method the
    // plugin does not handle, such as transcribeFile, gets a NotImplemented reply instead of an
    // error.
    QCOMPARE(bed.call(u"openVoiceManager"_s).kind, ChannelReply::Kind::Value);
    bed.managerOpens = false;
    const ChannelReply failed = bed.call(u"openVoiceManager"_s);
    QCOMPARE(failed.errorCode, u"voice_manager_unavailable"_s);
    QCOMPARE(failed.errorMessage, u"Sistem ses ayarları açılamadı."_s);
    QCOMPARE(bed.call(u"transcribeFile"_s).kind, ChannelReply::Kind::NotImplemented);
}

void TestLocalVoicePlugin::disposeStopsEverythingForGood()
{
    PluginBed &bed = *m_bed;
    bed.listening();
    bed.hear(u"hey wren"_s);
    bed.call(u"speak"_s, {{u"text"_s, u"bir"_s}});
    // After dispose, neither time passing nor the synthesiser finishing reopens the microphone. A
    // later initialize, with the switch still on, starts capture again.
    bed.call(u"dispose"_s);
    QVERIFY(!bed.plugin->speaking());
    bed.advance(60s);
    bed.finishSpeech();
    QVERIFY(!bed.recognizer().capturing());
    // The next page starts it again.
    bed.call(u"initialize"_s);
    QVERIFY(bed.recognizer().capturing());
}

ORVANE_TEST_MAIN(TestLocalVoicePlugin)
#include "tst_localvoiceplugin.moc"
