#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace orvane {

// Cuts the agent's output into lines ended by LF, CR or CRLF (a CRLF split across two reads
// still counts as one ending) and hands out only lines that are strict UTF-8. A malformed line
// is dropped and the stream goes on. Only the unfinished last line stays buffered.
class Utf8LineReader final
{
public:
    void append(QByteArrayView chunk);

    // The next complete, well-formed line without its ending, or nothing when no complete line
    // is buffered. The view stays valid until the next append or takeLine.
    std::optional<QByteArrayView> takeLine();

    qsizetype bufferedBytes() const { return m_buffer.size() - m_position; }
    qint64 droppedLines() const { return m_droppedLines; }
    void clear();

    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
    static bool isValidUtf8(QByteArrayView bytes);

private:
    QByteArray m_buffer;
    qsizetype m_position = 0;
    bool m_skipLineFeed = false; // the last line ended with CR; a leading LF belongs to it
    qint64 m_droppedLines = 0;
};

} // namespace orvane
