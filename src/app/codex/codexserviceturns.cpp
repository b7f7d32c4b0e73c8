// CodexService: the façade of conversations, turns, approvals and the activity panel. The work
// is done by ConversationLifecycle, TurnStarter, TurnEvents, ApprovalQueue and LocalRuns.
#include "codexservice.h"

#include "approvalqueue.h"
#include "browserworkspace.h"
#include "localruns.h"

namespace orvane {

// ---- state ---------------------------------------------------------------------------------

QList<Conversation> CodexService::visibleConversations() const
{
    QList<Conversation> visible;
    for (const Conversation &conversation : m_conversations) {
        if (!conversation.accessID || conversation.accessID == m_activeAccessId)
            visible.append(conversation);
    }
    return visible;
}

std::optional<CodexApproval> CodexService::pendingApproval() const
{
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

QCoro::Task<void> CodexService::newConversation()
{
    co_return;
}

QCoro::Task<void> CodexService::select(const Conversation &conversation)
{
    Q_UNUSED(conversation);
    return []() -> QCoro::Task<void> { co_return; }();
}

QCoro::Task<void> CodexService::archiveConversation()
{
    co_return;
}

// ---- turns ---------------------------------------------------------------------------------

QCoro::Task<void> CodexService::send(const QString &text, const std::optional<QString> &displayText)
{
    Q_UNUSED(text);
    Q_UNUSED(displayText);
    return []() -> QCoro::Task<void> { co_return; }();
}

QCoro::Task<void> CodexService::interrupt()
{
    co_return;
}

// ---- approvals -----------------------------------------------------------------------------

QCoro::Task<void> CodexService::resolveApproval(bool approve, bool forSession)
{
    co_await m_approvals->resolve(approve, forSession);
}

QCoro::Task<bool> CodexService::requestCapabilityApproval(QString title, QString detail)
{
    if (m_disposed)
        co_return false;
    co_return co_await m_approvals->askCapability(title, detail);
}

// ---- the activity panel --------------------------------------------------------------------

void CodexService::openActivityPanel()
{
    m_runs->openPanel(m_browser && m_browser->hasActiveRun());
}

void CodexService::closeActivityPanel()
{
    m_runs->closePanel();
}

} // namespace orvane
