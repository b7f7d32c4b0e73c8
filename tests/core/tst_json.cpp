/*
 * Tests the JSON helpers. json::formatReal writes number text, and json::parseExact reads text
 * into a tree that keeps integers and reals apart. json::canonical and canonicalSha256 write that
 * tree, or Qt's JSON values, with sorted keys, while json::compact keeps member order.
 * OrderedObject is covered, as are the lenient json::parse and parseObject, which return empty on
 * bad input. Most rows parse and then write, so reader and writer are checked together against
 * exact expected bytes. Malformed text and values JSON cannot hold surface as FormatError.
 */
#include <core/failure.h>
#include <core/json.h>

#include <testsupport.h>

#include <QCborArray>
#include <QCborMap>

#include <limits>

using namespace orvane;

class TestJson : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void realsUseShortestFormWithFractionOrExponent_data();
    void realsUseShortestFormWithFractionOrExponent();
    void canonicalTextOfExactParse_data();
    void canonicalTextOfExactParse();
    void canonicalHashMatchesIndependentComputation();
    void canonicalOfQtJsonMatchesTheTreeWriter_data();
    void canonicalOfQtJsonMatchesTheTreeWriter();
    void canonicalRejectsValuesJsonCannotHold();
    void exactParseRejectsMalformedText_data();
    void exactParseRejectsMalformedText();
    void orderedObjectKeepsMemberOrder();
    void exactCompactKeepsOrderAndNumberForms();
    void parseAcceptsScalarsAndRejectsGarbage();
};

// The 1e20 and 1e21 rows mark where large values switch from plain digits to exponent form; the
// 1e-6 and 1e-7 rows mark the same switch for small values.
void TestJson::realsUseShortestFormWithFractionOrExponent_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");
    // Expected texts are ECMAScript's Number::toString, with ".0" where that prints an integer.
    QTest::newRow("one") << 1.0 << QByteArray("1.0");
    QTest::newRow("half") << 0.5 << QByteArray("0.5");
    QTest::newRow("1e21") << 1e21 << QByteArray("1e+21");
    QTest::newRow("1e20") << 1e20 << QByteArray("100000000000000000000.0");
    QTest::newRow("near 1e20") << 123456789012345680000.0 << QByteArray("123456789012345680000.0");
    QTest::newRow("1e-7") << 1e-7 << QByteArray("1e-7");
    QTest::newRow("1.5e-7") << 1.5e-7 << QByteArray("1.5e-7");
    QTest::newRow("1e-6") << 0.000001 << QByteArray("0.000001");
    // 0.1 + 0.2 is not exactly 0.3 as a double, so the shortest text that reads back to the same
    // value needs 17 significant digits.
    QTest::newRow("0.1+0.2") << (0.1 + 0.2) << QByteArray("0.30000000000000004");
    QTest::newRow("denormal") << 5e-324 << QByteArray("5e-324");
    QTest::newRow("max") << std::numeric_limits<double>::max() << QByteArray("1.7976931348623157e+308");
    QTest::newRow("negative") << -2.5e-10 << QByteArray("-2.5e-10");
    // Integral values, negative or zero, still get ".0", so the text reads back as a real and not
    // as an integer (see the parse rows below).
    QTest::newRow("negative integral") << -42.0 << QByteArray("-42.0");
    QTest::newRow("zero") << 0.0 << QByteArray("0.0");
    QTest::newRow("fraction") << 123.456 << QByteArray("123.456");
}

void TestJson::realsUseShortestFormWithFractionOrExponent()
{
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    QCOMPARE(json::formatReal(value), text);
}

