// Speech through Qt TextToSpeech and speech-dispatcher into a null audio sink (the test
// session's): the service is reached off the window's thread, texts are spoken to their end, a
// stop ends only our text, the watchdog ends a text the service does not finish in time, the
// plugin speaks its queue through it, and with no service texts are refused at once.
#include "voicefakes.h"

#include <localvoiceplugin.h>
#include <qtspeechsynthesizer.h>

#include <core/channels.h>
#include <voice/voicecontract.h>

#include <testsupport.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextToSpeech>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString kLongText = u"Bu uzun bir metindir ve bir süre konuşulur. "_s.repeated(12);

} // namespace

class TestQtSpeech : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void reachesTheServiceWithoutBlocking();
    void speaksTurkishToTheEnd();
    void stopEndsOurTextWithoutAFinish();
    void watchdogEndsATextThatTakesTooLong();
    void pluginSpeaksItsQueueThroughTheService();
    void withoutAServiceTextsAreRefused();

private:
    ChannelReply call(const QString &method, const QVariantMap &arguments = {})
    {
        return await(m_messenger.call(voicechannel::methods(), method, arguments), 40s);
    }

    QTemporaryDir m_dir;
    ChannelMessenger m_messenger;
    // The plugin owns the synthesiser; the first tests use it directly while the plugin idles.
    std::unique_ptr<LocalVoicePlugin> m_plugin;
    QtSpeechSynthesizer *m_speech = nullptr;
};

void TestQtSpeech::initTestCase()
{
    if (!QTextToSpeech::availableEngines().contains(u"speechd"_s))
        ORVANE_MISSING_REAL_PART("Qt's speech-dispatcher plug-in (qt6-speech-speechd-plugin) is not installed");
    if (QStandardPaths::findExecutable(u"speech-dispatcher"_s).isEmpty())
        ORVANE_MISSING_REAL_PART("speech-dispatcher is not installed");
    auto speech = std::make_unique<QtSpeechSynthesizer>(u"speechd"_s);
    m_speech = speech.get();
    LocalVoicePluginParts parts;
    parts.recognizer = std::make_unique<ScriptedRecognizer>();
    parts.synthesizer = std::move(speech);
    parts.clock = std::make_unique<EventLoopVoiceClock>();
    parts.settings = std::make_unique<QSettings>(m_dir.filePath(u"voice.ini"_s), QSettings::IniFormat);
    m_plugin = std::make_unique<LocalVoicePlugin>(&m_messenger, std::move(parts));

}

void TestQtSpeech::cleanupTestCase()
{
    m_plugin.reset();
}

void TestQtSpeech::reachesTheServiceWithoutBlocking()
{
    QCOMPARE(m_speech->readiness(), SpeechSynthesizer::Readiness::idle);
    QElapsedTimer clock;
    clock.start();
    m_speech->connectService();
    // speech-dispatcher lists thousands of voice variants to a new client: seconds, on the
    // speech thread.
    QVERIFY(clock.elapsed() < 500);
    QCOMPARE(m_speech->readiness(), SpeechSynthesizer::Readiness::connecting);
    QVERIFY(waitUntil([&] { return m_speech->readiness() != SpeechSynthesizer::Readiness::connecting; }, 40s));
    QCOMPARE(m_speech->readiness(), SpeechSynthesizer::Readiness::ready);
    const QList<SynthesizerVoice> voices = m_speech->voices();
    QVERIFY(!voices.isEmpty());
    for (const SynthesizerVoice &voice : voices)
        QVERIFY2(voice.language.startsWith(u"tr"), qPrintable(voice.language));
}

void TestQtSpeech::speaksTurkishToTheEnd()
{
    QSignalSpy finished(m_speech, &SpeechSynthesizer::finished);
    QVERIFY(m_speech->speak(u"Merhaba, saat üç."_s));
    QVERIFY(!m_speech->speak(u"İkincisi sırada beklemez."_s)); // one text at a time
    QVERIFY(finished.wait(15000));
    QCOMPARE(finished.first().first().toBool(), true);
    // A chosen voice speaks as well.
    QVERIFY(!m_speech->voices().isEmpty());
    m_speech->useVoice(m_speech->voices().last().identifier);
    QVERIFY(m_speech->speak(u"Başka bir sesle."_s));
    QVERIFY(finished.wait(15000));
    QCOMPARE(finished.count(), 2);
    m_speech->useVoice(QString());
}

