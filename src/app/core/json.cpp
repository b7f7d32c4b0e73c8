/*
 * Reads and writes JSON in two families: Qt's QJsonValue types through QJsonDocument, and
 * QCborValue trees from the strict ExactParser, which keeps the integer-or-real form of numbers
 * and the member order of objects. writeExact writes CBOR trees either in order or sorted, and
 * writeCanonical writes Qt values sorted. Both writers append to one QByteArray and share
 * appendEscaped for strings and formatReal for reals, so strings and reals come out the same from
 * either one. Readers and writers cap nesting depth and throw FormatError rather than recurse
 * without bound. OrderedObject builds object text member by member in the order given.
 */
#include "json.h"

#include "failure.h"

#include <QCborArray>
#include <QCborMap>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace orvane::json {
namespace {

// Writes a JSON string straight from UTF-16 into the output: records carry thousands of strings,
// and a temporary UTF-8 copy of each one dominated the cost of canonical text.
void appendEscaped(QByteArray &out, QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    const qsizetype start = out.size();
    out.resize(start + text.size() * 6 + 2); // worst case: every unit written as \u00XX
    char *p = out.data() + start;
    *p++ = '"';
    const char16_t *u = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = u[i];
        if (c < 0x80) {
            switch (c) {
            case u'"':
                *p++ = '\\';
                *p++ = '"';
                break;
            case u'\\':
                *p++ = '\\';
                *p++ = '\\';
                break;
            case u'\b':
                *p++ = '\\';
                *p++ = 'b';
                break;
            case u'\t':
                *p++ = '\\';
                *p++ = 't';
                break;
            case u'\n':
                *p++ = '\\';
                *p++ = 'n';
                break;
            case u'\f':
                *p++ = '\\';
                *p++ = 'f';
                break;
            case u'\r':
                *p++ = '\\';
                *p++ = 'r';
                break;
            default:
                if (c < 0x20) {
                    *p++ = '\\';
                    *p++ = 'u';
                    *p++ = '0';
                    *p++ = '0';
                    *p++ = hex[c >> 4];
                    *p++ = hex[c & 0xf];
                } else {
                    *p++ = char(c);
                }
            }
        } else if (c < 0x800) {
            *p++ = char(0xc0 | (c >> 6));
            *p++ = char(0x80 | (c & 0x3f));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
            // The pair is one code point, written as four bytes, and ++i consumes the low half.
            // For example, U+1F600 becomes F0 9F 98 80.
            const char32_t cp = QChar::surrogateToUcs4(c, u[++i]);
            *p++ = char(0xf0 | (cp >> 18));
            *p++ = char(0x80 | ((cp >> 12) & 0x3f));
            *p++ = char(0x80 | ((cp >> 6) & 0x3f));
            *p++ = char(0x80 | (cp & 0x3f));
        } else if (QChar::isSurrogate(c)) {
            // A lone surrogate has no UTF-8 form; it becomes U+FFFD as in QString::toUtf8.
            *p++ = char(0xef);
            *p++ = char(0xbf);
            *p++ = char(0xbd);
        } else {
            *p++ = char(0xe0 | (c >> 12));
            *p++ = char(0x80 | ((c >> 6) & 0x3f));
            *p++ = char(0x80 | (c & 0x3f));
        }
    }
    *p++ = '"';
    // Drops the unused tail of the worst-case reservation.
    out.truncate(p - out.constData());
}

void appendInteger(QByteArray &out, qint64 value)
{
    out.append(QByteArray::number(value));
}

