// libFuzzer target for what the agent writes on its standard output: the bytes are cut into
// reads, fed to Utf8LineReader, and every line it hands out is classified with CodexMessage as
// the runtime does.
//
// Input: byte 0 is the line cap (0: the real 64 MiB cap, else 1 to 255 bytes, so that the
// too-long fault is reached); byte 1 seeds the sizes of the reads (1 to 64 bytes); the rest is
// the output stream.
//
// Findings besides crashes and sanitizer reports: lines, or the too-long fault, that differ
// from a plain reference reading of the whole stream (split at CR, LF and CRLF, lines that are
// not strict UTF-8 dropped, nothing after a line over the cap); a classification that
// contradicts the message it was made from.
#include <codex/codexmessage.h>
#include <codex/utf8linereader.h>

#include <QCoreApplication>
#include <QJsonValue>
#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using namespace orvane;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Strict UTF-8 decoded code point by code point, written apart from the reader's fast check.
bool referenceUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p;
        int length = 0;
        char32_t codePoint = 0;
        char32_t smallest = 0;
        if (lead < 0x80) {
            ++p;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
            smallest = 0x10000;
        } else {
            return false;
        }
        if (end - p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (p[i] & 0x3F);
        }
        if (codePoint < smallest || codePoint > 0x10FFFF
            || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        p += length;
    }
    return true;
}

struct Reading
{
    QList<QByteArray> lines;
    bool tooLong = false;
};

Reading referenceLines(QByteArrayView stream, qsizetype cap)
{
    Reading reading;
    qsizetype position = 0;
    for (;;) {
        qsizetype end = position;
        while (end < stream.size() && stream[end] != '\n' && stream[end] != '\r')
            ++end;
        if (end - position > cap) {
            reading.tooLong = true;
            return reading;
        }
        if (end == stream.size())
            return reading; // an unfinished line waits for more
        const QByteArrayView line = stream.sliced(position, end - position);
        if (referenceUtf8(line))
            reading.lines.append(line.toByteArray());
        position = end + 1;
        if (stream[end] == '\r' && position < stream.size() && stream[position] == '\n')
            ++position;
    }
}

void checkClassification(QByteArrayView line)
{
    const CodexMessage message = CodexMessage::parse(line);
    const bool hasMethod = message.object.contains(QLatin1StringView("method"));
    const QJsonValue id = message.object.value(QLatin1StringView("id"));
    check(message.id == id);
    switch (message.kind) {
    case CodexMessage::Kind::Malformed:
        // Either no object at all, or a reply whose id cannot be ours (absent, text, a real).
        check(!hasMethod);
        check(!id.isDouble() || id.toVariant().typeId() != QMetaType::LongLong);
        break;
    case CodexMessage::Kind::Response:
        check(!hasMethod);
        check(id.isDouble() && id.toInteger() == message.responseId
              && double(message.responseId) == id.toDouble());
        break;
    case CodexMessage::Kind::ServerRequest:
        check(hasMethod && !id.isNull() && !id.isUndefined());
        break;
    case CodexMessage::Kind::Notification:
        check(hasMethod && (id.isNull() || id.isUndefined()));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const qsizetype cap = data[0] == 0 ? Utf8LineReader::kMaxLineBytes : qsizetype(data[0]);
    quint32 seed = data[1] | 0x100u;
    const QByteArrayView stream(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    Utf8LineReader reader(cap);
    QList<QByteArray> lines;
    qsizetype position = 0;
    while (position < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype length = std::min<qsizetype>(1 + (seed >> 16) % 64,
                                                     stream.size() - position);
        reader.append(stream.sliced(position, length));
        position += length;
        while (const auto line = reader.takeLine()) {
            check(line->size() <= cap);
            check(!line->contains('\n') && !line->contains('\r'));
            checkClassification(*line);
            lines.append(line->toByteArray());
        }
        check(reader.bufferedBytes() <= cap); // at most one unfinished line
    }

    const Reading expected = referenceLines(stream, cap);
    check(lines == expected.lines);
    check(reader.lineTooLong() == expected.tooLong);
    return 0;
}
