// CodexService: connecting the agent, its ChatGPT account, models and effort, the permission
// mode, and the active workspace.
#include "codexservice.h"

#include "approvalqueue.h"
#include "codexruntime.h"
#include "conversationlifecycle.h"
#include "failurekind.h"
#include "turnevents.h"

#include <cloud/authcontract.h>
#include <cloud/cloudsession.h>
#include <cloudsync/cloudconnectionsync.h>
#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/json.h>
#include <core/securestore.h>
#include <ports/toolservercontrol.h>
#include <ports/workspacemirror.h>

#include <QPointer>

namespace orvane {
// ---- connecting the agent ------------------------------------------------------------------

QCoro::Task<void> CodexService::doReconnect()
{
    // Guards every resumption below: after each co_await the service may have been destroyed or
    // disposed, and the chain stops there rather than touch its state.
    QPointer self(this);
    // A turn in progress, local or cloud-driven, cannot outlive the restart, so it is ended as
    // failed first; the cloud turn's thread takes precedence over the open conversation, and an
    // empty id is passed when neither exists.
    if (m_state.running || m_state.cloudTurn)
        m_events->endTurnAsFailed(m_state.cloudTurn
                                          ? m_state.cloudTurn->threadId
                                          : m_state.openConversationId.value_or(QString()));
    // Account, turn and readiness are cleared before the restart so that the notify below already
    // shows the screens a disconnected agent while the child restarts.
    m_account->reset();
    m_state.running = false;
    m_state.currentTurnId.reset();
    m_connection->markNotReady();
    notify();

    co_await m_connection->restart();
    if (!self || m_state.disposed)
        co_return;
    // Questions of the child that was replaced cannot be answered any more.
    m_approvals->dropStaleAgentRequests();
    // The account is read again from the new child; when connected() is then false, models, cloud
    // sync and the resume are all skipped.
    co_await m_account->read();
    if (!self || m_state.disposed || !connected())
        co_return;
    co_await loadModels();
    // m_cloudSync is rechecked after each await because setCloudSync may have replaced or cleared
    // it meanwhile.
    if (!self || m_state.disposed || !m_cloudSync)
        co_return;
    co_await m_cloudSync->syncConnection(m_state.activeAccessId);
    if (!self || m_state.disposed || !m_cloudSync)
        co_return;
    // The outbox is replayed only after the connection has been synced for the active workspace.
    co_await m_cloudSync->replayOutbox();
    if (!self || m_state.disposed || !m_state.openConversationId)
        co_return;
    // Last, the open conversation is resumed on the restarted agent under the workspace's current
    // contract.
    co_await m_lifecycle->resumeWithCurrentContract(*m_state.openConversationId);
}

// The periodic check started by initialize: it rereads the account, then syncs the connection and
// replays the outbox, with the same disposal and cloud-sync checks as doReconnect but without
// restarting the agent.
QCoro::Task<void> CodexService::healthProbe()
{
    QPointer self(this);
    co_await m_account->read();
    if (!self || m_state.disposed || !m_cloudSync)
        co_return;
    co_await m_cloudSync->syncConnection(m_state.activeAccessId);
    if (!self || m_state.disposed || !m_cloudSync)
        co_return;
    co_await m_cloudSync->replayOutbox();
}

// ---- the ChatGPT account -------------------------------------------------------------------

QCoro::Task<void> CodexService::doLogin()
{
    co_await m_account->login();
}

QCoro::Task<void> CodexService::doCancelLogin()
{
    QPointer self(this);
    co_await m_account->cancelSignIn();
    // A fixed message goes into lastError after cancelling, so the screen reports the cancelled
    // sign-in.
    if (self)
        m_state.lastError = QStringLiteral("Giriş iptal edildi.");
}

QCoro::Task<void> CodexService::doLogout()
{
    QPointer self(this);
    co_await m_account->logout();
    if (!self)
        co_return;
    // After sign-out the model offer and the open conversation with its messages are dropped; the
    // conversation list itself is kept.
    m_models->clearOffer();
    m_state.messages.clear();
    m_state.openConversationId.reset();
}

// ---- models and effort ---------------------------------------------------------------------

QCoro::Task<void> CodexService::loadModels()
{
    QPointer self(this);
    co_await m_models->load();
    // Profiles are published only once the models are loaded and only while the service still
    // exists.
    if (self)
        publishModelProfiles();
}

void CodexService::publishModelProfiles()
{
    // Skipped without a cloud sync or once disposed, so callers need not check either.
    if (m_cloudSync && !m_state.disposed)
        m_cloudSync->publishModelProfiles();
}

void CodexService::chooseModel(const QString &model)
{
    // A choice is ignored while no action may start or when ModelSelection refuses it; only an
    // accepted choice is saved and published.
    if (!canAct() || !m_models->chooseModel(model))
        return;
    saveConnectionState();
    publishModelProfiles();
}

void CodexService::chooseEffort(const QString &effort)
{
    if (!canAct() || !m_models->chooseEffort(effort))
        return;
    saveConnectionState();
    publishModelProfiles();
}

// ---- permission mode -----------------------------------------------------------------------

void CodexService::choosePermissionMode(PermissionMode mode)
{
    // Blocked while a turn runs; choosing the mode already in force saves nothing and notifies no
    // one.
    if (m_state.running || mode == m_state.connectionState.permissionMode)
        return;
    m_state.connectionState.permissionMode = mode;
    saveConnectionState();
    notify();
}

// ---- the active workspace ------------------------------------------------------------------

void CodexService::setActiveAccessId(std::optional<qint64> accessId)
{
    // Counted before the early returns, so even re-choosing the current workspace makes a pending
    // restoreActiveWorkspace discard its answer.
    ++m_workspaceChoices;
    if (accessId == m_state.activeAccessId || m_state.disposed)
        return;
    m_state.activeAccessId = accessId;
    // Leaving a workspace drops its approvals and unbinds the tool server's job automation.
    m_approvals->leaveWorkspace();
    m_toolServer->bindJobAutomation(std::nullopt);
    const Conversation *open = conversation();
    // Only a conversation bound to another workspace is closed; one bound to none stays open. With
    // open accessId 7 and new id 9 it closes; with no accessId it stays.
    if (open && open->accessId && open->accessId != accessId) {
        m_state.openConversationId.reset();
        m_state.messages.clear();
    }
    notify();
    // Both syncs run detached under their own labels, so the setter returns without waiting for
    // the cloud.
    if (m_cloudSync)
        runDetached(m_cloudSync->syncConnection(accessId),
                    this,
                    QStringLiteral("Orvane connection sync"));
    runDetached(syncMirror(accessId), this, QStringLiteral("Orvane mirror sync"));
}

QCoro::Task<void> CodexService::syncMirror(std::optional<qint64> accessId)
{
    if (!m_mirror)
        co_return;
    QPointer self(this);
    // The failure is kept and handled after the await, where self can be checked first.
    std::exception_ptr failure;
    try {
        co_await m_mirror->selectWorkspace(accessId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        // On success the model profiles are published for the newly selected workspace.
        publishModelProfiles();
        // Remote jobs queued for this desktop are taken up here once their intake exists.
        co_return;
    }
    diag(QStringLiteral("Orvane mirror sync failed: ") + failureKind(failure) + QStringLiteral(": ")
         + failureDetail(failure));
    // Rethrown only to pick a message by type: auth and format failures carry their own message
    // into lastError, anything else gets a general one.
    try {
        std::rethrow_exception(failure);
    } catch (const AuthFailure &e) {
        m_state.lastError = QStringLiteral("Yerel veri eşitleme: ") + e.message();
    } catch (const FormatError &e) {
        m_state.lastError = QStringLiteral("Yerel veri şeması sunucudan gelen veriyle uyuşmuyor: ")
                            + e.message();
    } catch (...) {
        m_state.lastError = QStringLiteral("Yerel çalışma alanı verileri eşitlenemedi.");
    }
    notify();
}

QCoro::Task<void> CodexService::restoreActiveWorkspace()
{
    // Needs a signed-in cloud session; a failed bootstrap request is only logged and leaves the
    // workspace as it is.
    if (!m_session->signedIn() || m_state.disposed)
        co_return;
    QPointer self(this);
    const quint64 choicesBefore = m_workspaceChoices;
    QJsonObject bootstrap;
    try {
        bootstrap = co_await m_session->authenticated(endpoints::kAppBootstrap);
    } catch (...) {
        diag(QStringLiteral("Orvane mirror workspace bootstrap failed: ")
             + failureKind(std::current_exception()));
        co_return;
    }
    if (!self || m_state.disposed)
        co_return;
    // The user (or the workspace list) chose a workspace meanwhile: that choice stands.
    if (m_workspaceChoices != choicesBefore)
        co_return;
    // The workspace is applied only when activeContext is an object whose accessID yields a
    // positive id, and through setActiveAccessId so the usual switch (approvals, syncs) runs.
    const QJsonValue active = bootstrap.value(QLatin1StringView("activeContext"));
    if (!active.isObject())
        co_return;
    if (const auto accessId = json::positiveId(
                active.toObject().value(QLatin1StringView("accessID"))))
        setActiveAccessId(*accessId);
}

} // namespace orvane
