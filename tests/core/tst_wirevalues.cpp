/*
 * Tests two wire-value helpers. parseDecimalInteger accepts only ASCII decimal digits with at most
 * one leading sign and returns the exact qint64 across its whole range. It yields an empty
 * optional for overflow, whitespace, fractions, exponents, hex and non-ASCII digits.
 * idempotencyKey builds keys of the form prefix, number and lowercase hex, and none of 100
 * successive keys repeats.
 */
#include <core/wirevalues.h>

#include <testsupport.h>

#include <QRegularExpression>
#include <QSet>

#include <limits>
#include <optional>

using namespace orvane;
using namespace Qt::StringLiterals;

class TestWireValues : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decimalIntegerIsExact_data();
    void decimalIntegerIsExact();
    void idempotencyKeysHaveTheirShapeAndNeverRepeat();
};

void TestWireValues::decimalIntegerIsExact_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<qint64>>("expected");
    const auto none = std::optional<qint64>();
    QTest::newRow("digits") << u"42"_s << std::optional<qint64>(42);
    QTest::newRow("leading zeros") << u"007"_s << std::optional<qint64>(7);
    QTest::newRow("plus") << u"+5"_s << std::optional<qint64>(5);
    QTest::newRow("minus") << u"-5"_s << std::optional<qint64>(-5);
    // 9223372036854775807 is 2^63 − 1, the largest qint64.
    QTest::newRow("largest") << u"9223372036854775807"_s
                             << std::optional<qint64>(std::numeric_limits<qint64>::max());
    // The smallest value's magnitude is one more than the largest's, so it has no positive
    // counterpart.
    QTest::newRow("smallest") << u"-9223372036854775808"_s
                              << std::optional<qint64>(std::numeric_limits<qint64>::min());
    QTest::newRow("one past largest") << u"9223372036854775808"_s << none;
    QTest::newRow("one past smallest") << u"-9223372036854775809"_s << none;
    // Thirty digits, far beyond the nineteen of any qint64.
    QTest::newRow("far too long") << u"123456789012345678901234567890"_s << none;
    // A null QString, not just an empty one.
    QTest::newRow("empty") << QString() << none;
    QTest::newRow("sign only") << u"-"_s << none;
    QTest::newRow("two signs") << u"--1"_s << none;
    QTest::newRow("leading space") << u" 1"_s << none;
    QTest::newRow("trailing space") << u"1 "_s << none;
    QTest::newRow("fraction") << u"1.0"_s << none;
    QTest::newRow("exponent") << u"1e3"_s << none;
    QTest::newRow("hex") << u"0x10"_s << none;
    // These are Unicode decimal digits but not ASCII ones, so they are refused.
    QTest::newRow("arabic-indic digits") << u"\u0661\u0662"_s << none;
    QTest::newRow("fullwidth digits") << u"\uFF11"_s << none;
}

void TestWireValues::decimalIntegerIsExact()
{
    QFETCH(QString, text);
    QFETCH(std::optional<qint64>, expected);
    QCOMPARE(parseDecimalInteger(text), expected);
}

void TestWireValues::idempotencyKeysHaveTheirShapeAndNeverRepeat()
{
    // With no length given, the key ends in 24 hex characters after "mirror-run-42-".
    const QRegularExpression shape24(u"^mirror-run-42-[0-9a-f]{24}$"_s);
    // A negative number keeps its minus sign after the separator, giving the double dash in "--7".
    const QRegularExpression shape32(u"^conversation-create--7-[0-9a-f]{32}$"_s);
    QSet<QString> seen;
    for (int i = 0; i < 100; ++i) {
        const QString key = idempotencyKey(u"mirror-run"_s, 42);
        QVERIFY2(shape24.match(key).hasMatch(), qPrintable(key));
        seen.insert(key);
    }
    // A set of 100 means all 100 keys were distinct.
    QCOMPARE(seen.size(), 100);
    // The third argument sets the hex part's length, here 32.
    const QString key = idempotencyKey(u"conversation-create"_s, -7, 32);
    QVERIFY2(shape32.match(key).hasMatch(), qPrintable(key));
}

ORVANE_TEST_MAIN(TestWireValues)
#include "tst_wirevalues.moc"
