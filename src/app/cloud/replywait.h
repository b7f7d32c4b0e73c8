#pragma once

#include <QNetworkReply>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>

namespace orvane {

// An error of the connection itself (refused, reset, TLS, proxy, protocol), as opposed to an
// HTTP status the service chose to send.
bool isTransportError(QNetworkReply::NetworkError error);

// Waits until the reply has more body bytes or ended (or is gone). False when `timeout`
// passed first.
QCoro::Task<bool> waitForReplyProgress(QPointer<QNetworkReply> reply,
                                       std::chrono::milliseconds timeout);

// Waits until the reply's status and headers arrived, or it ended. False on time-out.
QCoro::Task<bool> waitForReplyHeaders(QPointer<QNetworkReply> reply,
                                      std::chrono::milliseconds timeout);

} // namespace orvane
