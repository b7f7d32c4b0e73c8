#include "replywait.h"

#include <core/signalwait.h>

namespace orvane {

bool isTransportError(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    // 1–99 network layer and 100–199 proxy errors mean no complete answer; the content and
    // server ranges, and ProtocolInvalidOperationError (Qt's name for HTTP 400), are statuses
    // that arrived with a body.
    return (code >= 1 && code <= 199) || error == QNetworkReply::ProtocolUnknownError
           || error == QNetworkReply::ProtocolFailure;
}

QCoro::Task<bool> waitForReplyProgress(QPointer<QNetworkReply> reply,
                                       std::chrono::milliseconds timeout)
{
    SignalWait<bool> progressed(timeout, false);
    progressed.on(reply.get(), &QIODevice::readyRead, true);
    progressed.on(reply.get(), &QNetworkReply::finished, true);
    progressed.onDestroyed(reply.get(), true);
    co_return co_await progressed;
}

QCoro::Task<bool> waitForReplyHeaders(QPointer<QNetworkReply> reply,
                                      std::chrono::milliseconds timeout)
{
    SignalWait<bool> arrived(timeout, false);
    arrived.on(reply.get(), &QNetworkReply::metaDataChanged, true);
    arrived.on(reply.get(), &QNetworkReply::finished, true);
    arrived.onDestroyed(reply.get(), true);
    co_return co_await arrived;
}

} // namespace orvane
