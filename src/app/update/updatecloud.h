#pragma once

#include <cloud/authcontract.h>
#include <cloud/requestbody.h>
#include <cloud/streamedresponse.h>

#include <QJsonObject>

#include <QCoro/QCoroTask>

#include <memory>

namespace orvane {

class SessionRepository;

// The part of the signed-in cloud session the update service uses: whether someone is signed
// in, authorised JSON calls and the authorised artifact download.
class UpdateCloud
{
public:
    virtual ~UpdateCloud() = default;
    virtual bool signedIn() const = 0;
    virtual QCoro::Task<QJsonObject> authenticated(AuthEndpoint endpoint, RequestBody body) = 0;
    virtual QCoro::Task<std::unique_ptr<StreamedResponse>> authenticatedStream(RequestBody query,
                                                                               qint64 offset)
            = 0;
};

// UpdateCloud over the program's cloud session.
class SessionUpdateCloud final : public UpdateCloud
{
public:
    explicit SessionUpdateCloud(SessionRepository *session);
    bool signedIn() const override;
    QCoro::Task<QJsonObject> authenticated(AuthEndpoint endpoint, RequestBody body) override;
    QCoro::Task<std::unique_ptr<StreamedResponse>> authenticatedStream(RequestBody query,
                                                                       qint64 offset) override;

private:
    SessionRepository *m_session;
};

} // namespace orvane
