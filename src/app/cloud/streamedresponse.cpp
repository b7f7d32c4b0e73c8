/*
 * Wraps a network reply whose status and headers have arrived, so that its body can be read piece
 * by piece, drained or dropped. readChunk and drain keep only locals across each wait, because the
 * owner may destroy the response meanwhile. close detaches the reply first, so later calls do
 * nothing; it aborts an unfinished transfer and schedules the reply for deletion. CloudStreamError
 * picks the API's time-out or transport message from its kind.
 */
#include "streamedresponse.h"

#include "orvaneapi.h"
#include "replywait.h"

#include <core/diagnostics.h>

#include <QNetworkReply>

namespace orvane {

CloudStreamError::CloudStreamError(Kind kind)
    : Failure(kind == Kind::TimedOut ? OrvaneApi::kTimeoutMessage : OrvaneApi::kTransportMessage)
    , m_kind(kind)
{}

StreamedResponse::StreamedResponse(QNetworkReply *reply, std::chrono::milliseconds idleTimeout)
    : m_reply(reply)
    , m_idleTimeout(idleTimeout)
{}

StreamedResponse::~StreamedResponse()
{
    close();
}

int StreamedResponse::status() const
{
    // Once the response is closed, the status is 0.
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

QByteArray StreamedResponse::header(const QByteArray &name) const
{
    return m_reply ? m_reply->rawHeader(name) : QByteArray();
}

QCoro::Task<std::optional<QByteArray>> StreamedResponse::readChunk()
{
    // Only locals after a wait: the owner may destroy this response while a read waits.
    QPointer<QNetworkReply> reply = m_reply;
    const std::chrono::milliseconds idleTimeout = m_idleTimeout;
    // If the reply object is destroyed during a wait, the loop ends and the read fails as a
    // transport error.
    while (reply) {
        if (reply->bytesAvailable() > 0)
            co_return reply->readAll();
        // Buffered bytes are checked first, so data that arrived together with the finish is still
        // returned before the end is reported.
        if (reply->isFinished()) {
            if (isTransportError(reply->error()))
                throw CloudStreamError(CloudStreamError::Kind::Transport);
            co_return std::nullopt;
        }
        // The body as a whole has no time bound (a large download on a slow line is
        // legitimate), but a connection that stays silent has stalled.
        if (!co_await waitForReplyProgress(reply, idleTimeout)) {
            diag(QStringLiteral("Orvane cloud GET stream stalled: no data for %1 ms")
                         .arg(idleTimeout.count()));
            if (reply)
                reply->abort();
            throw CloudStreamError(CloudStreamError::Kind::TimedOut);
        }
    }
    throw CloudStreamError(CloudStreamError::Kind::Transport);
}

QCoro::Task<void> StreamedResponse::drain(std::chrono::milliseconds bound)
{
    QPointer<QNetworkReply> reply = m_reply;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (reply && !reply->isFinished()) {
        reply->readAll();
        // Each round waits only for the time left. Example: with the default 25 s bound and 10 s
        // already spent, the next wait is at most 15 s.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !co_await waitForReplyProgress(reply, left))
            break;
    }
    if (reply)
        reply->readAll();
    // close runs whether the body ended or the bound ran out, so an unfinished transfer is
    // aborted.
    close();
}

void StreamedResponse::close()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
}

} // namespace orvane
