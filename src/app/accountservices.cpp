/*
 * Builds one account's services into an AccountGraph, then creates the session service and makes
 * the graph its Qt child, so the returned CodexService owns every part. The id is validated and
 * the account directory created first. Browser initialisation, tool server start and update
 * initialisation are then awaited in that order, each on parts built before it. Until the graph is
 * released near the end, a thrown exception frees it through its unique_ptr, and its destructor
 * resets the parts from last to first. Two factories for the account gate are also defined: one
 * builds services, the other builds the desktop page.
 */
#include "accountservices.h"

#include "accountgraph.h"
#include "mirrorupdatetriggers.h"
#include "mirrorworkspace.h"

#include <browser/browserworkspaceservice.h>
#include <cloud/sessionrepository.h>
#include <codex/codexruntime.h>
#include <codex/codexservice.h>
#include <codex/localmcpconfiguration.h>
#include <codex/mirrorworkrecords.h>
#include <core/diagnostics.h>
#include <core/failure.h>
#include <mirror/mirrorsyncservice.h>
#include <mirror/mirrorsynctoolbackend.h>
#include <mirror/mirrortoolserver.h>
#include <storage/jsonconversationstore.h>
#include <storage/secureconnectionstatestore.h>
#include <ui/desktop/desktoppage.h>
#include <update/desktopupdateplatform.h>
#include <update/desktopupdateservice.h>
#include <update/updatecloud.h>

#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QRegularExpression>

