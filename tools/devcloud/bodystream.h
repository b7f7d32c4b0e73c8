#pragma once

#include <QByteArray>
#include <QPointer>

#include <memory>

class QTcpSocket;

namespace orvane::devcloud {

// A reply body produced piece by piece (a large file), so the stand-in never holds it whole.
class BodyStream
{
public:
    virtual ~BodyStream() = default;
    // The number of bytes the body has (the Content-Length).
    virtual qint64 size() const = 0;
    // The next at most `max` bytes; empty at the end (or when the source failed).
    virtual QByteArray read(qint64 max) = 0;
    // 0: as fast as the connection takes it.
    virtual qint64 bytesPerSecond() const { return 0; }
};

// Writes the body to the socket as the socket drains, keeping at most a few hundred kilobytes
// queued, at the stream's rate when it has one. Ends with the socket; closes the connection
// afterwards when `closeAfter`.
void pumpBody(QPointer<QTcpSocket> socket, std::shared_ptr<BodyStream> body, bool closeAfter);

} // namespace orvane::devcloud
