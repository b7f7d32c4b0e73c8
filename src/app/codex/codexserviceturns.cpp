// CodexService: the façade of conversations, turns, approvals and the activity panel. The work
// is done by ConversationLifecycle, TurnStarter, TurnEvents, ApprovalQueue and LocalRuns.
#include "codexservice.h"

#include "approvalqueue.h"
#include "conversationlifecycle.h"
#include "localruns.h"
#include "spokenoutput.h"
#include "turnstarter.h"

#include <cloudsync/cloudconversationsync.h>
#include <ports/browserworkspace.h>
#include <ports/toolservercontrol.h>
#include <storage/jsonconversationstore.h>

namespace orvane {

// ---- state ---------------------------------------------------------------------------------

QList<Conversation> CodexService::visibleConversations() const
{
    QList<Conversation> visible;
    for (const Conversation &conversation : m_state.conversations) {
        // With no active workspace only unbound conversations pass, since an engaged accessId
        // never equals an empty one.
        if (!conversation.accessId || conversation.accessId == m_state.activeAccessId)
            visible.append(conversation);
    }
    return visible;
}

std::optional<CodexApproval> CodexService::pendingApproval() const
{
    // Returned as a copy, so the caller's value survives later changes to the queue.
    if (const CodexApproval *pending = m_approvals->pending())
        return *pending;
    return std::nullopt;
}

qsizetype CodexService::queuedApprovals() const
{
    return m_approvals->waiting();
}

const std::optional<WrenRunView> &CodexService::runView() const
{
    return m_runs->runView();
}

bool CodexService::activityPanelOpen() const
{
    return m_runs->activityPanelOpen();
}

bool CodexService::browserPanelVisible() const
{
    return m_runs->browserPanelVisible();
}

// ---- conversations -------------------------------------------------------------------------

QCoro::Task<void> CodexService::saveConversations()
{
    // The list is copied before the await so later edits to m_state.conversations cannot change
    // what is being written.
    const QList<Conversation> list = m_state.conversations;
    co_await m_conversationStore->save(list);
}

void CodexService::saveConversationsLater()
{
    // Runs the save detached under its label for parts that cannot wait for it.
    runDetached(saveConversations(), this, QStringLiteral("Orvane conversation list save"));
}

QCoro::Task<void> CodexService::newConversation()
{
    // Returns silently when disconnected, while a turn runs, or when beginAction declines;
    // failures inside the create end up in lastError with the fallback text.
    if (!connected() || m_state.running || !beginAction())
        co_return;
    co_await runAction(m_lifecycle->create(), QStringLiteral("Konuşma oluşturulamadı."));
}

QCoro::Task<void> CodexService::select(const Conversation &conversation)
{
    // Only the id is passed on, by value, so the caller's Conversation may go away while the
    // coroutine runs.
    return selectAction(conversation.id);
}

QCoro::Task<void> CodexService::selectAction(QString conversationId)
{
    if (!connected() || m_state.running || !beginAction())
        co_return;
    co_await runAction(m_lifecycle->select(conversationId),
                       QStringLiteral("Konuşma devam ettirilemedi."));
}

QCoro::Task<void> CodexService::archiveConversation()
{
    // Archiving needs no connection, only an open conversation and no running turn.
    if (m_state.running || !conversation() || !beginAction())
        co_return;
    co_await runAction(m_lifecycle->archive(), QStringLiteral("Konuşma arşivlenemedi."));
}

// ---- turns ---------------------------------------------------------------------------------

QCoro::Task<bool> CodexService::send(const QString &text, const std::optional<QString> &displayText)
{
    return sendAction(text, displayText);
}

QCoro::Task<bool> CodexService::sendAction(QString text, std::optional<QString> displayText)
{
    // maySend judges the text before any action starts; the browser hears of the user's turn only
    // once the action has been accepted.
    if (!m_turns->maySend(text) || !beginAction())
        co_return false;
    if (m_browser)
        m_browser->userTurnStarted();
    // runAction yields no value, so the result travels through a shared flag; it stays false when
    // send throws.
    const auto started = std::make_shared<bool>(false);
    co_await runAction(startTurn(text, displayText, started),
                       QStringLiteral("Mesaj gönderilemedi."));
    co_return *started;
}

QCoro::Task<void> CodexService::startTurn(QString text,
                                          std::optional<QString> displayText,
                                          std::shared_ptr<bool> started)
{
    *started = co_await m_turns->send(text, displayText);
}

QCoro::Task<void> CodexService::interrupt()
{
    // Needs an open conversation and a known current turn id.
    if (!conversation() || !m_state.currentTurnId || !beginAction())
        co_return;
    co_await runAction(m_turns->interrupt(), QStringLiteral("Yanıt durdurulamadı."));
}

// ---- approvals -----------------------------------------------------------------------------

QCoro::Task<void> CodexService::resolveApproval(bool approve, bool forSession)
{
    // Not routed through beginAction, so answering an approval neither waits for nor blocks the
    // action in progress.
    co_await m_approvals->resolve(approve, forSession);
}

QCoro::Task<bool> CodexService::requestCapabilityApproval(const QString &title,
                                                          const QString &detail)
{
    // After disposal a task that answers false at once is returned and no question is queued.
    if (m_state.disposed)
        return []() -> QCoro::Task<bool> { co_return false; }();
    // The queue's coroutine gets its own copies (see MirrorSyncService::createRun).
    return m_approvals->askCapability(title, detail);
}

// ---- the activity panel --------------------------------------------------------------------

void CodexService::openActivityPanel()
{
    // The browser view is offered only while a browser run is active; without a browser service
    // there is none.
    m_runs->openPanel(m_browser && m_browser->hasActiveRun());
}

void CodexService::closeActivityPanel()
{
    m_runs->closePanel();
}

void CodexService::showBrowserPanel()
{
    m_runs->showBrowserPanel(m_browser && m_browser->hasActiveRun());
}

void CodexService::toggleBrowserPanel()
{
    m_runs->toggleBrowserPanel(m_browser && m_browser->hasActiveRun());
}

void CodexService::onBrowserChanged()
{
    if (m_state.disposed)
        return;
    // Passes the current run state so LocalRuns can drop the browser view once the run has ended.
    m_runs->browserChanged(m_browser->hasActiveRun());
    notify();
}

} // namespace orvane