namespace orvane {
namespace {

// The cloud user id as the mirror's account number: decimal digits only.
qint64 accountNumber(const QString &accountId)
{
    // At most 18 digits always fits a qint64; "0042" gives 42, while "" and "-1" are refused.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    if (!digits.match(accountId).hasMatch())
        throw FormatError(QStringLiteral("Hesap kimliği geçersiz."));
    return accountId.toLongLong();
}

} // namespace

QCoro::Task<bool> AccountServicesEnvironment::openInDefaultBrowser(QUrl url)
{
    // The result of openUrl is returned as an already finished task to match the opener type.
    co_return QDesktopServices::openUrl(url);
}

QCoro::Task<std::unique_ptr<CodexService>> buildAccountServices(
        AccountServicesEnvironment environment, QString accountId)
{
    const AppPaths &paths = environment.paths;
    SessionRepository *session = environment.session;
    Q_ASSERT(session && environment.keychain);
    // The id is checked before mkpath, so an invalid id creates no directory.
    const qint64 number = accountNumber(accountId);
    const QString accountDirectory = paths.accountDirectory(accountId);
    if (!QDir().mkpath(accountDirectory))
        throw StateError(QStringLiteral("Hesap klasörü oluşturulamadı."));

    // The graph stays in this unique_ptr until it is released, so any throw before that frees it
    // and the parts it holds.
    auto graph = std::make_unique<AccountGraph>(accountId);
    graph->mirror = std::make_unique<MirrorSyncService>(
            paths.mirrorDirectory(accountId), session, number, environment.keychain);
    // The mirror's pointer is shared with the workspace adapter and the update triggers; both are
    // reset before the mirror.
    graph->workspaceMirror = std::make_unique<MirrorWorkspace>(graph->mirror.get());
    graph->updateTriggers = std::make_unique<MirrorUpdateTriggers>(graph->mirror.get());

    graph->browser = std::make_unique<BrowserWorkspaceService>(paths.browserDirectory(accountId),
                                                               accountId);
    // This is awaited before the tool server is built, because the server is constructed on the
    // browser.
    co_await graph->browser->initialize();

    graph->toolBackend = std::make_unique<MirrorSyncToolBackend>(graph->mirror.get());
    graph->toolServer = std::make_unique<MirrorToolServer>(graph->toolBackend.get(),
                                                           graph->browser.get());
    // The server is started before its bridge arguments are read below.
    co_await graph->toolServer->start();

    DesktopUpdateService::Options updateOptions;
    updateOptions.updatesDirectory = paths.updatesDirectory(accountId);
    graph->updateCloud = std::make_unique<SessionUpdateCloud>(session);
    graph->updatePlatform = std::make_unique<MethodChannelDesktopUpdatePlatform>(
            environment.messenger);
    graph->updates = std::make_unique<DesktopUpdateService>(graph->updateCloud.get(),
                                                            graph->updateTriggers.get(),
                                                            graph->updatePlatform.get(),
                                                            std::move(updateOptions));
    // Initialisation is awaited before the runtime and stores are built.
    co_await graph->updates->initialize();

    LocalMcpConfiguration toolBridge;
    toolBridge.executable = environment.toolBridge;
    // The arguments come from the tool server, which was started above.
    toolBridge.arguments = graph->toolServer->bridgeArguments();
    graph->runtime = std::make_unique<CodexRuntime>(
            paths.sessionDirectory(), paths.codexHome(), std::move(toolBridge));
    graph->conversations = std::make_unique<JsonConversationStore>(
            paths.conversationsFile(accountId));
    graph->connectionState = std::make_unique<SecureConnectionStateStore>(environment.keychain,
                                                                          accountId);

    CodexServiceParts parts;
    parts.session = session;
    parts.runtime = graph->runtime.get();
    parts.conversationStore = graph->conversations.get();
    parts.connectionStateStore = graph->connectionState.get();
    parts.toolServer = graph->toolServer.get();
    parts.workingDirectory = paths.sessionDirectory();
    // The lambda keeps the session pointer and its own copy of the id. It reports true only while
    // someone is signed in and the signed-in user's id equals this account's id.
    parts.isCurrentAccount = [session, accountId] {
        return session->signedIn() && session->userId() == accountId;
    };
    parts.openUrl = environment.openUrl;
    parts.mirror = graph->workspaceMirror.get();
    parts.browser = graph->browser.get();
    parts.updates = graph->updates.get();
    // The cloud's records of runs, activity and model profiles go through the mirror sync
    // service; the session service builds its cloud conversation sync on them.
    graph->workRecords = std::make_unique<MirrorWorkRecords>(graph->mirror.get());
    // The work records are built after the other parts but still on the mirror; the graph's
    // destructor resets them before the mirror.
    parts.workRecords = graph->workRecords.get();
    // Usage limits (and with them the file paths.pendingLimitResetFile(accountId)) join here
    // once their service exists.
    auto service = std::make_unique<CodexService>(std::move(parts));
    // The graph is released only once the service exists, so a throwing CodexService constructor
    // still leaves the graph to its unique_ptr. After setParent, Qt deletes the graph together
    // with the service.
    AccountGraph *owned = graph.release();
    owned->setParent(service.get());

    // The tool server asks the user through the session service's approval queue; once the
    // service is gone it refuses.
    owned->toolServer->setApprovalCallback(
            [service = QPointer<CodexService>(service.get())](QString title, QString detail) {
                // Once the service is deleted the QPointer reads null, and the callback returns a
                // task that completes at once with false.
                if (!service)
                    return []() -> QCoro::Task<bool> { co_return false; }();
                return service->requestCapabilityApproval(title, detail);
            });

    diag(QStringLiteral("Orvane account services built: account=%1").arg(accountId));
    // The caller now owns the service, and through it the graph.
    co_return service;
}

AccountGate::ServiceFactory accountServiceFactory(AccountServicesEnvironment environment)
{
    // The environment is captured by value once, and each call works on a fresh copy of it.
    return [environment](QString accountId) {
        // Exact copies: g++ 12 destroys an argument converted for a coroutine parameter twice.
        AccountServicesEnvironment copy = environment;
        return buildAccountServices(std::move(copy), std::move(accountId));
    };
}

AccountGate::PageFactory desktopPageFactory(SessionRepository *session, ChannelMessenger *messenger)
{
    // The session and messenger pointers are captured as they are, and the factory is called once
    // for each service it receives.
    return [session, messenger](CodexService *service) -> QWidget * {
        // The page shows the account's browser workspace, mirror and updates from the graph
        // the service owns; a service built elsewhere (tests) has none of them.
        DesktopPageServices services;
        services.channels = messenger;
        // The empty name matches any object name, and only direct children are searched, which
        // finds the graph parented to the service above. When there is none, the browser, mirror
        // and updates entries keep their default values.
        if (const auto *graph = service->findChild<AccountGraph *>(QString(),
                                                                   Qt::FindDirectChildrenOnly)) {
            services.browser = graph->browser.get();
            services.mirror = graph->mirror.get();
            services.updates = graph->updates.get();
        }
        // The page is returned without a parent, so whoever calls the factory takes the widget.
        return new DesktopPage(service, session, std::move(services));
    };
}

} // namespace orvane
