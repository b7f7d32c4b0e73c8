#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace orvane {

// Collects what one tool server connection sends until its first line, the only one that counts.
// A line ends with LF or CR LF and must be UTF-8; a peer that sends more than kMaxBytes without
// a line end, or malformed UTF-8, is to be dropped without an answer.
class ToolRequestReader final
{
public:
    // A request is a few kilobytes at most (its SQL is capped at 64 KiB); a longer line is cut
    // off before anything of it is parsed, instead of growing the buffer without end.
    static constexpr qsizetype kMaxBytes = 1024 * 1024;

    enum class State {
        Reading,  // no line end yet
        Complete, // line() holds the first line
        Invalid,  // too long or not UTF-8: drop the connection
    };

    // Takes the next bytes; once the state is Complete or Invalid, later bytes are ignored.
    State feed(QByteArrayView bytes);
    State state() const { return m_state; }
    // The first line without its line end; valid once Complete.
    const QByteArray &line() const { return m_buffer; }

private:
    QByteArray m_buffer;
    State m_state = State::Reading;
};

} // namespace orvane
