/*
 * Builds the client stack for tests on top of a DevCloudFixture. startSignedOut starts the server,
 * then creates the API client, the vault over the in-memory keychain and the session repository in
 * that order, because each later object is given pointers to the earlier ones. signIn then logs in
 * through the session.
 */
#include "signedincloud.h"

#include <cloud/orvaneapi.h>
#include <cloud/secureauthvault.h>
#include <cloud/sessionrepository.h>

#include <testsupport.h>

namespace orvane::test {

// m_ownNetwork is declared before m_network, so it already exists when m_network takes its
// pointer.
SignedInCloud::SignedInCloud(QString seedPath, QNetworkAccessManager *network)
    : m_cloud(std::move(seedPath))
    , m_ownNetwork(network ? nullptr : std::make_unique<QNetworkAccessManager>())
    , m_network(network ? network : m_ownNetwork.get())
{}

// The session goes first: it may still have a request of the client under way.
SignedInCloud::~SignedInCloud()
{
    m_session.reset();
    m_vault.reset();
    m_api.reset();
}

bool SignedInCloud::start(const QString &email, const QString &password)
{
    return startSignedOut() && signIn(email, password);
}

bool SignedInCloud::startSignedOut()
{
    if (!m_cloud.start())
        return false;
    m_api = std::make_unique<OrvaneApi>(m_network, m_cloud.baseUrl());
    m_vault = std::make_unique<SecureAuthVault>(&m_keychain);
    m_session = std::make_unique<SessionRepository>(m_api.get(), m_vault.get());
    return true;
}

bool SignedInCloud::signIn(const QString &email, const QString &password)
{
    await(m_session->login(email, password));
    if (!m_session->signedIn()) {
        qWarning("%s could not sign in to devcloud", qPrintable(email));
        return false;
    }
    return true;
}

} // namespace orvane::test
