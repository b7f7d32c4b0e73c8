/*
 * Holds one account's parts and manages their lifetime. The constructor connects the session,
 * mirror, browser workspace and update service signals to notify, which re-emits them as one
 * changed signal. It also registers a stop step for each part that is present, kept sorted by
 * Stage. stop() runs doStop through a shared task, so repeated or concurrent callers await the
 * same run. doStop cuts every watch connection and begins the session's shutdown, then awaits each
 * step in stage order, logging a failure and going on to the next step; the parts themselves are
 * freed only when the graph is destroyed.
 */
#include "accountgraph.h"

#include "mirrorupdatetriggers.h"
#include "mirrorworkrecords.h"
#include "workspacemirroradapter.h"

#include <browser/browserworkspaceservice.h>
#include <codex/codexruntime.h>
#include <codex/codexservice.h>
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

#include <QPointer>

#include <algorithm>

namespace orvane {

// These are defined here rather than in the header because the part types are only
// forward-declared there, and unique_ptr needs complete types to destroy or move-assign them.
AccountParts::AccountParts() = default;
AccountParts::AccountParts(AccountParts &&) noexcept = default;
AccountParts &AccountParts::operator=(AccountParts &&) noexcept = default;
// Members go in the reverse of their order: the session first, the mirror last.
AccountParts::~AccountParts() = default;

AccountGraph::AccountGraph(QString accountId, AccountParts parts, QObject *parent)
    : QObject(parent)
    , m_accountId(std::move(accountId))
    , m_parts(std::move(parts))
{
    setObjectName(QStringLiteral("accountGraph"));
    // Kept as a local because it is used twice: once to watch the session and once to register the
    // Agent stop step at the end.
    CodexService *session = m_parts.session.get();
    if (session)
        watch(session, &CodexService::changed);
    if (MirrorSyncService *mirror = m_parts.mirror.get()) {
        watch(mirror, &MirrorSyncService::progressChanged);
        watch(mirror, &MirrorSyncService::realtimeStatusChanged);
        watch(mirror, &MirrorSyncService::desktopPresenceChanged);
    }
    if (BrowserWorkspaceService *browser = m_parts.browser.get())
        watch(browser, &BrowserWorkspaceService::changed);
    if (DesktopUpdateService *updates = m_parts.updates.get())
        watch(updates, &DesktopUpdateService::changed);

    // The order of registration here does not decide the stop order; addStopStep places each step
    // by its Stage. The lambdas capture raw pointers into m_parts, which the graph keeps for as
    // long as it keeps m_stopSteps.
    if (DesktopUpdateService *updates = m_parts.updates.get()) {
        // disposeService is a plain call, so it is wrapped in a coroutine that returns at once to
        // fit the step's Task signature. The mirror step below does the same.
        addStopStep(Stage::Updates, QStringLiteral("update service"), [updates]() -> QCoro::Task<void> {
            updates->disposeService();
            co_return;
        });
    }
    if (BrowserWorkspaceService *browser = m_parts.browser.get()) {
        addStopStep(Stage::Browser, QStringLiteral("browser workspace"), [browser] {
            return browser->disposeService();
        });
    }
    if (MirrorSyncService *mirror = m_parts.mirror.get()) {
        addStopStep(Stage::Mirror, QStringLiteral("mirror"), [mirror]() -> QCoro::Task<void> {
            mirror->dispose();
            co_return;
        });
    }
    if (MirrorToolServer *toolServer = m_parts.toolServer.get()) {
        addStopStep(Stage::ToolServer, QStringLiteral("tool server"), [toolServer] {
            return toolServer->close();
        });
    }
    if (session) {
        addStopStep(Stage::Agent, QStringLiteral("agent"), [session] {
            return session->shutdown();
        });
    }
}

AccountGraph::~AccountGraph() = default;

void AccountGraph::addStopStep(Stage stage, QString name, std::function<QCoro::Task<void>()> stop)
{
    // The comparator makes upper_bound return the first step whose stage is strictly greater, so a
    // new step goes after every step of its own stage. For example, adding Browser to [Browser,
    // Mirror] gives [Browser, Browser(new), Mirror]. This relies on m_stopSteps staying sorted,
    // which holds because steps are inserted only here.
    const auto after = std::upper_bound(m_stopSteps.begin(),
                                        m_stopSteps.end(),
                                        stage,
                                        [](Stage wanted, const StopStep &step) {
                                            return wanted < step.stage;
                                        });
    m_stopSteps.insert(after, StopStep{stage, std::move(name), std::move(stop)});
}

void AccountGraph::notify()
{
    // Once stop() has set m_stop, changed is never emitted again, whatever still reaches this
    // slot.
    if (!m_stop)
        Q_EMIT changed();
}

QCoro::Task<void> AccountGraph::stop()
{
    // Only the first call creates the task; every later call finds m_stop set and awaits the same
    // task, so doStop runs once.
    if (!m_stop)
        m_stop = SharedTask<void>(doStop());
    // The awaited task is a copy held in this coroutine's frame, not the graph's member.
    const SharedTask<void> stop = *m_stop;
    co_await stop;
}

QCoro::Task<void> AccountGraph::doStop()
{
    // This pointer detects whether the graph is deleted while a step is awaited; it is checked
    // after each step.
    QPointer self(this);
    // The connections are cut before anything stops, so no part's signal reaches notify during the
    // stop.
    for (const QMetaObject::Connection &watch : std::as_const(m_watches))
        disconnect(watch);
    m_watches.clear();
    // The session takes no new action and notifies no more while the parts below it stop.
    if (m_parts.session)
        m_parts.session->beginShutdown();

    // Each part is stopped even when the one before failed: the agent must not outlive us.
    const QString account = m_accountId;
    // The account id and the steps are copied into the frame because the members are gone if the
    // graph is deleted while a step is awaited.
    const QList<StopStep> steps = m_stopSteps;
    for (const StopStep &step : steps) {
        try {
            // Each stop function is called here, so its task is created only when its turn comes.
            co_await step.stop();
        } catch (...) {
            // Any exception is caught, so a failing step never ends the loop early.
            diag(QStringLiteral("Orvane account %1: stopping the %2 failed: %3")
                         .arg(account, step.name, failureDetail(std::current_exception())));
        }
        // If the graph was deleted during the await, the remaining steps' captured pointers point
        // into parts it freed, so the loop ends here.
        if (!self)
            co_return;
    }
}

} // namespace orvane
