#pragma once

#include <core/failure.h>

#include <QByteArray>
#include <QNetworkReply>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace orvane {

// The streamed download did not deliver its status and headers in time, its body stayed silent
// for the idle time-out, or its connection failed. Unlike every other cloud call this is not an AuthFailure: the caller of a download
// decides what a broken stream means.
class CloudStreamError final : public Failure
{
public:
    enum class Kind { TimedOut, Transport };
    explicit CloudStreamError(Kind kind);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// A reply whose status and headers have arrived and whose body is read as it comes. The
// owner reads it to the end or closes it; destroying it closes it.
class StreamedResponse final
{
public:
    // `idleTimeout`: how long a read may wait for the next byte before the transfer counts as
    // stalled.
    StreamedResponse(QNetworkReply *reply, std::chrono::milliseconds idleTimeout);
    ~StreamedResponse();
    StreamedResponse(const StreamedResponse &) = delete;
    StreamedResponse &operator=(const StreamedResponse &) = delete;

    int status() const;
    // A response header by name, case-insensitive; empty when absent.
    QByteArray header(const QByteArray &name) const;

    // The next piece of the body as soon as some is available; nothing once the body ended.
    // Throws CloudStreamError when the connection broke before the end (Transport) or no byte
    // came for the idle time-out (TimedOut; the transfer is stopped).
    QCoro::Task<std::optional<QByteArray>> readChunk();

    // Reads and discards the rest of the body so the connection can be reused; gives up and
    // closes after `bound`.
    QCoro::Task<void> drain(std::chrono::milliseconds bound = std::chrono::seconds(25));

    // Stops the transfer; the rest of the body is dropped.
    void close();

    QNetworkReply *reply() const { return m_reply; }

private:
    QPointer<QNetworkReply> m_reply;
    std::chrono::milliseconds m_idleTimeout;
};

} // namespace orvane
