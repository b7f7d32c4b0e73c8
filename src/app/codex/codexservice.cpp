// CodexService: construction, the action wrapper, the agent's events, start-up and shutdown.
// The account, model, permission and workspace operations are in codexservicesettings.cpp.
#include "codexservice.h"

#include "approvalqueue.h"
#include "codexmessage.h"
#include "codexruntime.h"
#include "codexsynchost.h"
#include "conversationlifecycle.h"
#include "developerinstructions.h"
#include "localruns.h"
#include "permissionpolicy.h"
#include "turnevents.h"
#include "turnstarter.h"

#include <cloud/cloudsession.h>
#include <cloudsync/cloudconversationsync.h>
#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/safefailure.h>
#include <ports/browserworkspace.h>
#include <ports/toolservercontrol.h>
#include <ports/usagelimits.h>
#include <ports/workspacemirror.h>
#include <storage/jsonconversationstore.h>
#include <storage/secureconnectionstatestore.h>

#include <QPointer>

namespace orvane {

// The session, runtime, both stores, the tool server, the account check and the URL opener are
// asserted below. Browser and usage are not asserted, and are null-checked wherever they are used.
CodexService::CodexService(CodexServiceParts parts, QObject *parent)
    : QObject(parent)
    , m_session(parts.session)
    , m_runtime(parts.runtime)
    , m_conversationStore(parts.conversationStore)
    , m_connectionStateStore(parts.connectionStateStore)
    , m_toolServer(parts.toolServer)
    , m_workingDirectory(std::move(parts.workingDirectory))
    , m_isCurrentAccount(std::move(parts.isCurrentAccount))
    , m_mirror(parts.mirror)
    , m_browser(parts.browser)
    , m_usage(parts.usage)
    , m_workRecords(parts.workRecords)
{
    // Q_ASSERT is active only in debug builds; release builds do not check these.
    Q_ASSERT(m_session && m_runtime && m_conversationStore && m_connectionStateStore
             && m_toolServer);
    Q_ASSERT(m_isCurrentAccount && parts.openUrl);

    // The hooks let AgentConnection read the service's state. It counts as idle only with no
    // action, no turn, no sign-in in progress and before disposal.
    AgentConnection::Hooks hooks;
    hooks.idle = [this] {
        return !m_state.busy && !m_state.running && !m_account->loginId() && !m_state.disposed;
    };
    hooks.actionRunning = [this] { return m_state.busy; };
    hooks.healthProbe = [this] { return healthProbe(); };
    hooks.reconnect = [this] { return reconnect(); };
    // The helpers receive this as their parent and are deleted with the service.
    m_connection = new AgentConnection(m_runtime, std::move(hooks), this);
    m_account = new RuntimeAccount(
            m_runtime, std::move(parts.openUrl), std::move(parts.signInHosts), this);
    m_models = new ModelSelection(m_runtime, this);
    m_spoken = new SpokenOutput(this);
    m_approvals = new ApprovalQueue(
            m_runtime, [this] { return m_state.activeAccessId; }, this);
    m_runs = new LocalRuns(m_workRecords, this);
    // The helpers below see the service only through the SessionHost interface.
    SessionHost &host = *this;
    // The sync host is given no parent; the destructor deletes it.
    m_syncHost = new CodexSyncHost(m_state, host, *m_account, *m_models);
    m_conversationSync = new CloudConversationSync(
            m_syncHost, m_session, m_workRecords, parts.usageRecorder, this);
    // m_cloudSync aliases the same object, and afterSignIn checks it for null.
    m_cloudSync = m_conversationSync;
    m_lifecycle = new ConversationLifecycle(
            m_state, host, {m_session, m_runtime, m_models, m_conversationSync}, this);
    m_turns = new TurnStarter(
            m_state,
            host,
            {m_runtime, m_toolServer, m_models, m_spoken, m_runs, m_lifecycle, m_conversationSync},
            this);
    m_events = new TurnEvents(m_state, {m_toolServer, m_spoken, m_runs, m_conversationSync}, this);

    // Every helper's change is re-emitted through notify, so nothing is emitted after disposal.
    const auto forward = [this] { notify(); };
    connect(m_connection, &AgentConnection::changed, this, forward);
    connect(m_account, &RuntimeAccount::changed, this, forward);
    connect(m_models, &ModelSelection::changed, this, forward);
    connect(m_approvals, &ApprovalQueue::changed, this, forward);
    // Approval changes also get their own signal besides the general one.
    connect(m_approvals, &ApprovalQueue::changed, this, &CodexService::approvalsChanged);
    connect(m_runs, &LocalRuns::changed, this, forward);
    // An expired sign-in shows up as the error line.
    connect(m_account, &RuntimeAccount::signInExpired, this, [this](const QString &message) {
        m_state.lastError = message;
        notify();
    });
    connect(m_spoken, &SpokenOutput::sayItem, this, &CodexService::sayItem);
    // The connection is kept so that beginShutdown can cut off the runtime's events.
    m_runtimeEvents = connect(
            m_runtime, &CodexRuntime::eventReceived, this, &CodexService::onRuntimeEvent);
    // The browser is optional; its subscription handle is kept for the same disconnect.
    if (m_browser)
        m_browserChanges = m_browser->subscribe(this, [this] { onBrowserChanged(); });
}

CodexService::~CodexService()
{
    // The sync refers to its host; it goes first.
    delete m_conversationSync;
    m_conversationSync = nullptr;
    // The host goes after the sync because it was never given a parent.
    delete m_syncHost;
}

void CodexService::notify()
{
    // Once disposed, the service stays silent.
    if (!m_state.disposed)
        Q_EMIT changed();
}

void CodexService::setTimings(AgentConnection::Timings connection,
                              std::chrono::milliseconds signInTimeout)
{
    m_connection->setTimings(connection);
    m_account->setSignInTimeout(signInTimeout);
}

// ---- state ---------------------------------------------------------------------------------

const Conversation *CodexService::conversation() const
{
    return m_state.openConversation();
}

bool CodexService::connected() const
{
    // Being connected requires both a ready runtime and a ChatGPT account.
    return runtimeReady() && m_account->isChatGpt();
}

bool CodexService::limitResetInProgress() const
{
    // Without a usage source, a limit reset is never in progress.
    return m_usage && m_usage->limitResetInProgress();
}

bool CodexService::canAct() const
{
    // This is stricter than beginAction: it also needs a ready runtime, no running turn and no
    // sign-in in progress.
    return runtimeReady() && !m_state.busy && !m_state.running && !limitResetInProgress()
           && !m_account->loginId() && m_isCurrentAccount();
}

QJsonObject CodexService::threadConfiguration() const
{
    return permissionpolicy::threadConfiguration(
            m_state.connectionState.permissionMode, m_workingDirectory, m_models->model());
}

QJsonObject CodexService::turnPermissionConfiguration() const
{
    return permissionpolicy::turnPermissions(m_state.connectionState.permissionMode,
                                             m_workingDirectory);
}

QString CodexService::developerInstructions(const WrenContract &contract) const
{
    // Without a browser, the instructions receive an empty sites list.
    const QByteArray sites = m_browser ? m_browser->browserContextJson(m_state.activeAccessId)
                                       : QByteArrayLiteral("{\"sites\":[]}");
    return orvane::developerInstructions(contract, sites);
}

// ---- the action wrapper --------------------------------------------------------------------

bool CodexService::beginAction()
{
    // The action is refused during another action, after disposal, during a limit reset or when
    // the account is not the current one. Callers then do nothing at all.
    if (m_state.busy || m_state.disposed || limitResetInProgress() || !m_isCurrentAccount())
        return false;
    // runAction clears busy again. The previous error is cleared so that the error line reflects
    // only this action.
    m_state.busy = true;
    m_state.lastError.reset();
    notify();
    return true;
}

QCoro::Task<void> CodexService::runAction(QCoro::Task<void> operation, QString fallback)
{
    // The QPointer shows whether the service was deleted while the operation was awaited.
    QPointer self(this);
    std::optional<QString> failure;
    try {
        co_await std::move(operation);
    } catch (const AuthFailure &e) {
        // An auth failure is shown as is, with its code in parentheses; for example, message "X"
        // with code "401" gives "X (401)".
        failure = e.code().isEmpty()
                          ? e.message()
                          : e.message() + QStringLiteral(" (") + e.code() + QLatin1Char(')');
    } catch (...) {
        // For any other failure, the detail goes to the diagnostics log and the user sees
        // safeFailure's text, with fallback as its default.
        diag(QStringLiteral("Orvane codex action failed: ")
             + failureDetail(std::current_exception()));
        failure = safeFailure(std::current_exception(), fallback);
    }
    // If the service is gone, nothing of it is touched.
    if (!self)
        co_return;
    if (failure)
        m_state.lastError = failure;
    // busy is cleared before actionEnded, so a pending restart finds the actionRunning hook false.
    m_state.busy = false;
    notify();
    // A crash restart that fell due while this action ran runs now.
    if (!m_state.disposed)
        m_connection->actionEnded();
}

QCoro::Task<void> CodexService::reconnect()
{
    // reconnect, login, cancelLogin and logout share this shape: each is silently refused when
    // beginAction declines, and otherwise runs with its own fallback message.
    if (beginAction())
        co_await runAction(doReconnect(), QStringLiteral("Codex bağlantısı kurulamadı."));
}

QCoro::Task<void> CodexService::login()
{
    if (beginAction())
        co_await runAction(doLogin(), QStringLiteral("Giriş başarısız."));
}

QCoro::Task<void> CodexService::cancelLogin()
{
    if (beginAction())
        co_await runAction(doCancelLogin(), QStringLiteral("Giriş iptal edilemedi."));
}

QCoro::Task<void> CodexService::logout()
{
    if (beginAction())
        co_await runAction(doLogout(), QStringLiteral("Codex bağlantısı kesilemedi."));
}

// ---- the agent's events --------------------------------------------------------------------

void CodexService::onRuntimeEvent(const QJsonObject &event)
{
    // After disposal events are ignored; beginShutdown also disconnects them.
    if (m_state.disposed)
        return;
    const QString method = event.value(QLatin1StringView("method")).toString();
    const QJsonObject params = event.value(QLatin1StringView("params")).toObject();
    // Approval requests go to the queue, told whether the permission mode is full access, and skip
    // the event handlers.
    if (CodexMessage::isApprovalRequest(method)) {
        m_approvals->addAgentRequest(method,
                                     params,
                                     m_state.connectionState.permissionMode
                                             == PermissionMode::fullAccess);
        notify();
        return;
    }
    if (method == u"runtime/crashed")
        handleCrash(params);
    else if (method == u"account/login/completed")
        handleSignInCompleted(params);
    else if (method == u"account/updated")
        m_account->accountUpdated(params);
    else
        m_events->handle(method, params);
    // Every other event ends with notify, whether or not anything changed.
    notify();
}

void CodexService::handleCrash(const QJsonObject &params)
{
    // The end of a child that a newer one has already replaced is old news.
    const QJsonValue generation = params.value(QLatin1StringView("generation"));
    // Only a numeric generation is compared; without one, the crash counts as the current child's.
    // For example, a crash of generation 3 while the runtime is at 4 is ignored.
    if (generation.isDouble() && quint64(generation.toInteger()) != m_runtime->generation())
        return;
    m_spoken->reset();
    // A turn of the dead child never completes: it ends here as failed, with what streamed so
    // far, and the questions it asked can no longer be answered.
    const bool turnOpen = m_state.running || m_state.cloudTurn;
    // The cloud turn's thread wins over the open conversation; with neither, the turn ends with an
    // empty id.
    if (turnOpen)
        m_events->endTurnAsFailed(m_state.cloudTurn
                                          ? m_state.cloudTurn->threadId
                                          : m_state.openConversationId.value_or(QString()));
    m_approvals->dropStaleAgentRequests();
    m_toolServer->setExplicitIntent(false);
    m_toolServer->bindJobAutomation(std::nullopt);
    m_account->reset();
    m_state.running = false;
    m_state.currentTurnId.reset();
    // The connection decides the error text that follows a crash.
    m_state.lastError = m_connection->noteCrash();
    notify();
}

bool CodexService::handleSignInCompleted(const QJsonObject &params)
{
    // There is no result when the event does not match the pending sign-in. Then nothing changes
    // and false is returned.
    const auto result = m_account->takeSignInResult(params);
    if (!result)
        return false;
    // A successful sign-in continues in the background; the label names it in diagnostics.
    if (result->success)
        runDetached(afterSignIn(), this, QStringLiteral("Orvane codex after sign-in"));
    else
        m_state.lastError = safeFailure(result->error,
                                        QStringLiteral("Giriş başarısız veya iptal edildi."));
    notify();
    return true;
}

QCoro::Task<void> CodexService::afterSignIn()
{
    QPointer self(this);
    std::exception_ptr failure;
    try {
        // The steps run in order: account, models, then cloud sync. Each later step is skipped
        // once the service is deleted or disposed.
        co_await m_account->read();
        if (self && !m_state.disposed)
            co_await loadModels();
        if (self && !m_state.disposed && m_cloudSync)
            co_await m_cloudSync->syncConnection(m_state.activeAccessId);
    } catch (...) {
        failure = std::current_exception();
    }
    // An error is shown only if the service still exists.
    if (!self || !failure)
        co_return;
    m_state.lastError = safeFailure(failure, QStringLiteral("Hesap bilgileri okunamadı."));
    notify();
}

// ---- start-up and shutdown ---------------------------------------------------------------

QCoro::Task<void> CodexService::initialize()
{
    // m_initializing is never cleared, so initialize runs at most once per service.
    if (m_initializing || m_state.disposed)
        co_return;
    m_initializing = true;
    QPointer self(this);
    // What could not be read stays in the error line until the user acts: the reconnect below
    // is an action and clears the line when it begins.
    QStringList startupErrors;

    try {
        // If loading fails, the conversation list keeps whatever it held before.
        QList<Conversation> loaded = co_await m_conversationStore->load();
        if (!self)
            co_return;
        m_state.conversations = std::move(loaded);
    } catch (...) {
        if (!self)
            co_return;
        startupErrors.append(QStringLiteral("Konuşma metadata dosyası okunamadı."));
        // The error is shown at once, while the rest of start-up continues.
        m_state.lastError = startupErrors.join(QLatin1Char('\n'));
    }
    notify();

    try {
        // This is the shared load that storeConnectionState also waits for.
        co_await loadConnectionState();
    } catch (...) {
        if (!self)
            co_return;
        startupErrors.append(QStringLiteral("Uygulama ayarları güvenli depodan okunamadı."));
        m_state.lastError = startupErrors.join(QLatin1Char('\n'));
    }
    if (!self || m_state.disposed)
        co_return;
    notify();

    // reconnect is an action and clears the error line when it begins, so the start-up errors are
    // put back below.
    co_await reconnect();
    if (!self || m_state.disposed)
        co_return;
    if (!startupErrors.isEmpty()) {
        // A failed connection is told after them.
        const std::optional<QString> shown = m_state.lastError;
        const QString startup = startupErrors.join(QLatin1Char('\n'));
        if (shown != startup) {
            // For example, start-up error "A" with connection error "B" gives "A\nB", and with a
            // successful connection gives "A". The inequality test keeps "A" from being doubled
            // when reconnect was refused and the line still holds it.
            m_state.lastError = shown ? startup + QLatin1Char('\n') + *shown : startup;
            notify();
        }
    }
    // The workspace is restored only after connecting; health checks start last.
    co_await restoreActiveWorkspace();
    if (!self || m_state.disposed)
        co_return;
    m_connection->startHealthChecks();
}

QCoro::Task<void> CodexService::shutdown()
{
    // The first caller creates the task and later callers await the same one, so doShutdown runs
    // once.
    if (!m_shutdown)
        m_shutdown = SharedTask<void>(doShutdown());
    const SharedTask<void> shutdown = *m_shutdown;
    co_await shutdown;
}

void CodexService::beginShutdown()
{
    if (m_state.disposed)
        return;
    // disposed is set first, so notify and the event handlers stay silent from here on.
    m_state.disposed = true;
    // A turn still running never completes for this session: it ends as failed, as at a
    // crash, and its writes are stored for the next start to send.
    if (m_state.running || m_state.cloudTurn)
        m_events->endTurnAsFailed(m_state.cloudTurn
                                          ? m_state.cloudTurn->threadId
                                          : m_state.openConversationId.value_or(QString()));
    m_spoken->close();
    m_approvals->clear();
    m_runs->close();
    // After this no runtime event or browser change reaches the service.
    disconnect(m_runtimeEvents);
    disconnect(m_browserChanges);
    m_account->reset();
}

QCoro::Task<void> CodexService::doShutdown()
{
    QPointer self(this);
    // beginShutdown runs before the first await, so the service is disposed as soon as shutdown is
    // called.
    beginShutdown();
    co_await m_connection->shutdown();
    // The last turns' writes are in the keychain before the service may go.
    if (self && m_conversationSync)
        co_await m_conversationSync->completionsStored();
}

// ---- connection state --------------------------------------------------------------------

QCoro::Task<void> CodexService::loadConnectionState()
{
    // Every caller awaits the same task, so the stored state is read once.
    if (!m_connectionStateLoad)
        m_connectionStateLoad = SharedTask<void>(doLoadConnectionState());
    const SharedTask<void> load = *m_connectionStateLoad;
    co_await load;
}

QCoro::Task<void> CodexService::doLoadConnectionState()
{
    QPointer self(this);
    const std::optional<QJsonObject> stored = co_await m_connectionStateStore->read();
    // With nothing stored, the defaults remain.
    if (!self || !stored)
        co_return;
    m_state.connectionState.merge(*stored);
    // The restored model preferences go straight to the model selection.
    m_models->restore(m_state.connectionState.preferredModel,
                      m_state.connectionState.preferredEffort);
}

void CodexService::saveConnectionState()
{
    // Saving is fire-and-forget; a failure reaches runDetached under this label.
    runDetached(storeConnectionState(), this, QStringLiteral("Orvane connection state save"));
}

QCoro::Task<void> CodexService::storeConnectionState()
{
    QPointer self(this);
    // Writing before the stored state was read would replace the cloud records kept there;
    // while it cannot be read, nothing is written over it.
    try {
        // A failed read becomes a StateError, so nothing is written over state that could not be
        // read.
        co_await loadConnectionState();
    } catch (...) {
        throw StateError(QStringLiteral(
                "Orvane connection state not saved: the stored state could not be read"));
    }
    if (!self)
        co_return;
    // The current model and effort are copied in at save time.
    m_state.connectionState.preferredModel = m_models->model();
    m_state.connectionState.preferredEffort = m_models->effort();
    co_await m_connectionStateStore->write(m_state.connectionState);
}

} // namespace orvane
