/*
 * Implements the update service's cloud interface by forwarding each call unchanged to the session
 * repository. It does not own that repository, so the repository must outlive this object.
 */
#include "updatecloud.h"

#include <cloud/sessionrepository.h>

namespace orvane {

SessionUpdateCloud::SessionUpdateCloud(SessionRepository *session)
    : m_session(session)
{}

bool SessionUpdateCloud::signedIn() const
{
    return m_session->signedIn();
}

QCoro::Task<QJsonObject> SessionUpdateCloud::authenticated(AuthEndpoint endpoint, RequestBody body)
{
    return m_session->authenticated(std::move(endpoint), std::move(body));
}

QCoro::Task<std::unique_ptr<StreamedResponse>> SessionUpdateCloud::authenticatedStream(
        RequestBody query, qint64 offset)
{
    return m_session->authenticatedStream(std::move(query), offset);
}

} // namespace orvane
