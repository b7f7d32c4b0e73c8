#include "sessionmirrorcloud.h"

#include <cloud/sessionrepository.h>
#include <core/failure.h>

namespace orvane {
namespace {

// The frame holds what it needs by value: the adapter may go away while a call is under way.
QCoro::Task<QCborMap> authorisedCall(QPointer<SessionRepository> session,
                                     AuthEndpoint endpoint,
                                     RequestBody body)
{
    if (!session)
        throw AuthFailure(QStringLiteral("Orvane oturumu açık değil."), 401);
    co_return co_await session->authenticatedExact(std::move(endpoint), std::move(body));
}

} // namespace

SessionMirrorCloud::SessionMirrorCloud(SessionRepository *session)
    : m_session(session)
{}

bool SessionMirrorCloud::signedIn() const
{
    return m_session && m_session->signedIn();
}

QCoro::Task<QCborMap> SessionMirrorCloud::call(AuthEndpoint endpoint, RequestBody body)
{
    return authorisedCall(m_session, std::move(endpoint), std::move(body));
}

} // namespace orvane
