#pragma once

#include <cloud/authcontract.h>
#include <cloud/requestbody.h>

#include <QCborMap>

#include <QCoro/QCoroTask>

namespace orvane {

// The cloud as the mirror sync service reaches it: the signed-in state and authorised calls
// whose reply "data" is read exactly, so a record's 3.0 reaches the mirror as a real. A GET
// sends the body's members as query parameters in their order, a POST as a JSON body. Failures throw
// AuthFailure. SessionMirrorCloud is the real one over the session repository.
class MirrorCloud
{
public:
    virtual ~MirrorCloud() = default;

    virtual bool signedIn() const = 0;
    virtual QCoro::Task<QCborMap> call(AuthEndpoint endpoint, RequestBody body) = 0;
};

} // namespace orvane
