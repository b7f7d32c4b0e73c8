/*
 * Builds one signed-in account's services in dependency order, each constructed on pointers to
 * those made before it, and hands them to an AccountGraph that owns them. The account id is
 * checked and the account's directory created before anything is built. Three steps are awaited:
 * browser initialisation, tool server start and update service initialisation. If any of them or
 * any constructor throws, the coroutine ends with the parts built so far still in the local
 * AccountParts, whose destructor frees them. The factory wraps the builder so that each call gets
 * its own copy of the environment.
 */
#include "accountservices.h"

#include "mirrorupdatetriggers.h"
#include "mirrorworkrecords.h"
#include "workspacemirroradapter.h"

#include <browser/browserworkspaceservice.h>
#include <cloud/sessionrepository.h>
#include <codex/codexruntime.h>
#include <codex/codexservice.h>
#include <codex/localmcpconfiguration.h>
#include <core/diagnostics.h>
#include <core/failure.h>
#include <mirror/mirrorsyncservice.h>
#include <mirror/mirrorsynctoolbackend.h>
#include <mirror/mirrortoolserver.h>
#include <storage/jsonconversationstore.h>
#include <storage/secureconnectionstatestore.h>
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
    // The regex is compiled once. At most 18 digits always fits a qint64, since 999999999999999999
    // is below 9223372036854775807. An empty id or "-1" is refused, while "007" passes and becomes
    // 7.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    if (!digits.match(accountId).hasMatch())
        throw FormatError(QStringLiteral("Hesap kimliği geçersiz."));
    // This conversion cannot fail or overflow, because the match above already restricted the id.
    return accountId.toLongLong();
}

} // namespace

QCoro::Task<bool> AccountServicesEnvironment::openInDefaultBrowser(QUrl url)
{
    // The result of openUrl, false when no handler opens the address, is returned as an already
    // finished task so it matches the UrlOpener type.
    co_return QDesktopServices::openUrl(url);
}

QCoro::Task<std::unique_ptr<AccountGraph>> buildAccountServices(
        AccountServicesEnvironment environment, QString accountId)
{
    const AppPaths &paths = environment.paths;
    SessionRepository *session = environment.session;
    // This assertion is checked only in debug builds.
    Q_ASSERT(session && environment.keychain);
    // The id is validated first, so an invalid id throws before any directory is created.
    const qint64 number = accountNumber(accountId);
    const QString accountDirectory = paths.accountDirectory(accountId);
    // mkpath also creates missing parent directories, and it returns true when the directory
    // already exists.
    if (!QDir().mkpath(accountDirectory))
        throw StateError(QStringLiteral("Hesap klasörü oluşturulamadı."));

    // From here on, a throw leaves the parts built so far in this local, whose destructor frees
    // them.
    AccountParts parts;
    // The mirror is built first because the work records, workspace adapter, update triggers and
    // tool backend all take its pointer.
    parts.mirror = std::make_unique<MirrorSyncService>(
            paths.mirrorDirectory(accountId), session, number, environment.keychain);
    // The cloud's records of runs, activity and model profiles go through the mirror sync
    // service; the session service builds its cloud conversation sync on them.
    parts.workRecords = std::make_unique<MirrorWorkRecords>(parts.mirror.get());
    parts.workspaceMirror = std::make_unique<WorkspaceMirrorAdapter>(parts.mirror.get());
    parts.updateTriggers = std::make_unique<MirrorUpdateTriggers>(parts.mirror.get());

    parts.browser = std::make_unique<BrowserWorkspaceService>(paths.browserDirectory(accountId),
                                                              accountId);
    // This is awaited before the tool server is built, because the server is constructed on the
    // browser.
    co_await parts.browser->initialize();

    parts.toolBackend = std::make_unique<MirrorSyncToolBackend>(parts.mirror.get());
    parts.toolServer = std::make_unique<MirrorToolServer>(parts.toolBackend.get(),
                                                          parts.browser.get());
    // The server is started before its bridge arguments are read further down.
    co_await parts.toolServer->start();

    DesktopUpdateService::Options updateOptions;
    updateOptions.updatesDirectory = paths.updatesDirectory(accountId);
    // The session-backed implementation is stored behind the UpdateCloud interface that the update
    // service takes.
    parts.updateCloud = std::make_unique<SessionUpdateCloud>(session);
    parts.updatePlatform = std::make_unique<MethodChannelDesktopUpdatePlatform>(
            environment.messenger);
    parts.updates = std::make_unique<DesktopUpdateService>(parts.updateCloud.get(),
                                                           parts.updateTriggers.get(),
                                                           parts.updatePlatform.get(),
                                                           std::move(updateOptions));
    co_await parts.updates->initialize();

    LocalMcpConfiguration toolBridge;
    toolBridge.executable = environment.toolBridge;
    toolBridge.arguments = parts.toolServer->bridgeArguments();
    // The runtime uses the session directory and agent home shared by all accounts, not paths
    // under the account directory.
    parts.runtime = std::make_unique<CodexRuntime>(
            paths.sessionDirectory(), paths.codexHome(), std::move(toolBridge));
    parts.conversations = std::make_unique<JsonConversationStore>(
            paths.conversationsFile(accountId));
    parts.connectionState = std::make_unique<SecureConnectionStateStore>(environment.keychain,
                                                                         accountId);

    CodexServiceParts sessionParts;
    sessionParts.session = session;
    sessionParts.runtime = parts.runtime.get();
    sessionParts.conversationStore = parts.conversations.get();
    sessionParts.connectionStateStore = parts.connectionState.get();
    sessionParts.toolServer = parts.toolServer.get();
    sessionParts.workingDirectory = paths.sessionDirectory();
    // The lambda keeps the session pointer and its own copy of the id. It reports true only while
    // someone is signed in and the signed-in user's id equals this account's id.
    sessionParts.isCurrentAccount = [session, accountId] {
        return session->signedIn() && session->userId() == accountId;
    };
    sessionParts.openUrl = environment.openUrl;
    sessionParts.mirror = parts.workspaceMirror.get();
    sessionParts.browser = parts.browser.get();
    sessionParts.workRecords = parts.workRecords.get();
    // Usage limits (and with them the file paths.pendingLimitResetFile(accountId)) join here
    // once their service exists.
    parts.session = std::make_unique<CodexService>(std::move(sessionParts));

    // The tool server asks the user through the session service's approval queue; once the
    // service is gone it refuses.
    parts.toolServer->setApprovalCallback(
            [service = QPointer<CodexService>(parts.session.get())](QString title,
                                                                     QString detail) {
                // Once the CodexService is deleted the QPointer reads null, and the callback
                // returns a task that completes at once with false.
                if (!service)
                    return []() -> QCoro::Task<bool> { co_return false; }();
                return service->requestCapabilityApproval(title, detail);
            });

    // The parts move into the graph, whose constructor connects their signals and registers their
    // stop steps.
    auto graph = std::make_unique<AccountGraph>(accountId, std::move(parts));
    diag(QStringLiteral("Orvane account services built: account=%1").arg(accountId));
    co_return graph;
}

AccountGraphFactory accountServiceFactory(AccountServicesEnvironment environment)
{
    // The environment is captured by value once, and each call works on a fresh copy of it.
    return [environment](QString accountId) {
        // Exact copies (g++ 12: see README, Conventions).
        AccountServicesEnvironment copy = environment;
        return buildAccountServices(std::move(copy), std::move(accountId));
    };
}

} // namespace orvane
