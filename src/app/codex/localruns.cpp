/*
 * Tracks the one cloud run record of the current local turn. start creates it through WorkRecords,
 * marks it running and records activity steps, and finish closes it. m_run holds the run id and
 * the last activity sequence while the run is open, and m_view keeps the displayed status and
 * steps, even after finish. A generation counter rises on each start and finish, so an older
 * doStart resuming after an await drops its result. Activity and finish writes run detached and
 * only log failures; panel flags follow the run and the browser.
 */
#include "localruns.h"

#include "failurekind.h"
#include "turntext.h"

#include <core/async.h>
#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/json.h>
#include <core/timetext.h>
#include <ports/workrecords.h>

#include <QJsonObject>
#include <QPointer>

namespace orvane {
LocalRuns::LocalRuns(WorkRecords *records, QObject *parent)
    : QObject(parent)
    , m_records(records)
{}

std::optional<qint64> LocalRuns::runID() const
{
    // Only while a run is open; finish clears m_run but keeps m_view.
    return m_run ? std::optional<qint64>(m_run->runID) : std::nullopt;
}

void LocalRuns::notify()
{
    // Once closed, changes are no longer signalled.
    if (!m_closed)
        Q_EMIT changed();
}

// Clears the run and the view and closes the activity panel; the browser panel flag is left as it
// is.
void LocalRuns::reset()
{
    m_run.reset();
    m_view.reset();
    m_flags.activityPanelOpen = false;
}

QCoro::Task<void> LocalRuns::start(qint64 conversationID,
                                   std::optional<QString> modelProfileID,
                                   QString prompt,
                                   qsizetype earlierMessages)
{
    // The generation is bumped before resetting, so any pending doStart sees a mismatch. The reset
    // is signalled even when no records exist.
    const quint64 generation = ++m_generation;
    reset();
    notify();
    if (!m_records || m_closed)
        co_return;
    co_await doStart(conversationID, modelProfileID, prompt, earlierMessages, generation);
}

QCoro::Task<void> LocalRuns::doStart(qint64 conversationID,
                                     std::optional<QString> modelProfileID,
                                     QString prompt,
                                     qsizetype earlierMessages,
                                     quint64 generation)
{
    QPointer self(this);
    // Captures by reference and is rechecked after each await; the call is stale once the object
    // is gone, closed, or a newer start or finish ran.
    const auto current = [&] { return self && !m_closed && m_generation == generation; };
    try {
        const QString firstPart = turntext::firstCodePoints(prompt, kPromptLimit);
        const QJsonObject created = co_await m_records->createRun(
                conversationID, modelProfileID, firstPart);
        if (!current())
            co_return;
        // Without a positive id the call ends quietly with no run.
        const auto runID = json::positiveNumber(
                created.value(QLatin1StringView("item")).toObject().value(QLatin1StringView("id")));
        if (!runID)
            co_return;
        m_run = Run{*runID, 0};
        m_view = WrenRunView{*runID, QStringLiteral("queued"), {}};
        notify();
        // The first step gets sequence 1 and is recorded while the view is still queued.
        recordActivity(QStringLiteral("conversation.context"),
                       QStringLiteral("completed"),
                       QStringLiteral("Konuşma bağlamı hazırlandı"),
                       QString::number(earlierMessages)
                               + QStringLiteral(" önceki mesaj kullanılabilir."));
        const QString running = QStringLiteral("running");
        const std::optional<QString> none;
        co_await m_records->updateRun(*runID, running, none, none);
        if (!current() || !m_view)
            co_return;
        m_view = WrenRunView{m_view->runID, running, m_view->steps};
        notify();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!current())
            co_return;
        diag(QStringLiteral("Orvane run could not be created: ") + failureKind(failure)
             + QStringLiteral(": ") + failureDetail(failure));
        reset();
        notify();
    }
}

