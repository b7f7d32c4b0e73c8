/*
 * Sends calls to the cloud service through the given QNetworkAccessManager. Each reply becomes
 * either the "data" object of a successful envelope or an AuthFailure carrying a message for the
 * user. buildRequest adds the URL, fixed locale headers, an optional bearer token and Range
 * header, and turns off automatic redirects. request runs one exchange under a single timeout and
 * size cap and then sorts the outcome: timeout, oversize, transport error, non-JSON body, rejected
 * envelope, or success. streamRequest starts the update download and returns once the status is
 * known, whatever it is.
 */
#include "orvaneapi.h"

#include "replywait.h"

#include <core/diagnostics.h>
#include <core/json.h>
#include <core/signalwait.h>

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QUrl>

namespace orvane {
namespace {

// The download is consumed as it arrives; a bounded buffer makes a slow reader slow the
// transfer down instead of holding a whole update package in memory.
constexpr qint64 kStreamReadBuffer = 1024 * 1024;

struct ReplyDeleter
{
    // Runs when a ReplyPtr goes out of scope, including when request throws or its coroutine frame
    // is destroyed mid-wait. An unfinished reply is aborted first; deleteLater leaves the deletion
    // to the event loop.
    void operator()(QNetworkReply *reply) const
    {
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// A member of the envelope as text: strings as they are, numbers and booleans as JSON,
// null and absent as nothing.
QString envelopeText(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return {};
    return json::displayText(value);
}

// The body as text by the charset the reply declares (UTF-8 when none or unknown), then
// parsed; nothing when it is not one JSON object.
std::optional<QJsonObject> decodeEnvelope(const QByteArray &body, const QByteArray &contentType)
{
    QByteArray charset;
    // Scans each ';'-separated parameter of Content-Type, and a later charset overrides an earlier
    // one. For application/json; charset="utf-8" the quotes are removed, leaving utf-8.
    for (const QByteArray &part : contentType.split(';')) {
        const QByteArray trimmed = part.trimmed();
        if (trimmed.toLower().startsWith("charset="))
            charset = trimmed.mid(8).trimmed().replace('"', QByteArray());
    }
    QStringDecoder decoder(charset.isEmpty() ? QByteArray("UTF-8").constData()
                                             : charset.constData());
    // An unknown charset name gives an invalid decoder, which falls back to UTF-8 instead of
    // failing the reply.
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(body);
    // A malformed byte sequence in the chosen encoding rejects the whole body. Otherwise the text
    // is encoded back to UTF-8 bytes for the parser.
    if (decoder.hasError())
        return std::nullopt;
    return json::parseObject(text.toUtf8());
}

QByteArray percentEncoded(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

} // namespace

OrvaneApi::OrvaneApi(QNetworkAccessManager *network, QString baseUrl, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_baseUrl(std::move(baseUrl))
{
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
}

QNetworkRequest OrvaneApi::buildRequest(const AuthEndpoint &endpoint,
                                        const std::optional<QString> &bearer,
                                        const RequestBody &body,
                                        qint64 rangeStart) const
{
    QUrl url(m_baseUrl + endpoint.path());
    // A GET's body becomes the query: each member as key=value, with both sides percent-encoded
    // and the value rendered by displayText. Members id 7 and q "a b" give id=7&q=a%20b, in the
    // order members() yields them.
    if (endpoint.isGet() && !body.isEmpty()) {
        QByteArray query;
        for (const auto &[key, value] : body.members()) {
            if (!query.isEmpty())
                query.append('&');
            query.append(percentEncoded(key));
            query.append('=');
            query.append(percentEncoded(json::displayText(value)));
        }
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    }

    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    request.setRawHeader("X-Orvane-Frontend", "desktop");
    request.setRawHeader("Accept-Language", "tr-TR");
    request.setRawHeader("X-Orvane-Language", "tr");
    request.setRawHeader("X-Orvane-Country", "TR");
    request.setRawHeader("X-Orvane-Currency", "TRY");
    if (bearer)
        request.setRawHeader("Authorization", "Bearer " + bearer->toUtf8());
    // A positive rangeStart asks for the rest of the file from that byte; 1048576 gives
    // "bytes=1048576-". request always passes 0, so only streamRequest sends Range.
    if (rangeStart > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(rangeStart) + '-');
    // A 3xx is an answer like any other; following it could carry the bearer elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return request;
}

// The checks run in order: known codes first, then the service's own text for ai_agent_ codes if
// it is non-empty, then statuses 401 and 429, then a generic line. So a 401 carrying login_failed
// shows the credentials message, not the session one.
QString OrvaneApi::failureMessage(int httpStatus,
                                  const QString &code,
                                  const QString &serviceMessage)
{
    if (code == QLatin1String("email_exists") || code == QLatin1String("email_already_exists")
        || code == QLatin1String("emailAlreadyExists"))
        return QStringLiteral("Bu e-posta adresi zaten kayıtlı. Giriş yapabilirsiniz.");
    if (code == QLatin1String("totp_code_invalid")
        || code == QLatin1String("recovery_code_invalid"))
        return QStringLiteral("Doğrulama kodu geçersiz.");
    if (code == QLatin1String("security_challenge_invalid"))
        return QStringLiteral("Doğrulama süresi doldu. Yeniden giriş yapın.");
    if (code == QLatin1String("login_failed") || code == QLatin1String("invalid_credentials")
        || code == QLatin1String("notFoundUser"))
        return QStringLiteral("E-posta veya parola hatalı.");
    if (code.startsWith(QLatin1String("ai_agent_")) && !serviceMessage.isEmpty())
        return serviceMessage;
    if (httpStatus == 401)
        return QStringLiteral("Oturum doğrulanamadı. Yeniden giriş yapın.");
    if (httpStatus == 429)
        return QStringLiteral("Çok fazla deneme yapıldı. Biraz sonra tekrar deneyin.");
    return QStringLiteral("İşlem tamamlanamadı. Bilgilerinizi kontrol edip tekrar deneyin.");
}

QCoro::Task<QJsonObject> OrvaneApi::request(AuthEndpoint endpoint,
                                            std::optional<QString> bearer,
                                            RequestBody body)
{
    const QString method = endpoint.methodName();
    const QString path = endpoint.path();
    // Without a network client the call fails as a transport error before any start line is
    // logged.
    if (!m_network) {
        diag(QStringLiteral("Orvane cloud %1 failed: endpoint=%2 no network client")
                     .arg(method, path));
        throw AuthFailure(kTransportMessage);
    }
    diag(QStringLiteral("Orvane cloud %1 start: endpoint=%2").arg(method, path));
    QElapsedTimer elapsed;
    elapsed.start();

    const QNetworkRequest request = buildRequest(endpoint, bearer, body, 0);
    // Only a POST sends the body; a GET has already folded it into the URL.
    ReplyPtr reply(endpoint.isGet() ? m_network->get(request)
                                    : m_network->post(request, body.toJson()));
    QNetworkReply *raw = reply.get();

    // One bound for the whole exchange: connecting, sending, the status and the full body. A
    // body that announces or reaches more than the cap ends the exchange early. Leaving the
    // wait in any other way than `finished` aborts the reply with this frame.
    enum class End { Finished, TimedOut, TooLarge };
    const qint64 cap = m_maxReplyBytes;
    SignalWait<End> ended(m_exchangeTimeout, End::TimedOut);
    ended.on(raw, &QNetworkReply::finished, End::Finished);
    // Ends the wait with TooLarge once the bytes received exceed the cap or the declared total
    // does. Qt reports the total as -1 when it is unknown. With cap 1000, 1000 bytes pass and the
    // 1001st ends the exchange.
    ended.onIf(
            raw,
            &QNetworkReply::downloadProgress,
            [cap](qint64 received, qint64 total) { return received > cap || total > cap; },
            End::TooLarge);
    // A reply that finished before the wait was connected will not emit finished again, so the
    // wait is settled at once.
    if (raw->isFinished())
        ended.settle(End::Finished);
    const End end = co_await ended;

    if (end == End::TimedOut) {
        diag(QStringLiteral("Orvane cloud %1 timed out: endpoint=%2 ms=%3")
                     .arg(method, path)
                     .arg(elapsed.elapsed()));
        throw AuthFailure(kTimeoutMessage);
    }
    const QVariant statusAttribute = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (end == End::TooLarge) {
        diag(QStringLiteral(
                     "Orvane cloud %1 failed: endpoint=%2 status=%3 reply larger than %4 bytes")
                     .arg(method, path)
                     .arg(statusAttribute.toInt())
                     .arg(cap));
        throw AuthFailure(kInvalidReplyMessage, statusAttribute.toInt());
    }
    // A missing status means no HTTP answer arrived. Otherwise only errors that isTransportError
    // accepts end here, so error statuses still reach the envelope and their code can be read.
    if (!statusAttribute.isValid() || isTransportError(raw->error())) {
        diag(QStringLiteral("Orvane cloud %1 failed: endpoint=%2 error=%3 (%4)")
                     .arg(method, path)
                     .arg(int(raw->error()))
                     .arg(raw->errorString()));
        throw AuthFailure(kTransportMessage);
    }
    const int status = statusAttribute.toInt();
    const auto envelope = decodeEnvelope(raw->readAll(), raw->rawHeader("Content-Type"));
    if (!envelope) {
        diag(QStringLiteral(
                     "Orvane cloud %1 failed: endpoint=%2 status=%3 reply is not a JSON object")
                     .arg(method, path)
                     .arg(status));
        throw AuthFailure(kInvalidReplyMessage, status);
    }

    // Only an explicit JSON false rejects. An absent or non-boolean success or result leaves a 2xx
    // accepted. Any status of 300 or more is rejected, and with redirects not followed that
    // includes every 3xx.
    const QJsonValue no(false);
    const bool rejected = status >= 300 || envelope->value(QLatin1String("success")) == no
                          || envelope->value(QLatin1String("result")) == no;
    if (!rejected) {
        const QJsonValue data = envelope->value(QLatin1String("data"));
        // A successful envelope must also hold an object in "data"; null, an array or a missing
        // member fails with its own message.
        if (!data.isObject()) {
            diag(QStringLiteral("Orvane cloud %1 failed: endpoint=%2 status=%3 no data object")
                         .arg(method, path)
                         .arg(status));
            throw AuthFailure(QStringLiteral("Orvane yanıtında oturum verisi bulunamadı."));
        }
        diag(QStringLiteral("Orvane cloud %1 done: endpoint=%2 status=%3 ms=%4")
                     .arg(method, path)
                     .arg(status)
                     .arg(elapsed.elapsed()));
        co_return data.toObject();
    }

    // code and message are optional; a numeric code becomes its JSON text, so 42 becomes "42".
    const QString code = envelopeText(envelope->value(QLatin1String("code")));
    const QString serviceMessage = envelopeText(envelope->value(QLatin1String("message")))
                                           .trimmed();
    diag(QStringLiteral("Orvane cloud %1 failed: endpoint=%2 status=%3 code=%4")
                 .arg(method, path)
                 .arg(status)
                 .arg(code));
    // Status and code travel in the failure for callers that branch on them; the mapped message is
    // the text meant for the user.
    throw AuthFailure(failureMessage(status, code, serviceMessage), status, code);
}

QCoro::Task<std::unique_ptr<StreamedResponse>> OrvaneApi::streamRequest(
        std::optional<QString> bearer, RequestBody query, qint64 rangeStart)
{
    // Unlike request, this hands back any HTTP status and leaves status handling to the caller. It
    // throws only for a missing client, a timeout before the headers, or a reply with no status.
    const QString path = endpoints::kUpdatesDownload.path();
    if (!m_network)
        throw CloudStreamError(CloudStreamError::Kind::Transport);
    diag(QStringLiteral("Orvane cloud GET stream start: endpoint=%1 offset=%2")
                 .arg(path)
                 .arg(rangeStart));
    QNetworkReply *raw = m_network->get(
            buildRequest(endpoints::kUpdatesDownload, bearer, query, rangeStart));
    raw->setReadBufferSize(kStreamReadBuffer);
    // The response is built before the wait, so the throws below still destroy it with the frame.
    // reply is a QPointer so the checks see null if the reply is deleted during the wait.
    auto response = std::make_unique<StreamedResponse>(raw, m_streamIdleTimeout);
    QPointer<QNetworkReply> reply(raw);

    // Headers count as arrived once a status exists or the reply has finished; a finished reply
    // without a status is caught by the next check.
    const auto headersArrived = [&reply] {
        return reply
               && (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
                   || reply->isFinished());
    };
    // Waits only when the headers are not there yet, bounded by the same exchange timeout that
    // request uses.
    if (!headersArrived() && !co_await waitForReplyHeaders(reply, m_exchangeTimeout)) {
        diag(QStringLiteral("Orvane cloud GET stream timed out: endpoint=%1").arg(path));
        throw CloudStreamError(CloudStreamError::Kind::TimedOut);
    }
    if (!reply || !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        diag(QStringLiteral("Orvane cloud GET stream failed: endpoint=%1 error=%2")
                     .arg(path)
                     .arg(reply ? int(reply->error()) : -1));
        throw CloudStreamError(CloudStreamError::Kind::Transport);
    }
    diag(QStringLiteral("Orvane cloud GET stream headers: endpoint=%1 status=%2")
                 .arg(path)
                 .arg(response->status()));
    co_return response;
}

} // namespace orvane