void TestJson::canonicalTextOfExactParse_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("canonical");
    QTest::newRow("keys sorted at every level")
            << QByteArray(R"({"b":{"y":1,"x":2},"a":[{"d":1,"c":2}]})")
            << QByteArray(R"({"a":[{"c":2,"d":1}],"b":{"x":2,"y":1}})");
    // UTF-16 order puts a surrogate pair (U+1F600) before U+FB01; code point order would not.
    QTest::newRow("utf16 code unit order")
            << QByteArray("{\"\xEF\xAC\x81\":2,\"\xF0\x9F\x98\x80\":1}")
            << QByteArray("{\"\xF0\x9F\x98\x80\":1,\"\xEF\xAC\x81\":2}");
    // 2.50 loses its trailing zero and 1E2 becomes 100.0 through the real form, while the bare 1
    // stays an integer because it was written without a fraction or an exponent.
    QTest::newRow("real written as real stays real") << QByteArray(R"([1.0, 1, 2.50, 1E2])")
                                                    << QByteArray("[1.0,1,2.5,100.0]");
    QTest::newRow("underflowing real reads as zero") << QByteArray("[1e-400]") << QByteArray("[0.0]");
    // 9007199254740993 is 2^53 + 1, which no double can hold, and the second value is the signed
    // 64-bit minimum; both come back exact because integers are kept as integers.
    QTest::newRow("big integers exact") << QByteArray("[9007199254740993,-9223372036854775808]")
                                        << QByteArray("[9007199254740993,-9223372036854775808]");
    // The value is past the signed 64-bit maximum, so it is read as a double, which rounds it, and
    // it is then written in the real form.
    QTest::newRow("integer beyond 64 bits becomes real") << QByteArray("[12345678901234567890]")
                                                        << QByteArray("[12345678901234567000.0]");
    QTest::newRow("escapes only quote, backslash and controls")
            << QByteArray(R"(["a\/b", "\"\\", "\u0001\b\f\n\r\t", "\u00e7\u011f"])")
            << QByteArray("[\"a/b\",\"\\\"\\\\\",\"\\u0001\\b\\f\\n\\r\\t\",\"\xC3\xA7\xC4\x9F\"]");
    QTest::newRow("literals and whitespace") << QByteArray(" { \"t\" : true , \"f\":false,\"n\":null } ")
                                             << QByteArray(R"({"f":false,"n":null,"t":true})");
    // A repeated key is not an error: the later member replaces the earlier one.
    QTest::newRow("repeated member keeps the last value") << QByteArray(R"({"a":1,"a":2})")
                                                          << QByteArray(R"({"a":2})");
    // A lone half of a surrogate pair has no UTF-8 form: it reads as U+FFFD, and keys sort by
    // what is written (found by fuzzing: sorting by the lone half made the text unstable).
    QTest::newRow("lone surrogates read as U+FFFD")
            << QByteArray(R"({"\ud800x":1,"\ud83d\ude00":2,"y\udc00":3,"z":"\ud83d"})")
            << QByteArray("{\"y\xEF\xBF\xBD\":3,\"z\":\"\xEF\xBF\xBD\",\"\xF0\x9F\x98\x80\":2,"
                          "\"\xEF\xBF\xBDx\":1}");
}

void TestJson::canonicalTextOfExactParse()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, canonical);
    QCOMPARE(json::canonical(json::parseExact(input)), canonical);
}

void TestJson::canonicalHashMatchesIndependentComputation()
{
    // The digest was computed with Python's json and hashlib from the same value.
    const QByteArray text = "{\"\xEF\xAC\x81\":2,\"b\":[1,2.5,{\"z\":null,\"a\":true}],"
                            "\"a\":\"x\xC3\xA7\\n\\\"/\",\"\xF0\x9F\x98\x80\":1}";
    // Because the digest is fixed, this row pins the whole canonical writer. Any change in key
    // order, number text or escaping would change it.
    QCOMPARE(json::canonicalSha256(json::parseExact(text)),
             QStringLiteral("a1c1bdc2f1ca8c800ad1777a97e973a20e9f7e70296e4345988bf7281669f4e1"));
    // Member order does not change the hash; a value does.
    const QByteArray reordered = "{\"a\":\"x\xC3\xA7\\n\\\"/\",\"\xF0\x9F\x98\x80\":1,"
                                 "\"b\":[1,2.5,{\"a\":true,\"z\":null}],\"\xEF\xAC\x81\":2}";
    QCOMPARE(json::canonicalSha256(json::parseExact(reordered)),
             json::canonicalSha256(json::parseExact(text)));
    const QByteArray one = "{\"a\":1}";
    const QByteArray two = "{\"a\":2}";
    QVERIFY(json::canonicalSha256(json::parseExact(one)) != json::canonicalSha256(json::parseExact(two)));
}

