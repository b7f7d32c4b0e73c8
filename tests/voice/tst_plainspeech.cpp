// The assistant's Markdown as it is read aloud.
#include <voice/plainspeech.h>

#include <testsupport.h>

using namespace orvane;
using namespace Qt::StringLiterals;

// Data-driven test of plainSpeech: each row pairs a Markdown input with the exact text expected to
// be spoken, compared whole.
class TestPlainSpeech : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleansMarkdownForSpeech_data();
    void cleansMarkdownForSpeech();
};

void TestPlainSpeech::cleansMarkdownForSpeech_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("speech");
    // Heading and bullet markers are stripped, and the lines are joined with ". ".
    QTest::newRow("heading and bullets") << u"# Başlık\n- bir\n- iki"_s << u"Başlık. bir. iki"_s;
    // A fenced code block, with its language tag, becomes one fixed spoken sentence instead of its
    // code.
    QTest::newRow("only a code block") << u"```dart\nvoid main() {}\n```"_s << u"Kod örneği."_s;
    // A line ending in a colon still gets ". " after it, which gives "Şöyle:."; only the ending
    // full stop and question mark rows below avoid the doubled mark.
    QTest::newRow("code block between lines")
            << u"Şöyle:\n```\nx = 1\n```\nBitti."_s << u"Şöyle:. Kod örneği. Bitti."_s;
    QTest::newRow("inline code keeps its text") << u"`git status` yazın"_s << u"git status yazın"_s;
    QTest::newRow("link keeps its text, image goes")
            << u"Bakın: [rapor](https://x.test/r) ![grafik](https://x.test/g.png)"_s
            << u"Bakın: rapor"_s;
    QTest::newRow("no doubled full stop between lines")
            << u"İlk satır.\nİkinci satır"_s << u"İlk satır. İkinci satır"_s;
    QTest::newRow("question mark then a joined line")
            << u"Hazır mı?\nEvet"_s << u"Hazır mı? Evet"_s;
    QTest::newRow("quote, numbers and emphasis")
            << u"> **Not:** _önemli_\n1. birinci\n2) ~~ikinci~~"_s
            << u"Not: önemli. birinci. ikinci"_s;
    // A CRLF with blank lines after it gives one separator, and a run of spaces and tabs inside a
    // line gives one space.
    QTest::newRow("carriage returns and blank lines")
            << u"bir\r\n\r\n\r\niki  \t üç"_s << u"bir. iki üç"_s;
    // When only emphasis marks are given, nothing is left to speak, and the result must equal an
    // empty string.
    QTest::newRow("only emphasis marks") << u"***\n___"_s << QString();
    // Four hashes are taken as a heading marker and removed, but seven stay in the spoken text.
    QTest::newRow("four hashes are a heading, seven are not")
            << u"#### Dört\n####### yedi"_s << u"Dört. ####### yedi"_s;
}

void TestPlainSpeech::cleansMarkdownForSpeech()
{
    QFETCH(QString, markdown);
    QFETCH(QString, speech);
    QCOMPARE(plainSpeech(markdown), speech);
}

ORVANE_TEST_MAIN(TestPlainSpeech)
#include "tst_plainspeech.moc"