void TestQtSpeech::stopEndsOurTextWithoutAFinish()
{
    QSignalSpy finished(m_speech, &SpeechSynthesizer::finished);
    QVERIFY(m_speech->speak(kLongText));
    spin(400ms);
    m_speech->stop();
    spin(1500ms);
    QCOMPARE(finished.count(), 0);
    // And the next text speaks normally.
    QVERIFY(m_speech->speak(u"Devam."_s));
    QVERIFY(finished.wait(15000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toBool(), true);
}

void TestQtSpeech::watchdogEndsATextThatTakesTooLong()
{
    m_speech->setWatchdog(200ms, 0ms);
    QSignalSpy finished(m_speech, &SpeechSynthesizer::finished);
    QVERIFY(m_speech->speak(kLongText));
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().first().toBool(), false);
    spin(1000ms);
    QCOMPARE(finished.count(), 1);
    m_speech->setWatchdog(QtSpeechSynthesizer::kWatchdogBase, QtSpeechSynthesizer::kWatchdogPerCharacter);
}

void TestQtSpeech::pluginSpeaksItsQueueThroughTheService()
{
    EventChannel events(&m_messenger, voicechannel::events());
    QStringList seen;
    connect(&events, &EventChannel::event, this, [&](const QVariant &value) {
        const QVariantMap event = value.toMap();
        seen.append(event.value(u"type"_s).toString() + u":"_s + event.value(u"state"_s).toString());
    });
    events.listen();

    const QVariantMap settings = call(u"getSettings"_s).value.toMap();
    QCOMPARE(settings.value(u"voices"_s).toList().size(), m_speech->voices().size());
    QVERIFY(!m_speech->voices().isEmpty());
    const QString chosen = m_speech->voices().first().identifier;
    QCOMPARE(call(u"setVoice"_s, {{u"identifier"_s, chosen}}).value.toMap().value(u"selectedVoiceIdentifier"_s),
             chosen);
    for (const QString &text : {u"Birinci cümle."_s, u"İkinci cümle."_s})
        call(u"speak"_s, {{u"text"_s, text}});
    QVERIFY(m_plugin->speaking());
    QVERIFY(waitUntil([&] { return seen.contains(u"ttsFinished:idle"_s); }, 20s));
    QCOMPARE(seen, (QStringList{u"state:speaking"_s, u"state:speaking"_s, u"ttsFinished:idle"_s}));
    QVERIFY(!m_plugin->speaking());
}

void TestQtSpeech::withoutAServiceTextsAreRefused()
{
    // An address nobody answers on, and no way to start a service there, for as long as the
    // synthesiser lives (Qt's engine talks to the service again when it goes).
    QTemporaryDir dir;
    struct Environment
    {
        QByteArray address = qgetenv("SPEECHD_ADDRESS");
        QByteArray command = qgetenv("SPEECHD_CMD");
        ~Environment()
        {
            for (const auto &[name, value] : {std::pair{"SPEECHD_ADDRESS", address}, std::pair{"SPEECHD_CMD", command}}) {
                if (value.isEmpty())
                    qunsetenv(name);
                else
                    qputenv(name, value);
            }
        }
    } restore;
    qputenv("SPEECHD_ADDRESS", "unix_socket:" + dir.filePath(u"nobody.sock"_s).toUtf8());
    qputenv("SPEECHD_CMD", "/bin/false");

    QtSpeechSynthesizer speech(u"speechd"_s);
    QSignalSpy finished(&speech, &SpeechSynthesizer::finished);
    // Asked before the answer is known, the text waits for it.
    QVERIFY(speech.speak(u"Duyulmaz."_s));
    QVERIFY(waitUntil([&] { return speech.readiness() != SpeechSynthesizer::Readiness::connecting; }, 40s));
    QCOMPARE(speech.readiness(), SpeechSynthesizer::Readiness::unavailable);
    // The waiting text failed; later ones are refused at once.
    QVERIFY(finished.count() == 1 || finished.wait(5000));
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(speech.voices().isEmpty());
    QVERIFY(!speech.speak(u"Yine duyulmaz."_s));
}

ORVANE_TEST_MAIN(TestQtSpeech)
#include "tst_qtspeech.moc"