void TestJson::canonicalOfQtJsonMatchesTheTreeWriter_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QByteArray>("canonical");
    // The non-ASCII key sorts after "z" because its code unit is larger, and "A" sorts first. The
    // tab in "x\ty" gets the short escape.
    QJsonObject nested{{QStringLiteral("z"), 1}, {QStringLiteral("\u00e7"), 2}, {QStringLiteral("A"), QJsonArray{1.5, QJsonValue(), false}}};
    QTest::newRow("object with non-ascii keys")
            << QJsonValue(QJsonObject{{QStringLiteral("b"), nested}, {QStringLiteral("a"), QStringLiteral("x\ty")}})
            << QByteArray("{\"a\":\"x\\ty\",\"b\":{\"A\":[1.5,null,false],\"z\":1,\"\xC3\xA7\":2}}");
    // Qt treats whole doubles as integers, so 1.0 and -0.0 come out as 1 and 0. 1e20 is beyond the
    // 64-bit integer range, so it keeps the real form, and the 64-bit literal stays exact.
    QTest::newRow("whole doubles are integers in Qt's model") << QJsonValue(QJsonArray{1.0, 9007199254740993LL, 1e20, -0.0})
                                                              << QByteArray("[1,9007199254740993,100000000000000000000.0,0]");
    // The valid pair becomes one four-byte UTF-8 sequence, the lone low surrogate becomes U+FFFD,
    // and '/' is not escaped.
    QTest::newRow("surrogate pair and lone surrogate")
            << QJsonValue(QString(QChar(0xD83D)) + QChar(0xDE00) + QChar(0xDC00) + QLatin1Char('/'))
            << QByteArray("\"\xF0\x9F\x98\x80\xEF\xBF\xBD/\"");
    // U+001F and backspace are inside the control range and are escaped. U+007F is above that
    // range and is written raw.
    QTest::newRow("control characters") << QJsonValue(QString(QChar(0x1f)) + QChar(0x7f) + QChar(0x08))
                                        << QByteArray("\"\\u001f\x7f\\b\"");
}

void TestJson::canonicalOfQtJsonMatchesTheTreeWriter()
{
    QFETCH(QJsonValue, value);
    QFETCH(QByteArray, canonical);
    QCOMPARE(json::canonical(value), canonical);
    // The direct writer for Qt's JSON types and the one for exact trees agree.
    QCOMPARE(json::canonical(QCborValue::fromJsonValue(value)), canonical);
}

// Each value is valid CBOR but has no JSON form. NaN and infinity have no number text, byte
// strings have no JSON type, and a map with an integer key cannot become an object.
void TestJson::canonicalRejectsValuesJsonCannotHold()
{
    QVERIFY_THROWS_EXCEPTION(FormatError, json::canonical(QCborValue(std::numeric_limits<double>::quiet_NaN())));
    QVERIFY_THROWS_EXCEPTION(FormatError, json::canonical(QCborValue(std::numeric_limits<double>::infinity())));
    QVERIFY_THROWS_EXCEPTION(FormatError, json::canonical(QCborValue(QByteArray("bytes"))));
    QCborMap map;
    map.insert(1, 2);
    QVERIFY_THROWS_EXCEPTION(FormatError, json::canonical(QCborValue(map)));
}

