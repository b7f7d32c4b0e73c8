#include "streamedresponse.h"

#include "replywait.h"

#include <QNetworkReply>

namespace orvane {

CloudStreamError::CloudStreamError(Kind kind)
    : Failure(kind == Kind::TimedOut
                      ? QStringLiteral("Orvane yanıt süresi doldu. Bağlantınızı kontrol edin.")
                      : QStringLiteral("Orvane bağlantısı kurulamadı. İnternet bağlantınızı kontrol edin."))
    , m_kind(kind)
{}

StreamedResponse::StreamedResponse(QNetworkReply *reply)
    : m_reply(reply)
{}

StreamedResponse::~StreamedResponse()
{
    close();
}

int StreamedResponse::status() const
{
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

QByteArray StreamedResponse::header(const QByteArray &name) const
{
    return m_reply ? m_reply->rawHeader(name) : QByteArray();
}

QCoro::Task<std::optional<QByteArray>> StreamedResponse::readChunk()
{
    QPointer<QNetworkReply> reply = m_reply;
    while (reply) {
        if (reply->bytesAvailable() > 0)
            co_return reply->readAll();
        if (reply->isFinished()) {
            if (isTransportError(reply->error()))
                throw CloudStreamError(CloudStreamError::Kind::Transport);
            co_return std::nullopt;
        }
        // The body has no time bound: a large download on a slow line is legitimate.
        co_await waitForReplyProgress(reply, std::nullopt);
    }
    throw CloudStreamError(CloudStreamError::Kind::Transport);
}

QCoro::Task<void> StreamedResponse::drain(std::chrono::milliseconds bound)
{
    QPointer<QNetworkReply> reply = m_reply;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (reply && !reply->isFinished()) {
        reply->readAll();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !co_await waitForReplyProgress(reply, left))
            break;
    }
    if (reply)
        reply->readAll();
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
