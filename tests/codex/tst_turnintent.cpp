// Which prompts carry an explicit send or automation instruction, and the agent text composed
// for each. The patterns see word boundaries only between ASCII word characters and anything
// else (so a Turkish suffix letter ends a word: "mesajı" holds "mesaj", "yorumu" does not hold
// "yorum"), and any Unicode white space between words.
#include <codex/turnintent.h>
#include <codex/turntext.h>

#include <testsupport.h>

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;
using turnintent::Intent;

Q_DECLARE_METATYPE(turnintent::Intent)

class TestTurnIntent final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void detectsIntent_data();
    void detectsIntent();
    void composesAgentTextThatShowsAsThePrompt_data();
    void composesAgentTextThatShowsAsThePrompt();
};

void TestTurnIntent::detectsIntent_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<bool>("socialThread");
    QTest::addColumn<Intent>("intent");

    const auto row =
            [](const char *name, const QString &prompt, Intent intent, bool socialThread = false) {
                QTest::newRow(name) << prompt << socialThread << intent;
            };
    // Turkish.
    row("reply to an instagram comment",
        u"Instagram'daki son yoruma cevapla"_s,
        Intent::socialSend);
    row("draft only, never a send",
        u"Instagram yorumuna taslak cevap hazırla, cevapla değil"_s,
        Intent::none);
    row("only prepare", u"Instagram mesajına sadece hazırla, yanıtla"_s, Intent::none);
    row("do not send", u"Sosyal mesajı gönderme"_s, Intent::none);
    row("automation from now on",
        u"Bundan sonra Instagram mesajlarına otomatik cevap ver"_s,
        Intent::automation);
    row("automation stop", u"Instagram otomasyonunu durdur"_s, Intent::automation);
    row("suffix letter ends the word (mesajı)", u"Mesajı gönderir misin?"_s, Intent::socialSend);
    row("suffix ascii letter does not (yorumu)", u"Yorumu yanıtla"_s, Intent::none);
    row("a social thread needs no social word", u"Yorumu yanıtla"_s, Intent::socialSend, true);
    row("no-break space is white space",
        u"Instagram yorumuna yanıt\u00a0ver"_s,
        Intent::socialSend);
    row("em space in a refusal", u"Instagram yorumuna sadece\u2003öner, yanıtla"_s, Intent::none);
    row("an ordinary question", u"Bu ayın satışlarını özetle"_s, Intent::none);
    row("a word inside another is no word",
        u"Instagramcı arkadaşıma gönderildi mi?"_s,
        Intent::none);
    // The Turkish capital dotted I is not the letter i to the patterns (as in the product's
    // other clients); a lower-case prompt is recognised.
    row("dotted capital I", u"İnstagram yorumunu cevapla"_s, Intent::none);
    row("lower-case instagram", u"instagram yorumunu cevapla"_s, Intent::socialSend);
    // English.
    row("english reply", u"Reply to the latest Instagram comment"_s, Intent::socialSend);
    row("english draft", u"Draft a reply to the Instagram comment"_s, Intent::none);
    row("english automation", u"Enable automatic replies for Instagram"_s, Intent::automation);
    // System jobs carry their own preamble.
    row("system job",
        u"ORVANE_SYSTEM_JOB\ntriggerType=social_comment_received\n\ninstagram cevapla"_s,
        Intent::none,
        true);
}

void TestTurnIntent::detectsIntent()
{
    QFETCH(QString, prompt);
    QFETCH(bool, socialThread);
    QFETCH(Intent, intent);
    QCOMPARE(turnintent::detect(prompt, socialThread), intent);
}

void TestTurnIntent::composesAgentTextThatShowsAsThePrompt_data()
{
    QTest::addColumn<Intent>("intent");
    QTest::addColumn<QString>("header");
    QTest::newRow("social")
            << Intent::socialSend
            << u"ORVANE_EXPLICIT_SOCIAL_SEND_INTENT\nauthenticatedUserInstruction="
               u"true\ncontractVersion=2026.09.13.18\n\nBu turdaki kullanıcı talimatı "
               u"sosyal bir hedefe"_s;
    QTest::newRow("automation")
            << Intent::automation
            << u"ORVANE_EXPLICIT_AUTOMATION_INTENT\nauthenticatedUserInstruction="
               u"true\ncontractVersion=2026.09.13.18\n\nBu turdaki kullanıcı "
               u"talimatı sosyal yanıt otomasyonunu"_s;
    QTest::newRow("none") << Intent::none << QString();
}

void TestTurnIntent::composesAgentTextThatShowsAsThePrompt()
{
    QFETCH(Intent, intent);
    QFETCH(QString, header);
    // A prompt with blank lines of its own keeps them when shown back.
    const QString prompt = u"Yorumu cevapla.\n\nİkinci paragraf."_s;
    const QString text = turnintent::agentText(intent, prompt);
    QVERIFY(text.startsWith(header));
    QVERIFY(text.endsWith(u"\n\n"_s + prompt) || intent == Intent::none);
    QCOMPARE(turntext::visibleUserText(text), prompt);
}

ORVANE_TEST_MAIN(TestTurnIntent)
#include "tst_turnintent.moc"
