#include "replywait.h"

#include <core/async.h>

#include <QTimer>

namespace orvane {
namespace {

enum class Wake { Progress, Headers };

QCoro::Task<bool> waitFor(QPointer<QNetworkReply> reply, Wake wake,
                          std::optional<std::chrono::milliseconds> timeout)
{
    if (!reply)
        co_return true;
    Promise<bool> done;
    // Connections end with this frame, so a late signal cannot touch a finished wait.
    QObject scope;
    const auto arrived = [done]() mutable { done.resolve(true); };
    QObject::connect(reply, &QNetworkReply::finished, &scope, arrived);
    QObject::connect(reply, &QObject::destroyed, &scope, arrived);
    if (wake == Wake::Progress)
        QObject::connect(reply, &QIODevice::readyRead, &scope, arrived);
    else
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &scope, arrived);
    QTimer timer;
    if (timeout) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &scope, [done]() mutable { done.resolve(false); });
        timer.start(*timeout);
    }
    co_return co_await done;
}

} // namespace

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
                                       std::optional<std::chrono::milliseconds> timeout)
{
    return waitFor(std::move(reply), Wake::Progress, timeout);
}

QCoro::Task<bool> waitForReplyHeaders(QPointer<QNetworkReply> reply, std::chrono::milliseconds timeout)
{
    return waitFor(std::move(reply), Wake::Headers, timeout);
}

} // namespace orvane
