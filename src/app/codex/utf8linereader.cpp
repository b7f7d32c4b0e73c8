/*
 * Buffers the agent's output and cuts it into lines: append only stores a chunk, after dropping
 * the prefix already handed out, while takeLine scans from m_position to the next CR or LF and
 * returns a view into the buffer. State carries across calls: m_searched keeps an unfinished line
 * from being rescanned, m_skipLineFeed joins a CRLF split between reads, and m_lineTooLong stays
 * set after an oversized line until clear. Each line must pass isValidUtf8 before it is handed
 * out.
 */
#include "utf8linereader.h"

#include <cstring>

namespace orvane {

Utf8LineReader::Utf8LineReader(qsizetype maxLineBytes)
    : m_maxLineBytes(maxLineBytes)
{}

void Utf8LineReader::append(QByteArrayView chunk)
{
    // After a refused line, incoming bytes are thrown away, so the buffer cannot grow again.
    if (chunk.isEmpty() || m_lineTooLong)
        return;
    // Compacting here rather than in takeLine keeps the views takeLine returned valid until this
    // append.
    if (m_position > 0) {
        m_buffer.remove(0, m_position);
        m_position = 0;
    }
    m_buffer.append(chunk.data(), chunk.size());
}

std::optional<QByteArrayView> Utf8LineReader::takeLine()
{
    for (;;) {
        if (m_lineTooLong)
            return std::nullopt;
        const char *data = m_buffer.constData();
        const qsizetype size = m_buffer.size();
        // A CR ending may have its LF arrive only at the front of a later read, so the flag
        // survives until a byte is available; it is then consumed once and cleared.
        if (m_skipLineFeed && m_position < size) {
            m_skipLineFeed = false;
            if (data[m_position] == '\n')
                ++m_position;
        }
        if (m_position >= size) {
            m_buffer.resize(0); // keeps the allocation for the next read
            m_position = 0;
            m_searched = 0;
            return std::nullopt;
        }
        const char *begin = data + m_position;
        const qsizetype remaining = size - m_position;
        // The bytes searched before hold neither CR nor LF.
        const char *from = begin + m_searched;
        // Finding LF first bounds the CR search to the bytes before it. Example: for "ab\r\ncd",
        // LF is at 3 and CR at 2, so the line is "ab", it ends at the CR, and the LF is skipped in
        // the next round.
        const void *lineFeed = std::memchr(from, '\n', size_t(remaining - m_searched));
        const qsizetype searchLength = lineFeed ? static_cast<const char *>(lineFeed) - from
                                                : remaining - m_searched;
        const void *carriageReturn = std::memchr(from, '\r', size_t(searchLength));
        const char *end = static_cast<const char *>(carriageReturn ? carriageReturn : lineFeed);
        if (!end) {
            // Unfinished line: wait for more, unless it is already too long.
            m_searched = remaining;
            // The cap applies to the bytes held so far: with a cap of 4, five bytes without an
            // ending are refused at once.
            if (remaining > m_maxLineBytes)
                refuseLine();
            return std::nullopt;
        }
        m_searched = 0;
        if (end - begin > m_maxLineBytes) {
            refuseLine();
            return std::nullopt;
        }
        m_skipLineFeed = *end == '\r';
        m_position += (end - begin) + 1;
        const QByteArrayView line(begin, end - begin);
        if (isValidUtf8(line))
            return line;
        // A malformed line is counted and skipped, and the loop goes on to the next line instead
        // of returning.
        ++m_droppedLines;
    }
}

void Utf8LineReader::refuseLine()
{
    m_lineTooLong = true;
    // Unlike resize(0), assigning an empty array releases the allocation.
    m_buffer = QByteArray(); // lets the memory go
    m_position = 0;
    m_searched = 0;
    m_skipLineFeed = false;
}

void Utf8LineReader::clear()
{
    // m_droppedLines is left as is, so the count survives a clear.
    m_buffer.clear();
    m_position = 0;
    m_searched = 0;
    m_skipLineFeed = false;
    m_lineTooLong = false;
}

bool Utf8LineReader::isValidUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        // Agent output is mostly ASCII: skip it eight bytes at a time.
        while (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, sizeof word);
            if (word & 0x8080808080808080ULL)
                break;
            p += 8;
        }
        if (p >= end)
            break;
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int length;
        // low and high bound the second byte. The defaults are the plain continuation range; they
        // are narrowed only for E0, ED, F0 and F4.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0; // overlong
            else if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90; // overlong
            else if (lead == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            // C0, C1, F5 to FF and stray continuation bytes never lead a sequence.
            return false;
        }
        if (end - p < length)
            return false;
        if (p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
        }
        p += length;
    }
    return true;
}

} // namespace orvane
