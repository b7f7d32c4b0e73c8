// The spoken-output parser and the session's spoken output: marked blocks cut from text that
// arrives in arbitrary pieces, and which sentences are spoken.
#include <codex/saystreamparser.h>
#include <codex/spokenoutput.h>

#include <testsupport.h>

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// The joined output of the whole text fed in the given pieces, then finished.
SayStreamOutput run(const QStringList &pieces)
{
    // A fresh parser per call, so each run starts from the beginning of the text. finish()
    // releases what the parser still holds, such as a last line that might have been a marker or a
    // block never closed.
    SayStreamParser parser;
    SayStreamOutput total;
    for (const QString &piece : pieces) {
        const SayStreamOutput output = parser.add(piece);
        // Visible text concatenates and spoken segments append in order. The sum over any split is
        // therefore comparable with the result of feeding the whole text at once.
        total.visibleText += output.visibleText;
        total.spoken += output.spoken;
    }
    const SayStreamOutput end = parser.finish();
    total.visibleText += end.visibleText;
    total.spoken += end.spoken;
    return total;
}

// Splits text into consecutive pieces of 1 to 6 UTF-16 units: bounded(6) yields 0 to 5, and one is
// added. The last piece is clipped to what remains, so with 8 units left a draw of 6 gives a piece
// of 6, then one of at most 2. Pieces can split a surrogate pair.
QStringList randomPieces(const QString &text, QRandomGenerator &random)
{
    QStringList pieces;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype length = qMin<qsizetype>(text.size() - at, 1 + random.bounded(6));
        pieces.append(text.mid(at, length));
        at += length;
    }
    return pieces;
}

// Each letter is one code point and one UTF-16 unit, so the length given is exactly the count the
// limits see.
QString longText(int codePoints)
{
    return QString(codePoints, u'a');
}

} // namespace