// Writes a value of the exact reader; `sorted` orders object members canonically, otherwise
// they keep their order.
void writeExact(QByteArray &out, const QCborValue &value, int depth, bool sorted)
{
    // Depth counts from 0 at the top value. Trees from parseExact stop at 512, but trees built
    // elsewhere may go deeper.
    if (depth > 1000)
        throw FormatError(QStringLiteral("JSON nesting is too deep"));
    switch (value.type()) {
    case QCborValue::Integer:
        appendInteger(out, value.toInteger());
        return;
    // Every double goes through formatReal, so a value read as "1.0" is written back as 1.0, not
    // 1.
    case QCborValue::Double:
        out.append(formatReal(value.toDouble()));
        return;
    case QCborValue::String:
        appendEscaped(out, value.toString());
        return;
    case QCborValue::True:
        out.append("true");
        return;
    case QCborValue::False:
        out.append("false");
        return;
    case QCborValue::Null:
        out.append("null");
        return;
    case QCborValue::Array: {
        out.append('[');
        bool first = true;
        for (const QCborValue &element : value.toArray()) {
            if (!first)
                out.append(',');
            first = false;
            writeExact(out, element, depth + 1, sorted);
        }
        out.append(']');
        return;
    }
    case QCborValue::Map: {
        const QCborMap map = value.toMap();
        // The members are copied out so they can be sorted without touching the map. CBOR allows
        // non-string keys, and JSON cannot hold them.
        std::vector<std::pair<QString, QCborValue>> members;
        members.reserve(map.size());
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (!it.key().isString())
                throw FormatError(QStringLiteral("JSON object keys must be strings"));
            members.emplace_back(it.key().toString(), it.value());
        }
        // QString's ordering compares UTF-16 code units.
        if (sorted) {
            // stable_sort leaves keys that compare equal in their map order.
            std::stable_sort(members.begin(), members.end(), [](const auto &a, const auto &b) {
                return a.first < b.first;
            });
        }
        out.append('{');
        bool first = true;
        for (const auto &[key, member] : members) {
            if (!first)
                out.append(',');
            first = false;
            appendEscaped(out, key);
            out.append(':');
            writeExact(out, member, depth + 1, sorted);
        }
        out.append('}');
        return;
    }
    // Byte arrays, tags, undefined and the other CBOR simple types land here.
    default:
        throw FormatError(QStringLiteral("value cannot be written as JSON"));
    }
}

void writeCanonical(QByteArray &out, const QJsonValue &value, int depth);

void writeCanonicalObject(QByteArray &out, const QJsonObject &object, int depth)
{
    // QJsonObject keeps its keys in UTF-16 code unit order already, which is the canonical order;
    // the check below only guards that assumption.
    out.append('{');
    QString previous;
    bool first = true;
    bool ordered = true;
    // mark is the position just after '{', so a walk that finds keys out of order can be thrown
    // away.
    const qsizetype mark = out.size();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        if (!first) {
            // Keys must strictly increase. An equal or smaller key ends the fast path.
            if (!(previous < key)) {
                ordered = false;
                break;
            }
            out.append(',');
        }
        first = false;
        appendEscaped(out, key);
        out.append(':');
        writeCanonical(out, it.value(), depth + 1);
        previous = key;
    }
    if (!ordered) {
        // Fallback: discard the members written so far, sort the keys explicitly and write each
        // value looked up by its key.
        out.truncate(mark);
        QStringList keys = object.keys();
        std::sort(keys.begin(), keys.end());
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (i)
                out.append(',');
            appendEscaped(out, keys.at(i));
            out.append(':');
            writeCanonical(out, object.value(keys.at(i)), depth + 1);
        }
    }
    out.append('}');
}

void writeCanonical(QByteArray &out, const QJsonValue &value, int depth)
{
    if (depth > 1000)
        throw FormatError(QStringLiteral("JSON nesting is too deep"));
    switch (value.type()) {
    case QJsonValue::Null:
        out.append("null");
        return;
    case QJsonValue::Bool:
        out.append(value.toBool() ? "true" : "false");
        return;
    case QJsonValue::Double: {
        // Qt keeps whole numbers that fit 64 bits as integers; everything else is a real.
        constexpr qint64 kSentinel = std::numeric_limits<qint64>::min();
        // toInteger returns the sentinel for a double that is not whole or does not fit qint64.
        // The second test keeps a value that really equals the minimum. So 3.0 here is written as
        // "3" (unlike the CBOR path), and 0.5 is written by formatReal as "0.5".
        const qint64 integer = value.toInteger(kSentinel);
        if (integer != kSentinel || value.toDouble() == double(kSentinel))
            appendInteger(out, integer);
        else
            out.append(formatReal(value.toDouble()));
        return;
    }
    case QJsonValue::String:
        appendEscaped(out, value.toString());
        return;
    case QJsonValue::Array: {
        out.append('[');
        bool first = true;
        for (const QJsonValue &element : value.toArray()) {
            if (!first)
                out.append(',');
            first = false;
            writeCanonical(out, element, depth + 1);
        }
        out.append(']');
        return;
    }
    case QJsonValue::Object:
        writeCanonicalObject(out, value.toObject(), depth);
        return;
    // Undefined leaves the switch and reaches the throw below.
    case QJsonValue::Undefined:
        break;
    }
    throw FormatError(QStringLiteral("value cannot be written as JSON"));
}

// Strict recursive-descent reader used by parseExact.
class ExactParser
{
public:
    // The parser holds raw pointers into the caller's text, which must outlive it; it lives only
    // inside parseExact.
    explicit ExactParser(QByteArrayView text)
        : m_p(text.data())
        , m_end(text.data() + text.size())
    {}

