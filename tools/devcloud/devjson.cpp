/*
 * Writes JSON text straight from CBOR values so integers and reals stay distinct. write recurses
 * through arrays and maps; compact and canonical differ only in whether map keys are sorted, and
 * canonicalSha256 hashes the canonical form. readObject parses bodies with json::parseExact, and
 * ok and okText build the success envelope as raw text, so Qt's JSON writer never rewrites the
 * numbers.
 */
#include "devjson.h"

#include <core/json.h>

#include <QCborArray>
#include <QCryptographicHash>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace orvane::devcloud::devjson {
namespace {

void writeString(QByteArray &out, const QString &text)
{
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (u < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(u));
                out.append(escape);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

void write(QByteArray &out, const QCborValue &value, bool sorted)
{
    switch (value.type()) {
    case QCborValue::Integer:
        out.append(QByteArray::number(value.toInteger()));
        return;
    case QCborValue::Double:
        // Doubles go through real, so 3.0 stays "3.0" instead of becoming an integer.
        out.append(real(value.toDouble()));
        return;
    case QCborValue::String:
        writeString(out, value.toString());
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
        const QCborArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i)
                out.append(',');
            write(out, array.at(i), sorted);
        }
        out.append(']');
        return;
    }
    case QCborValue::Map: {
        const QCborMap map = value.toMap();
        std::vector<QString> keys;
        keys.reserve(size_t(map.size()));
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            keys.push_back(it.key().toString());
        if (sorted) // QString compares UTF-16 code units
            std::sort(keys.begin(), keys.end());
        out.append('{');
        bool first = true;
        for (const QString &key : keys) {
            if (!first)
                out.append(',');
            first = false;
            writeString(out, key);
            out.append(':');
            write(out, map.value(key), sorted);
        }
        out.append('}');
        return;
    }
    default:
        // Any other CBOR type, such as byte strings or undefined, throws invalid_argument.
        throw std::invalid_argument("value has no JSON form");
    }
}

} // namespace

QByteArray real(double value)
{
    if (!std::isfinite(value))
        throw std::invalid_argument("non-finite number");
    // Zero is handled apart so that -0.0 keeps its sign.
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";
    // The shortest digits that read back as the same double, and the decimal exponent.
    char buffer[40];
    // Without a precision, to_chars gives the shortest round-trip digits, e.g. 1234.5 as
    // "1.2345e+03": digits "12345", exponent 3, point 4.
    const auto end = std::to_chars(buffer,
                                   buffer + sizeof buffer,
                                   std::fabs(value),
                                   std::chars_format::scientific)
                             .ptr;
    const std::string_view text(buffer, size_t(end - buffer));
    const size_t e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e)) {
        if (c != '.')
            digits += c;
    }
    const int exponent = std::stoi(std::string(text.substr(e + 1)));
    const int count = int(digits.size());
    const int point = exponent + 1; // digits before the decimal point

    std::string out = value < 0 ? "-" : "";
    // Whole numbers of up to 21 digits are padded with zeros and gain ".0": 3.0 (digits "3", point
    // 1) gives "3.0", and 1e20 gives 1, twenty zeros, then ".0".
    if (point >= count && point <= 21) {
        out += digits + std::string(size_t(point - count), '0') + ".0";
    } else if (point > 0 && point <= 21) {
        out += digits.substr(0, size_t(point)) + '.' + digits.substr(size_t(point));
    } else if (point > -6 && point <= 0) {
        out += "0." + std::string(size_t(-point), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (count > 1)
            out += '.' + digits.substr(1);
        out += exponent >= 0 ? "e+" : "e-";
        out += std::to_string(std::abs(exponent));
    }
    return QByteArray::fromStdString(out);
}

QByteArray compact(const QCborValue &value)
{
    QByteArray out;
    write(out, value, false);
    return out;
}

QByteArray canonical(const QCborValue &value)
{
    QByteArray out;
    write(out, value, true);
    return out;
}

QString canonicalSha256(const QCborValue &value)
{
    // Member order does not change the hash, because keys are sorted before hashing.
    return QString::fromLatin1(
            QCryptographicHash::hash(canonical(value), QCryptographicHash::Sha256).toHex());
}

std::optional<QCborMap> readObject(const QByteArray &body)
{
    // A whitespace-only body counts as {}; parse exceptions and non-object values both give
    // nothing.
    if (body.trimmed().isEmpty())
        return QCborMap();
    try {
        const QCborValue value = json::parseExact(body);
        if (value.isMap())
            return value.toMap();
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

DevReply ok(const QCborMap &data)
{
    return okText(compact(data));
}

DevReply okText(const QByteArray &dataText)
{
    // The data text is spliced in without reparsing, so its number forms reach the reply
    // unchanged.
    return DevReply::raw(
            200, "{\"success\":true,\"data\":" + dataText + '}', "application/json; charset=utf-8");
}

} // namespace orvane::devcloud::devjson