void LocalRuns::recordActivity(const QString &kind,
                               const QString &status,
                               const QString &title,
                               const std::optional<QString> &detail)
{
    if (!m_run || !m_view)
        return;
    // The sequence rises per step, for example 1, 2, 3 within one run, and each detached send
    // carries its own number.
    const qint64 sequence = ++m_run->sequence;
    QList<WrenActivityStep> steps = m_view->steps;
    steps.append(WrenActivityStep{status, title, detail});
    m_view = WrenRunView{m_view->runID, m_view->status, steps};
    // The activity panel opens on its own only while the run is active.
    if (m_view->isActive())
        m_flags.activityPanelOpen = true;
    notify();
    runDetached(sendActivity(m_run->runID, sequence, kind, status, title, detail),
                this,
                QStringLiteral("Orvane run activity"));
}

QCoro::Task<void> LocalRuns::sendActivity(qint64 runID,
                                          qint64 sequence,
                                          QString kind,
                                          QString status,
                                          QString title,
                                          std::optional<QString> detail)
{
    RunActivity activity;
    activity.runID = runID;
    activity.sequence = sequence;
    activity.activityKind = kind;
    activity.status = status;
    activity.displayTitle = title;
    activity.displayDetail = detail;
    activity.startedAt = nowIsoUtc();
    // Completed and failed steps get completedAt equal to startedAt; other statuses leave it
    // unset.
    if (status == u"completed" || status == u"failed")
        activity.completedAt = activity.startedAt;
    try {
        co_await m_records->recordRunActivity(activity);
    } catch (...) {
        diag(QStringLiteral("Orvane run activity could not be recorded: ")
             + failureKind(std::current_exception()));
    }
}

void LocalRuns::finish(const QString &status, const std::optional<QString> &summary)
{
    // Bumped even with no run, so finishing while createRun is pending makes that doStart return
    // without setting m_run.
    ++m_generation;
    if (!m_run)
        return;
    const qint64 runID = m_run->runID;
    m_run.reset();
    // The view keeps its steps under the final status, so the panel can still show the result.
    if (m_view)
        m_view = WrenRunView{m_view->runID, status, m_view->steps};
    m_flags.activityPanelOpen = false;
    notify();
    std::optional<QString> result;
    // A summary that is blank after trimming is sent as none; otherwise it is cut to kSummaryLimit
    // code points.
    if (summary) {
        const QString trimmed = summary->trimmed();
        if (!trimmed.isEmpty())
            result = turntext::firstCodePoints(trimmed, kSummaryLimit);
    }
    std::optional<QString> errorCode;
    // Only the "failed" status carries an error code.
    if (status == u"failed")
        errorCode = QStringLiteral("codex_turn_failed");
    runDetached(sendFinish(runID, status, result, errorCode), this, QStringLiteral("Orvane run"));
}

QCoro::Task<void> LocalRuns::sendFinish(qint64 runID,
                                        QString status,
                                        std::optional<QString> summary,
                                        std::optional<QString> errorCode)
{
    try {
        co_await m_records->updateRun(runID, status, summary, errorCode);
    } catch (...) {
        diag(QStringLiteral("Orvane run could not be finalized: ")
             + failureKind(std::current_exception()));
    }
}

void LocalRuns::setRunStatus(const QString &status)
{
    if (!m_view)
        return;
    m_view = WrenRunView{m_view->runID, status, m_view->steps};
    notify();
}

void LocalRuns::openPanel(bool browserRunActive)
{
    // Opening needs a run view or an active browser run.
    if (!m_view && !browserRunActive)
        return;
    m_flags.activityPanelOpen = true;
    notify();
}

void LocalRuns::closePanel()
{
    m_flags.activityPanelOpen = false;
    m_flags.browserPanelVisible = false;
    notify();
}

void LocalRuns::browserChanged(bool runActive)
{
    const BrowserPanelFlags before = m_flags;
    m_flags.onBrowserChanged(runActive, m_view && m_view->isActive());
    // Signals only when one of the two panel flags actually changed.
    if (m_flags.browserPanelVisible != before.browserPanelVisible
        || m_flags.activityPanelOpen != before.activityPanelOpen)
        notify();
}

void LocalRuns::showBrowserPanel(bool runActive)
{
    if (m_flags.showBrowserPanel(runActive))
        notify();
}

void LocalRuns::toggleBrowserPanel(bool runActive)
{
    if (m_flags.toggleBrowserPanel(runActive, m_view.has_value()))
        notify();
}

} // namespace orvane