    // Exactly one value, with optional whitespace around it. Empty input fails with "unexpected
    // end", and a second value fails as trailing text.
    QCborValue document()
    {
        skipSpace();
        QCborValue value = parseValue(0);
        skipSpace();
        if (m_p != m_end)
            fail("unexpected text after the value");
        return value;
    }

private:
    [[noreturn]] void fail(const char *what)
    {
        throw FormatError(QStringLiteral("invalid JSON: ") + QString::fromLatin1(what));
    }

    void skipSpace()
    {
        // Only the four whitespace bytes RFC 8259 allows are skipped.
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    bool consume(const char *literal)
    {
        const size_t n = std::strlen(literal);
        // The literal matches only when enough bytes remain. Text such as "truex" passes here, and
        // the caller then fails on the 'x'.
        if (static_cast<size_t>(m_end - m_p) >= n && std::memcmp(m_p, literal, n) == 0) {
            m_p += n;
            return true;
        }
        return false;
    }

    QCborValue parseValue(int depth)
    {
        // This limit is below the writers' 1000, so any tree read here can be written back.
        if (depth > 512)
            fail("nesting is too deep");
        if (m_p == m_end)
            fail("unexpected end");
        switch (*m_p) {
        case '{':
            return parseObject(depth);
        case '[':
            return parseArray(depth);
        case '"':
            return QCborValue(parseString());
        case 't':
            if (consume("true"))
                return QCborValue(true);
            break;
        case 'f':
            if (consume("false"))
                return QCborValue(false);
            break;
        case 'n':
            if (consume("null"))
                return QCborValue(nullptr);
            break;
        default:
            if (*m_p == '-' || (*m_p >= '0' && *m_p <= '9'))
                return parseNumber();
        }
        // Reached when 't', 'f' or 'n' does not start its literal, and for any other byte.
        fail("unexpected character");
    }

    QCborValue parseObject(int depth)
    {
        ++m_p;
        QCborMap map;
        skipSpace();
        // An empty object is accepted only right after '{'. After a ',', a '}' fails as a missing
        // member name, so trailing commas are refused.
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            return map;
        }
        for (;;) {
            skipSpace();
            if (m_p == m_end || *m_p != '"')
                fail("expected a member name");
            const QString key = parseString();
            skipSpace();
            if (m_p == m_end || *m_p != ':')
                fail("expected ':'");
            ++m_p;
            skipSpace();
            map.insert(key, parseValue(depth + 1)); // a repeated name keeps the last value
            skipSpace();
            if (m_p == m_end)
                fail("unexpected end in object");
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p == '}') {
                ++m_p;
                return map;
            }
            fail("expected ',' or '}'");
        }
    }

    QCborValue parseArray(int depth)
    {
        ++m_p;
        QCborArray array;
        skipSpace();
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
            return array;
        }
        for (;;) {
            skipSpace();
            // After a ',', a ']' reaches parseValue and fails, so trailing commas are refused here
            // too.
            array.append(parseValue(depth + 1));
            skipSpace();
            if (m_p == m_end)
                fail("unexpected end in array");
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p == ']') {
                ++m_p;
                return array;
            }
            fail("expected ',' or ']'");
        }
    }

    // Reads exactly four hex digits of either case, most significant first; e.g. "00E9" gives
    // 0xE9.
    unsigned hex4()
    {
        if (m_end - m_p < 4)
            fail("short unicode escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_p++;
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= unsigned(c - 'A' + 10);
            else
                fail("bad unicode escape");
        }
        return v;
    }

    // A \u escape may name half of a surrogate pair; a half without its other half has no UTF-8
    // form and becomes U+FFFD, as it would on the way to any UTF-8 text. Replacing it here, not
    // when writing, keeps the canonical order of keys the order of what is written.
    static void replaceLoneSurrogates(QString &text)
    {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ++i;
            else if (c.isSurrogate())
                text[i] = QChar::ReplacementCharacter;
        }
    }

    // Unescaped bytes are collected in runs and decoded as UTF-8 in one step when an escape or the
    // closing quote ends the run. Each escape adds a single UTF-16 unit.
    QString parseString()
    {
        ++m_p; // opening quote
        QString out;
        bool surrogateEscape = false;
        const char *runStart = m_p;
        auto flushRun = [&](const char *runEnd) {
            // A run ends only at '\\' or '"', and those ASCII bytes never occur inside a valid
            // multi-byte UTF-8 sequence, so each run decodes on its own.
            if (runEnd > runStart) {
                // Malformed UTF-8 is an error, not a replacement character.
                QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
                const QString decoded = decoder(QByteArrayView(runStart, runEnd - runStart));
                if (decoder.hasError())
                    fail("malformed UTF-8");
                out += decoded;
            }
        };
        while (m_p != m_end) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                flushRun(m_p);
                ++m_p;
                if (surrogateEscape)
                    replaceLoneSurrogates(out);
                return out;
            }
            // RFC 8259 requires raw bytes below 0x20 to be escaped. Bytes from 0x80 up are left
            // for UTF-8 decoding.
            if (c < 0x20)
                fail("control character in string");
            if (c != '\\') {
                ++m_p;
                continue;
            }
            flushRun(m_p);
            ++m_p;
            if (m_p == m_end)
                fail("unexpected end in escape");
            const char e = *m_p++;
            switch (e) {
            case '"':
                out += QLatin1Char('"');
                break;
            case '\\':
                out += QLatin1Char('\\');
                break;
            case '/':
                out += QLatin1Char('/');
                break;
            case 'b':
                out += QLatin1Char('\b');
                break;
            case 'f':
                out += QLatin1Char('\f');
                break;
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            case 'u': {
                const QChar unit{char16_t(hex4())};
                surrogateEscape = surrogateEscape || unit.isSurrogate();
                out += unit;
                break;
            }
            default:
                fail("bad escape");
            }
            // The next raw run starts just after the escape.
            runStart = m_p;
        }
        // The input ended before the closing quote.
        fail("unterminated string");
    }

    QCborValue parseNumber()
    {
        const char *start = m_p;
        bool real = false;
        if (*m_p == '-')
            ++m_p;
        if (m_p == m_end)
            fail("bad number");
        // A leading zero stands alone, so in "01" the '1' is left over and the caller fails on it.
        if (*m_p == '0') {
            ++m_p;
        } else if (*m_p >= '1' && *m_p <= '9') {
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        } else {
            fail("bad number");
        }
        if (m_p != m_end && *m_p == '.') {
            real = true;
            ++m_p;
            if (m_p == m_end || !(*m_p >= '0' && *m_p <= '9'))
                fail("bad fraction");
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            real = true;
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p == m_end || !(*m_p >= '0' && *m_p <= '9'))
                fail("bad exponent");
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        // A number with no fraction and no exponent becomes an integer when it fits qint64.
        // "9223372036854775808" does not fit, so it falls through and is read as a double.
        if (!real) {
            qint64 integer = 0;
            const auto [ptr, ec] = std::from_chars(start, m_p, integer);
            if (ec == std::errc() && ptr == m_p)
                return QCborValue(integer);
        }
        double d = 0;
        const auto [ptr, ec] = std::from_chars(start, m_p, d);
        if (ptr != m_p || (ec != std::errc() && ec != std::errc::result_out_of_range))
            fail("bad number");
        if (ec == std::errc::result_out_of_range) {
            // from_chars leaves the value alone here; underflow reads as zero, overflow is refused.
            d = std::strtod(std::string(start, m_p).c_str(), nullptr);
        }
        if (!std::isfinite(d))
            fail("number out of range");
        return QCborValue(d);
    }

    const char *m_p;
    const char *m_end;
};

} // namespace

