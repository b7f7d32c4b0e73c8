#pragma once

#include "mirrorcloud.h"

#include <QPointer>

namespace orvane {

class SessionRepository;

// The mirror's cloud access over the account's session repository: its authorised calls, with
// the bearer, the one shared refresh on 401 and the exact reading of the reply.
class SessionMirrorCloud final : public MirrorCloud
{
public:
    explicit SessionMirrorCloud(SessionRepository *session);

    bool signedIn() const override;
    QCoro::Task<QCborMap> call(AuthEndpoint endpoint, RequestBody body) override;

private:
    QPointer<SessionRepository> m_session;
};

} // namespace orvane
