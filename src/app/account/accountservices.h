#pragma once

#include "accountgraph.h"
#include "apppaths.h"

#include <codex/runtimeaccount.h>

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

namespace orvane {

class ChannelMessenger;
class SecureStore;
class SessionRepository;

// What the per-account factory builds every account's graph from: the program's data layout,
// cloud session, keychain and host channels, the tool bridge the agent starts, and how an
// address is opened in the user's browser.
struct AccountServicesEnvironment
{
    AppPaths paths = AppPaths(QString());
    SessionRepository *session = nullptr;
    SecureStore *keychain = nullptr;
    ChannelMessenger *messenger = nullptr;
    QString toolBridge = mirrorMcpExecutable();
    RuntimeAccount::UrlOpener openUrl = openInDefaultBrowser;

    // Opens the address in the default browser; true when that worked.
    static QCoro::Task<bool> openInDefaultBrowser(QUrl url);
};

// Builds the service graph of one signed-in account, in order: mirror sync, browser workspace
// (initialised), loopback tool server (listening), desktop update service (initialised), the
// tool bridge's configuration and the agent runtime (not started), conversation store,
// connection state store and last the session service. Throws FormatError when the account id
// is not a decimal integer; a failure of any step takes down what was built so far.
QCoro::Task<std::unique_ptr<AccountGraph>> buildAccountServices(
        AccountServicesEnvironment environment, QString accountId);

// The factory the account gate calls.
AccountGraphFactory accountServiceFactory(AccountServicesEnvironment environment);

} // namespace orvane
