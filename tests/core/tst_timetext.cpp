/*
 * Tests the time-text helpers. isoUtc writes a microsecond time point as a UTC ISO-8601 string
 * with three fraction digits when there is no sub-millisecond part and six otherwise. nowIsoUtc's
 * output parses back through parseIsoDateTime to roughly the current time.
 */
#include <core/timetext.h>

#include <testsupport.h>

using namespace orvane;
using namespace std::chrono;

class TestTimeText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fractionHasThreeOrSixDigits_data();
    void fractionHasThreeOrSixDigits();
    void nowReadsBack();
};

void TestTimeText::fractionHasThreeOrSixDigits_data()
{
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<QString>("text");
    const qint64 base = 1797403774LL * 1'000'000; // 2026-12-16T06:49:34Z
    QTest::newRow("whole second") << base << QStringLiteral("2026-12-16T06:49:34.000Z");
    // 120'000 µs is a whole 120 ms, so only three digits appear: ".120".
    QTest::newRow("milliseconds") << base + 120'000 << QStringLiteral("2026-12-16T06:49:34.120Z");
    // Four extra microseconds force all six digits: ".120004".
    QTest::newRow("microseconds") << base + 120'004 << QStringLiteral("2026-12-16T06:49:34.120004Z");
    // One microsecond before the epoch falls in the previous second, giving fraction .999999
    // rather than a negative one.
    QTest::newRow("before the epoch") << qint64(-1) << QStringLiteral("1969-12-31T23:59:59.999999Z");
}

void TestTimeText::fractionHasThreeOrSixDigits()
{
    QFETCH(qint64, micros);
    QFETCH(QString, text);
    QCOMPARE(isoUtc(system_clock::time_point(microseconds(micros))), text);
}

void TestTimeText::nowReadsBack()
{
    const QString now = nowIsoUtc();
    QVERIFY(now.endsWith(QLatin1Char('Z')));
    const auto parsed = parseIsoDateTime(now);
    QVERIFY(parsed.has_value());
    // The parsed time must be within one minute of the system clock.
    QVERIFY(qAbs(parsed->toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()) < 60'000);
    // Text that is not a date yields an empty optional.
    QVERIFY(!parseIsoDateTime(QStringLiteral("yarın")).has_value());
}

ORVANE_TEST_MAIN(TestTimeText)
#include "tst_timetext.moc"
