#pragma once

#include "authcontract.h"
#include "requestbody.h"
#include "streamedresponse.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

namespace orvane {

// The one piece of the program that speaks HTTP to the cloud. It turns an endpoint and a JSON
// body into one exchange with the fixed headers, decodes the reply envelope and turns every
// failure (transport, time-out, bad JSON, error status, service error code) into an
// AuthFailure with a finished Turkish message. Redirects are never followed. The network
// manager is the process's shared one and must outlive this object.
class OrvaneApi final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kExchangeTimeout{25000};
    // A download that delivers no byte for this long is broken off. Only silence counts: the
    // whole body has no time bound, as an update package on a slow line may take long.
    static constexpr std::chrono::milliseconds kStreamIdleTimeout{60000};
    // No reply of the JSON API is anywhere near this; a larger one is refused before it fills
    // the memory.
    static constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;

    // The texts of a failed exchange, shared by ordinary calls and the download stream.
    inline static const QString kTimeoutMessage = QStringLiteral(
            "Orvane yanıt süresi doldu. Bağlantınızı kontrol edin.");
    inline static const QString kTransportMessage = QStringLiteral(
            "Orvane bağlantısı kurulamadı. İnternet bağlantınızı kontrol edin.");
    inline static const QString kInvalidReplyMessage = QStringLiteral(
            "Orvane sunucusundan geçerli bir yanıt alınamadı.");

    OrvaneApi(QNetworkAccessManager *network, QString baseUrl, QObject *parent = nullptr);

    const QString &baseUrl() const { return m_baseUrl; }

    // The "data" object of the reply. A GET sends the body as query parameters in the body's
    // order; any other method sends it as JSON ("{}" when empty). A reply body above
    // kMaxReplyBytes is refused like one that is not JSON. Throws AuthFailure on every failure.
    QCoro::Task<QJsonObject> request(AuthEndpoint endpoint,
                                     std::optional<QString> bearer,
                                     RequestBody body = {});

    // GET of the update download with the query and, above offset 0, a Range header. Returns
    // once status and headers arrived (bounded like an exchange; a time-out or a broken
    // connection throws CloudStreamError). Status and body are the caller's business; reading
    // the body fails once it stays silent for the idle time-out.
    QCoro::Task<std::unique_ptr<StreamedResponse>> streamRequest(std::optional<QString> bearer,
                                                                 RequestBody query,
                                                                 qint64 rangeStart);

    // The message shown for a failed reply (status at or above 300, or "success"/"result"
    // false), from the service's code and message.
    static QString failureMessage(int httpStatus,
                                  const QString &code,
                                  const QString &serviceMessage);

    // Shorten the bounds; tests use them to reach a time-out quickly.
    void setExchangeTimeout(std::chrono::milliseconds timeout) { m_exchangeTimeout = timeout; }
    void setStreamIdleTimeout(std::chrono::milliseconds timeout) { m_streamIdleTimeout = timeout; }
    void setMaxReplyBytes(qint64 bytes) { m_maxReplyBytes = bytes; }

private:
    QNetworkRequest buildRequest(const AuthEndpoint &endpoint,
                                 const std::optional<QString> &bearer,
                                 const RequestBody &body,
                                 qint64 rangeStart) const;

    QPointer<QNetworkAccessManager> m_network;
    QString m_baseUrl;
    std::chrono::milliseconds m_exchangeTimeout = kExchangeTimeout;
    std::chrono::milliseconds m_streamIdleTimeout = kStreamIdleTimeout;
    qint64 m_maxReplyBytes = kMaxReplyBytes;
};

} // namespace orvane