std::optional<QJsonValue> parse(QByteArrayView text)
{
    // QJsonDocument only takes arrays and objects at the top; wrap the text so scalars parse too.
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    // For example, "5" becomes "[5]" and yields 5. "1,2" becomes "[1,2]" with two elements and is
    // refused, so the wrapping cannot let a list through.
    wrapped.append('[').append(text.data(), text.size()).append(']');
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().at(0);
}

std::optional<QJsonObject> parseObject(QByteArrayView text)
{
    QJsonParseError error{};
    // Arrays and scalars at the top give nothing.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QCborValue parseExact(QByteArrayView text)
{
    return ExactParser(text).document();
}

QByteArray compact(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // A scalar is wrapped in a one-element array and the brackets stripped, e.g. "x" → ["x"] →
    // "x".
    return wrapped.mid(1, wrapped.size() - 2);
}

QByteArray compact(const QCborValue &value)
{
    QByteArray out;
    // compact and canonical differ only in whether object members are sorted.
    writeExact(out, value, 0, false);
    return out;
}

QByteArray canonical(const QCborValue &value)
{
    QByteArray out;
    writeExact(out, value, 0, true);
    return out;
}

QByteArray canonical(const QJsonValue &value)
{
    QByteArray out;
    writeCanonical(out, value, 0);
    return out;
}

QString canonicalSha256(const QCborValue &value)
{
    return QString::fromLatin1(
            QCryptographicHash::hash(canonical(value), QCryptographicHash::Sha256).toHex());
}

QString canonicalSha256(const QJsonValue &value)
{
    return QString::fromLatin1(
            QCryptographicHash::hash(canonical(value), QCryptographicHash::Sha256).toHex());
}

QByteArray formatReal(double value)
{
    if (!std::isfinite(value))
        throw FormatError(QStringLiteral("non-finite number cannot be written as JSON"));
    // Zero keeps its sign, so -0.0 and 0.0 stay distinct.
    if (value == 0)
        return std::signbit(value) ? QByteArrayLiteral("-0.0") : QByteArrayLiteral("0.0");

    // Shortest round-trip digits and exponent, then laid out the way ECMAScript's
    // Number::toString does, with ".0" added where that would print an integer.
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, result.ptr - buf);
    const bool negative = sci.front() == '-';
    // Scientific to_chars output always has an 'e' followed by a signed exponent, e.g.
    // "1.2345e+02".
    const size_t ePos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, ePos - (negative ? 1 : 0))) {
        if (c != '.')
            digits.push_back(c);
    }
    int exponent = 0;
    // A leading '+' is skipped because from_chars for integers does not accept it.
    std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0),
                    sci.data() + sci.size(),
                    exponent);
    // k is the number of significant digits and n the place of the decimal point, so the value is
    // 0.digits × 10^n. For 123.45, digits are "12345", k=5, n=3.
    const int k = int(digits.size());
    const int n = exponent + 1;

    std::string out = negative ? "-" : "";
    // The value is a whole number up to 21 digits: 100 ("1e+02", k=1, n=3) becomes "100.0", and
    // 1e16 becomes "10000000000000000.0".
    if (k <= n && n <= 21) {
        out += digits;
        out.append(size_t(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, size_t(n));
        out += '.';
        out += digits.substr(size_t(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(size_t(-n), '0');
        out += digits;
    } else {
        // Everything else takes exponent form: 1e21 (n=22) gives "1e+21", and 1.5e-7 (n=-6) gives
        // "1.5e-7".
        out += digits[0];
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += (n - 1 >= 0) ? '+' : '-';
        out += std::to_string(std::abs(n - 1));
    }
    return QByteArray::fromStdString(out);
}

QString displayText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // For example, a string abc shows as abc, while 5 and null show as 5 and null.
    return QString::fromUtf8(compact(value));
}

std::optional<QString> optionalText(const QJsonValue &value)
{
    // A missing member (undefined) and null both give none; false gives "false".
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return displayText(value);
}

QJsonValue textOrNull(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

std::optional<qint64> positiveId(const QJsonValue &value)
{
    if (!value.isString() && !value.isDouble())
        return std::nullopt;
    bool ok = false;
    // Strings and numbers both go through their display text. "12" and 12 give 12, while "1.5",
    // 1.5 and "0" give none.
    const qint64 id = displayText(value).toLongLong(&ok);
    return ok && id >= 1 ? std::optional<qint64>(id) : std::nullopt;
}

std::optional<qint64> positiveNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // 9007199254740991 is 2^53 − 1. The range is checked before the cast so the cast stays within
    // qint64, and the round trip refuses fractions: 2.5 casts to 2, and 2.0 ≠ 2.5.
    if (number < 1 || number > 9007199254740991.0 || number != double(qint64(number)))
        return std::nullopt;
    return qint64(number);
}

OrderedObject::OrderedObject(
        std::initializer_list<std::pair<QLatin1StringView, QJsonValue>> members)
{
    for (const auto &[key, value] : members)
        add(key, value);
}

OrderedObject &OrderedObject::add(QLatin1StringView key, const QJsonValue &value)
{
    // m_text holds the opening brace and the members but never the closing brace, so add can keep
    // appending.
    m_text.append(m_empty ? '{' : ',');
    m_empty = false;
    // The key is written between quotes as is, with no escaping, and a repeated key is written
    // twice.
    m_text.append('"').append(key.data(), key.size()).append("\":");
    m_text.append(compact(value));
    return *this;
}

QByteArray OrderedObject::toCompact() const
{
    // The closing brace goes onto a copy, so the object can still grow after this call.
    return m_empty ? QByteArrayLiteral("{}") : m_text + '}';
}

} // namespace orvane::json
