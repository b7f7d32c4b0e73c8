#pragma once

#include "authcontract.h"
#include "requestbody.h"
#include "streamedresponse.h"

#include <QCborMap>
#include <QJsonObject>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

// The user's cloud session as the services above it use it: the current account, authorised
// calls and the authorised download stream. SessionRepository is the real one; tests of a
// service may pass a scripted session instead.
class CloudSession
{
public:
    virtual ~CloudSession() = default;

    // The current account: signed in, and the cloud user id (none while signed out).
    virtual bool signedIn() const = 0;
    virtual std::optional<QString> userId() const = 0;
    // Calls `listener` after every change of the session until `context` is destroyed.
    virtual QMetaObject::Connection subscribe(QObject *context, std::function<void()> listener) = 0;

    // An authorised call; throws AuthFailure.
    virtual QCoro::Task<QJsonObject> authenticated(AuthEndpoint endpoint, RequestBody body = {})
            = 0;
    // The same call with the reply's "data" read exactly (a real stays a real, members keep
    // their order), for data that is stored as it came: mirrored records. This default reads
    // it through `authenticated`, so it keeps only what Qt's JSON types keep.
    virtual QCoro::Task<QCborMap> authenticatedExact(AuthEndpoint endpoint, RequestBody body = {})
    {
        const QJsonObject reply = co_await authenticated(std::move(endpoint), std::move(body));
        co_return QCborMap::fromJsonObject(reply);
    }
    // The update download with the same authorisation; the response whatever its status.
    virtual QCoro::Task<std::unique_ptr<StreamedResponse>> authenticatedStream(RequestBody query,
                                                                               qint64 offset)
            = 0;
};

} // namespace orvane
