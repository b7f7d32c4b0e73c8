/*
 * Collects a connection's bytes until the first line feed, keeping at most kMaxBytes plus one
 * byte. It then strips the line end and marks the line Complete or Invalid by whether it decodes
 * as UTF-8.
 */
#include "toolrequestreader.h"

#include <QStringDecoder>

#include <algorithm>

namespace orvane {

ToolRequestReader::State ToolRequestReader::feed(QByteArrayView bytes)
{
    if (m_state != State::Reading)
        return m_state;
    // Only the new bytes need scanning, because an earlier feed that held a line feed would
    // already have left Reading.
    const qsizetype searchFrom = m_buffer.size();
    const qsizetype room = kMaxBytes + 1 - m_buffer.size(); // one more byte: the line feed itself
    m_buffer.append(bytes.first(std::min(bytes.size(), room)));
    const qsizetype end = m_buffer.indexOf('\n', searchFrom);
    if (end < 0) {
        if (m_buffer.size() > kMaxBytes)
            m_state = State::Invalid;
        return m_state;
    }
    m_buffer.truncate(end);
    if (m_buffer.endsWith('\r'))
        m_buffer.chop(1);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoded text is discarded; only the decoder's error flag decides the state.
    [[maybe_unused]] const QString text = decoder.decode(m_buffer);
    m_state = decoder.hasError() ? State::Invalid : State::Complete;
    return m_state;
}

} // namespace orvane
