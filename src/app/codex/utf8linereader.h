#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace orvane {

// Cuts the agent's output into lines ended by LF, CR or CRLF (a CRLF split across two reads
// still counts as one ending) and hands out only lines that are strict UTF-8. A malformed line
// is dropped and the stream goes on. Only the unfinished last line stays buffered, and it may
// not grow past the cap: a line longer than that (finished or not) is a fault of the writer,
// after which the reader hands out nothing until it is cleared.
class Utf8LineReader final
{
public:
    // The longest line accepted, without its ending. The agent's largest messages (a thread
    // resumed with all its turns) stay far below it.
    static constexpr qsizetype kMaxLineBytes = qsizetype(64) * 1024 * 1024;

    explicit Utf8LineReader(qsizetype maxLineBytes = kMaxLineBytes);

    // Ignored once a line was too long.
    void append(QByteArrayView chunk);

    // The next complete, well-formed line without its ending, or nothing when no complete line
    // is buffered (or a line was too long). The view stays valid until the next append or
    // takeLine.
    std::optional<QByteArrayView> takeLine();

    // True once a line longer than the cap was seen; its bytes have been let go.
    bool lineTooLong() const { return m_lineTooLong; }
    qsizetype maxLineBytes() const { return m_maxLineBytes; }
    qsizetype bufferedBytes() const { return m_buffer.size() - m_position; }
    qint64 droppedLines() const { return m_droppedLines; }
    void clear();

    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
    static bool isValidUtf8(QByteArrayView bytes);

private:
    void refuseLine();

    QByteArray m_buffer;
    qsizetype m_position = 0;
    // Bytes of the unfinished line (counted from m_position) already searched for an ending:
    // a long line arriving in many reads is searched once, not once per read.
    qsizetype m_searched = 0;
    qsizetype m_maxLineBytes;
    bool m_skipLineFeed = false; // the last line ended with CR; a leading LF belongs to it
    bool m_lineTooLong = false;
    qint64 m_droppedLines = 0;
};

} // namespace orvane
