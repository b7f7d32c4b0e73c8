#include "bodystream.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

namespace orvane::devcloud {
namespace {

constexpr qint64 kQueued = 512 * 1024;
constexpr int kTickMs = 20;

// Lives as a child of its socket, so a connection that goes away takes it along.
class BodyPump final : public QObject
{
public:
    BodyPump(QTcpSocket *socket, std::shared_ptr<BodyStream> body, bool closeAfter)
        : QObject(socket)
        , m_socket(socket)
        , m_body(std::move(body))
        , m_left(m_body->size())
        , m_closeAfter(closeAfter)
    {
        connect(socket, &QTcpSocket::bytesWritten, this, &BodyPump::fill);
        if (m_body->bytesPerSecond() > 0) {
            connect(&m_tick, &QTimer::timeout, this, &BodyPump::fill);
            m_tick.start(kTickMs);
        }
        m_clock.start();
        fill();
    }

private:
    void fill()
    {
        const qint64 rate = m_body->bytesPerSecond();
        while (m_left > 0 && m_socket->bytesToWrite() < kQueued) {
            qint64 room = std::min(kQueued - m_socket->bytesToWrite(), m_left);
            if (rate > 0) {
                const qint64 allowed = rate * m_clock.elapsed() / 1000 - m_sent;
                room = std::min(room, allowed);
                if (room <= 0)
                    return;
            }
            const QByteArray piece = m_body->read(room);
            if (piece.isEmpty()) {
                // The source failed: the client sees a body shorter than announced.
                m_socket->abort();
                return;
            }
            m_socket->write(piece);
            m_left -= piece.size();
            m_sent += piece.size();
        }
        if (m_left == 0) {
            m_tick.stop();
            if (m_closeAfter)
                m_socket->disconnectFromHost();
            deleteLater();
        }
    }

    QTcpSocket *m_socket;
    std::shared_ptr<BodyStream> m_body;
    qint64 m_left;
    qint64 m_sent = 0;
    bool m_closeAfter;
    QTimer m_tick;
    QElapsedTimer m_clock;
};

} // namespace

void pumpBody(QPointer<QTcpSocket> socket, std::shared_ptr<BodyStream> body, bool closeAfter)
{
    if (!socket || !body)
        return;
    new BodyPump(socket, std::move(body), closeAfter);
}

} // namespace orvane::devcloud
