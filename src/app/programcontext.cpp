#include "programcontext.h"

#include <cloud/cloudurl.h>
#include <cloud/orvaneapi.h>
#include <cloud/secureauthvault.h>
#include <cloud/sessionrepository.h>
#include <core/securestore.h>

#include <QNetworkAccessManager>

namespace orvane {

ProgramContext::ProgramContext(AppPaths paths, QObject *parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    , m_network(std::make_unique<QNetworkAccessManager>())
    , m_keychain(std::make_unique<KeychainSecureStore>())
    , m_api(std::make_unique<OrvaneApi>(m_network.get(), cloudBaseUrlFromEnvironment()))
    , m_vault(std::make_unique<SecureAuthVault>(m_keychain.get()))
    , m_session(std::make_unique<SessionRepository>(m_api.get(), m_vault.get()))
{
    // Nothing is read here: the account gate restores the stored session after the first frame.
}

SecureStore *ProgramContext::keychain() const
{
    return m_keychain.get();
}

ProgramContext::~ProgramContext()
{
    // The session and the cloud client go before the HTTP client they use.
    m_session.reset();
    m_vault.reset();
    m_api.reset();
    m_keychain.reset();
    m_network.reset();
}

} // namespace orvane