class TestSayStreamParser final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cutsMarkedBlocksWhateverThePieces_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("visible");
        QTest::addColumn<QStringList>("spoken");

        // Marker lines leave the visible text with their line feeds. The block's content stays
        // visible and is also spoken.
        QTest::newRow("one block")
                << u"Merhaba\nSAY_START\nHoş geldiniz.\nSAY_END\nDevam"_s
                << u"Merhaba\nHoş geldiniz.\nDevam"_s << QStringList{u"Hoş geldiniz."_s};
        // Markers match after trimming white space, CRLF comes out as a line feed, and the block's
        // line loses its surrounding spaces.
        QTest::newRow("markers with spaces and CRLF")
                << u"A\r\n  SAY_START \r\n İki satır \r\n\tSAY_END\r\nB"_s << u"A\nİki satır\nB"_s
                << QStringList{u"İki satır"_s};
        // The lines of a block stay lines: the segment keeps its line feed, speech pauses there.
        QTest::newRow("two-line block")
                << u"A\nSAY_START\nbir\niki\nSAY_END\nB"_s << u"A\nbir\niki\nB"_s
                << QStringList{u"bir\niki"_s};
        // A marker must be the whole trimmed line. A longer word, or a marker prefix left
        // unfinished at the end, stays text.
        QTest::newRow("SAY_STARTING is text")
                << u"SAY_STARTING\nSAY_ENDS here\n  SAY_ST"_s
                << u"SAY_STARTING\nSAY_ENDS here\n  SAY_ST"_s << QStringList{};
        // An end marker with no open block is removed and speaks nothing.
        QTest::newRow("lone SAY_END dropped")
                << u"önce\nSAY_END\nsonra"_s << u"önce\nsonra"_s << QStringList{};
        // A second start inside an open block drops the first block entirely, its lines included,
        // from the visible text as well. The next complete block is handled normally.
        QTest::newRow("nested start discards the block")
                << u"a\nSAY_START\nbir\nSAY_START\niki\nSAY_END\nb\nSAY_START\nüç\nSAY_END"_s
                << u"a\nb\nüç"_s << QStringList{u"üç"_s};
        // A block holding a web address, a code fence, JSON-like text or a control character is
        // rejected, which means it is neither shown nor spoken.
        QTest::newRow("address") << u"SAY_START\nBakın: https://orvane.ai\nSAY_END\nsonra"_s
                                 << u"sonra"_s << QStringList{};
        // Detection ignores letter case. This row has nothing outside the block, so the expected
        // visible text is empty.
        QTest::newRow("www address") << u"SAY_START\nWWW.orvane.ai adresine gidin\nSAY_END\n"_s
                                     << QString() << QStringList{};
        QTest::newRow("code fence")
                << u"SAY_START\n```\nx\n```\nSAY_END\nok"_s << u"ok"_s << QStringList{};
        // White space before the opening brace does not stop the block from counting as JSON.
        QTest::newRow("JSON object")
                << u"SAY_START\n {\"a\": 1}\nSAY_END\nok"_s << u"ok"_s << QStringList{};
        QTest::newRow("JSON list")
                << u"SAY_START\n[1, 2]\nSAY_END\nok"_s << u"ok"_s << QStringList{};
        QTest::newRow("control character")
                << u"SAY_START\nzil\u0007\nSAY_END\nok"_s << u"ok"_s << QStringList{};
        // A tab does not count as a rejected control character.
        QTest::newRow("tab is fine")
                << u"SAY_START\nbir\tiki\nSAY_END"_s << u"bir\tiki"_s << QStringList{u"bir\tiki"_s};
        // 1000 code points is the largest block accepted; the next row, one longer, is rejected.
        QTest::newRow("1000 code points") << u"SAY_START\n"_s + longText(1000) + u"\nSAY_END"_s
                                          << longText(1000) << QStringList{longText(1000)};
        QTest::newRow("1001 code points")
                << u"SAY_START\n"_s + longText(1001) + u"\nSAY_END\nsonra"_s << u"sonra"_s
                << QStringList{};
        // The limit applies to the whole block, not to each line: two lines of 600 make 1200 and
        // reject it.
        QTest::newRow("long block over lines") << u"SAY_START\n"_s + longText(600) + u"\n"_s
                                                          + longText(600) + u"\nSAY_END\nsonra"_s
                                               << u"sonra"_s << QStringList{};
        // Limits count code points: an emoji is one, though it takes two UTF-16 units.
        QTest::newRow("emoji counts once")
                << u"SAY_START\n"_s + longText(999) + u"🙂\nSAY_END"_s
                << longText(999) + u"🙂"_s << QStringList{longText(999) + u"🙂"_s};
        // 1000 letters plus an emoji make 1001 code points, one over the limit, though the text is
        // 1002 UTF-16 units.
        QTest::newRow("1001 with an emoji")
                << u"SAY_START\n"_s + longText(1000) + u"🙂\nSAY_END"_s << QString()
                << QStringList{};
        // A block the answer never closed is shown, not spoken.
        QTest::newRow("block open at the end")
                << u"görünür\nSAY_START\nsöylenmez"_s << u"görünür\nsöylenmez"_s
                << QStringList{};
        // An unclosed block's lines are shown as written, leading spaces kept, but the trailing
        // line feed is dropped.
        QTest::newRow("block of two lines open at the end")
                << u"görünür\nSAY_START\nbir\n  iki\n"_s << u"görünür\nbir\n  iki"_s
                << QStringList{};
        // With no line feed after it, the end marker is recognised only when finish() runs.
        QTest::newRow("end marker without line feed")
                << u"SAY_START\nson cümle\nSAY_END"_s << u"son cümle"_s
                << QStringList{u"son cümle"_s};
        // A block of only white space yields neither a spoken segment nor a visible line.
        QTest::newRow("empty block") << u"SAY_START\n  \nSAY_END\nx"_s << u"x"_s << QStringList{};
    }

    // Each row is run three ways: the whole text as one piece, one UTF-16 unit per piece, and 20
    // random splits. Every way must give the same output.
    void cutsMarkedBlocksWhateverThePieces()
    {
        QFETCH(QString, text);
        QFETCH(QString, visible);
        QFETCH(QStringList, spoken);
        const SayStreamOutput expected{visible, spoken};

        const SayStreamOutput whole = run({text});
        // On failure, the message shows the actual visible text and spoken segments, joined with "
        // | ".
        QVERIFY2(whole == expected,
                 qPrintable(whole.visibleText + u" | "_s + whole.spoken.join(u" | "_s)));
        QStringList characters;
        for (const QChar ch : text)
            characters.append(QString(ch));
        QCOMPARE(run(characters), expected);
        // A new seed on each run tries different splits from run to run.
        QRandomGenerator random(QRandomGenerator::global()->generate());
        for (int i = 0; i < 20; ++i)
            QCOMPARE(run(randomPieces(text, random)), expected);
    }

    // Text is released as soon as it can no longer start a marker. Only a line whose trimmed
    // beginning so far is a prefix of a marker is held back.
    void holdsALineOnlyWhileItMayBeAMarker()
    {
        SayStreamParser parser;
        QCOMPARE(parser.add(u"Merhaba "_s).visibleText, u"Merhaba "_s);
        // "  SAY_" could still become a start marker, so it is withheld while "dünya\n" is
        // released.
        QCOMPARE(parser.add(u"dünya\n  SAY_"_s).visibleText, u"dünya\n"_s);
        QCOMPARE(parser.add(u"STA"_s).visibleText, QString());
        // With "RTX" the line reads "SAY_STARTX", which is not a marker, so the held line is
        // released whole, with its leading spaces.
        QCOMPARE(parser.add(u"RTX"_s).visibleText, u"  SAY_STARTX"_s);
        // Only the line feed ending the "SAY_STARTX" line comes out. The marker line vanishes, and
        // "Söyle" is held because an open block is not released before its end marker.
        QCOMPARE(parser.add(u"\nSAY_START\nSöyle"_s), (SayStreamOutput{u"\n"_s, {}}));
        // Closing the block releases its line with the line feed as visible text and the trimmed
        // line as a spoken segment.
        QCOMPARE(parser.add(u"\nSAY_END\n"_s), (SayStreamOutput{u"Söyle\n"_s, {u"Söyle"_s}}));
        QCOMPARE(parser.finish(), SayStreamOutput());
        // After finish() the parser is done: further input produces nothing, and a second finish()
        // produces nothing either.
        QCOMPARE(parser.add(u"sonra"_s), SayStreamOutput());
        QCOMPARE(parser.finish(), SayStreamOutput());
    }

    // Within one turn, a sentence that differs only in letter case or white space is not spoken
    // again. The other sentences in the same call still are.
    void sameSentenceSpokenOncePerTurn()
    {
        SpokenOutput spoken;
        QSignalSpy items(&spoken, &SpokenOutput::sayItem);
        // The thread must be marked local and the workspace enabled before anything is spoken.
        spoken.markLocalTurn(u"t1"_s);
        spoken.setSayEnabled(7, true);

        spoken.startTurn();
        spoken.speak(u"t1"_s, 7, {u"Siparişiniz hazır."_s});
        spoken.speak(u"t1"_s, 7, {u"  siparişiniz   hazır. "_s, u"Teşekkürler."_s});
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).at(0).toString(), u"Siparişiniz hazır."_s);
        QCOMPARE(items.at(1).at(0).toString(), u"Teşekkürler."_s);

        // startTurn clears the sentences already spoken, so the same sentence is emitted again.
        spoken.startTurn();
        spoken.speak(u"t1"_s, 7, {u"Siparişiniz hazır."_s});
        QCOMPARE(items.size(), 3);

        // A crash forgets this turn's sentences too.
        spoken.reset();
        spoken.speak(u"t1"_s, 7, {u"Siparişiniz hazır."_s});
        QCOMPARE(items.size(), 4);

        // After close nothing is emitted, even once a new turn starts.
        spoken.close();
        spoken.startTurn();
        spoken.speak(u"t1"_s, 7, {u"Kapandı."_s});
        QCOMPARE(items.size(), 4);
    }

    void speaksOnlyLocalTurnsOfWorkspacesThatAllowIt_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<std::optional<qint64>>("workspace");
        QTest::addColumn<bool>("spoken");
        QTest::newRow("local turn, enabled workspace") << true << std::optional<qint64>(7) << true;
        QTest::newRow("turn of a remote job elsewhere")
                << false << std::optional<qint64>(7) << false;
        QTest::newRow("workspace with speech off") << true << std::optional<qint64>(8) << false;
        // Workspace 9 gets no setSayEnabled call, and a missing workspace is treated the same way:
        // both stay silent.
        QTest::newRow("workspace without a policy") << true << std::optional<qint64>(9) << false;
        QTest::newRow("no workspace") << true << std::optional<qint64>() << false;
    }

    void speaksOnlyLocalTurnsOfWorkspacesThatAllowIt()
    {
        QFETCH(bool, local);
        QFETCH(std::optional<qint64>, workspace);
        QFETCH(bool, spoken);
        SpokenOutput output;
        QSignalSpy items(&output, &SpokenOutput::sayItem);
        output.setSayEnabled(7, true);
        output.setSayEnabled(8, false);
        if (local)
            output.markLocalTurn(u"t"_s);
        output.speak(u"t"_s, workspace, {u"Merhaba."_s});
        QCOMPARE(items.size(), spoken ? 1 : 0);
        // Once the thread is no longer marked local, later turns are silent even in an enabled
        // workspace, so the count stays the same.
        output.endLocalTurn(u"t"_s);
        output.startTurn();
        output.speak(u"t"_s, workspace, {u"Merhaba."_s});
        QCOMPARE(items.size(), spoken ? 1 : 0);
    }

    // SpokenOutput keeps one parser per thread and item, keyed as "thread:item". parserCount
    // counts those still live.
    void parsersLiveFromFirstPieceToItemEndOrFlush()
    {
        SpokenOutput output;
        QCOMPARE(SpokenOutput::parserKey(u"t1"_s, u"i1"_s), u"t1:i1"_s);
        // The text before the open block passes through, and the block itself is held, as with a
        // bare parser.
        QCOMPARE(output.add(u"t1"_s, u"i1"_s, u"bir\nSAY_START\nSöz"_s).visibleText, u"bir\n"_s);
        output.add(u"t1"_s, u"i2"_s, u"iki"_s);
        // The id "t10" begins with "t1", yet flushing "t1" must leave this parser alone.
        output.add(u"t10"_s, u"i3"_s, u"başka"_s);
        output.add(u"t1"_s, u"i0"_s, u"üç\nSAY_START\nSöz2\nSAY_END"_s);
        QCOMPARE(output.parserCount(), 4);

        // The item's own parser ends it; the full text is not read again.
        QCOMPARE(output.finishItem(u"t1"_s, u"i2"_s, u"tamamı farklı"_s), SayStreamOutput{});
        // Without a parser, the whole text is parsed.
        QCOMPARE(output.finishItem(u"t1"_s, u"i9"_s, u"x\nSAY_START\nY\nSAY_END"_s),
                 (SayStreamOutput{u"x\nY"_s, {u"Y"_s}}));

        // Flushing a thread finishes its parsers in the order the items began; "t10" is another thread.
        const auto flushed = output.flush(u"t1"_s);
        // i2 was finished above and i9 kept no parser, so only i1 and i0 remain for this thread.
        // i1's unclosed block is shown but not spoken. i0's end marker, which had no line feed, is
        // recognised now and spoken.
        QCOMPARE(flushed.size(), 2);
        QCOMPARE(flushed.at(0).first, u"i1"_s);
        QCOMPARE(flushed.at(0).second, (SayStreamOutput{u"Söz"_s, {}}));
        QCOMPARE(flushed.at(1).first, u"i0"_s);
        QCOMPARE(flushed.at(1).second, (SayStreamOutput{u"Söz2"_s, {u"Söz2"_s}}));
        // Only the parser of thread "t10" is left.
        QCOMPARE(output.parserCount(), 1);

        // The static form strips the markers from a full text and keeps the lines of a block that
        // was never closed.
        QCOMPARE(SpokenOutput::visibleText(u"a\nSAY_START\nb\nSAY_END\nc\nSAY_START\nd"_s),
                 u"a\nb\nc\nd"_s);
    }
};

ORVANE_TEST_MAIN(TestSayStreamParser)
#include "tst_saystreamparser.moc"