void TestJson::exactParseRejectsMalformedText_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("trailing text") << QByteArray("{} x");
    QTest::newRow("trailing comma") << QByteArray("[1,]");
    QTest::newRow("single quotes") << QByteArray("['a']");
    QTest::newRow("raw control character") << QByteArray("[\"a\nb\"]");
    QTest::newRow("bad escape") << QByteArray(R"(["\x"])");
    QTest::newRow("short unicode escape") << QByteArray(R"(["\u12"])");
    QTest::newRow("malformed utf-8") << QByteArray("[\"\xC3\x28\"]");
    QTest::newRow("leading zero") << QByteArray("[01]");
    QTest::newRow("bare fraction") << QByteArray("[1.]");
    QTest::newRow("nan") << QByteArray("[NaN]");
    // 1e400 overflows a double and is rejected, unlike 1e-400, which the canonical rows show
    // reading as zero.
    QTest::newRow("overflowing real") << QByteArray("[1e400]");
    QTest::newRow("unterminated") << QByteArray(R"({"a":)");
    // 1000 nested arrays are refused. This row shows only that this depth is too deep, not where
    // the limit lies.
    QTest::newRow("too deep") << QByteArray(1000, '[') + QByteArray(1000, ']');
}

void TestJson::exactParseRejectsMalformedText()
{
    QFETCH(QByteArray, input);
    QVERIFY_THROWS_EXCEPTION(FormatError, json::parseExact(input));
}

void TestJson::orderedObjectKeepsMemberOrder()
{
    // OrderedObject writes id, method and params in the order given, while the QJsonObject inside
    // comes out with sorted keys.
    const QByteArray line = json::OrderedObject{{QLatin1StringView("id"), 7},
                                                {QLatin1StringView("method"), QStringLiteral("turn/start")},
                                                {QLatin1StringView("params"), QJsonObject{{QStringLiteral("b"), 1}, {QStringLiteral("a"), 2}}}}
                                    .toCompact();
    const QByteArray expected = R"({"id":7,"method":"turn/start","params":{"a":2,"b":1}})";
    QCOMPARE(line, expected);
    QCOMPARE(json::OrderedObject().toCompact(), QByteArray("{}"));
}

void TestJson::exactCompactKeepsOrderAndNumberForms()
{
    // What the exact reader read is written back as it came: members in their order, reals as
    // reals, integers as integers; only the spacing goes.
    const QByteArray input
            = R"({ "z": 3.0, "a": [1e16, -0.0, 3, 0.5], "m": {"y": null, "x": "ş\n"} })";
    const QByteArray expected
            = R"({"z":3.0,"a":[10000000000000000.0,-0.0,3,0.5],"m":{"y":null,"x":"ş\n"}})";
    // Unlike the canonical writer for Qt values, compact output keeps 3.0 and -0.0 as reals. 1e16
    // is spelled out in full because it is below the 1e21 switch to exponent form.
    QCOMPARE(json::compact(json::parseExact(input)), expected);
    // Feeding the output back in yields the same bytes, so the compact text of an exact parse is a
    // fixed point.
    QCOMPARE(json::compact(json::parseExact(expected)), expected);
    QVERIFY_THROWS_EXCEPTION(FormatError,
                             json::compact(QCborValue(std::numeric_limits<double>::infinity())));
}

void TestJson::parseAcceptsScalarsAndRejectsGarbage()
{
    QCOMPARE(json::parse("\"x\"")->toString(), QStringLiteral("x"));
    QCOMPARE(json::parse("42")->toInteger(), 42);
    // Valid text followed by garbage is rejected as a whole; the leading value is not returned.
    QVERIFY(!json::parse("1],[2"));
    QVERIFY(!json::parse("nope"));
    // parseObject returns empty for valid JSON that is not an object.
    QVERIFY(!json::parseObject("[1]"));
    const QByteArray object = R"({"a":1})";
    QCOMPARE(json::parseObject(object)->value(QStringLiteral("a")).toInt(), 1);
    const QByteArray quoted = R"("a\"b")";
    QCOMPARE(json::compact(QJsonValue(QStringLiteral("a\"b"))), quoted);
}

ORVANE_TEST_MAIN(TestJson)
#include "tst_json.moc"
