#pragma once

#include "wrenrunview.h"

#include <ports/browserpanelflags.h>

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

class WorkRecords;

// The cloud's run record of each turn started on this desktop, with its numbered activity
// steps, and what the activity panel shows: the run view, whether the panel is open and
// whether it shows the browser's preview (which follows the browser run). Cloud failures only
// reach the log; the turn never waits for a failed record. Emits `changed` after every change
// of the run view or the panel flags.
class LocalRuns final : public QObject
{
    Q_OBJECT

public:
    // Without `records` no run is created (the view stays empty).
    explicit LocalRuns(WorkRecords *records, QObject *parent = nullptr);

    const std::optional<WrenRunView> &runView() const { return m_view; }
    bool activityPanelOpen() const { return m_flags.activityPanelOpen; }
    bool browserPanelVisible() const { return m_flags.browserPanelVisible; }
    std::optional<qint64> runID() const;

    // Creates the run of a turn that starts now (the first 12000 code points of the prompt, and
    // the selected model profile, if any) and
    // records that the conversation's context is ready; the run is then "running". Never
    // throws: without a run the turn goes on unrecorded.
    QCoro::Task<void> start(qint64 conversationID,
                            std::optional<QString> modelProfileID,
                            QString prompt,
                            qsizetype earlierMessages);
    // Adds a step to the run (only while one runs) and records it with the cloud.
    void recordActivity(const QString &kind,
                        const QString &status,
                        const QString &title,
                        const std::optional<QString> &detail = std::nullopt);
    // Ends the run with `status` ("completed", "failed", "cancelled") and the summary.
    void finish(const QString &status, const std::optional<QString> &summary = std::nullopt);
    // Shows another status for the run on screen (remote runs).
    void setRunStatus(const QString &status);

    // Opens the panel when there is something to show (a run, or the browser's active run).
    void openPanel(bool browserRunActive);
    void closePanel();
    // The browser workspace changed; `runActive`: a browser run is in progress now. When a
    // browser run ends its preview is hidden, so the next run does not show it unasked.
    void browserChanged(bool runActive);
    // Shows the browser's preview in the opened panel, or shows and hides it; both only while
    // a browser run is in progress.
    void showBrowserPanel(bool runActive);
    void toggleBrowserPanel(bool runActive);
    // Shutdown: nothing is reported any more.
    void close() { m_closed = true; }

    static constexpr qsizetype kPromptLimit = 12000;
    static constexpr qsizetype kSummaryLimit = 12000;

Q_SIGNALS:
    void changed();

private:
    struct Run
    {
        qint64 runID = 0;
        qint64 sequence = 0;
    };

    QCoro::Task<void> doStart(qint64 conversationID,
                              std::optional<QString> modelProfileID,
                              QString prompt,
                              qsizetype earlierMessages,
                              quint64 generation);
    QCoro::Task<void> sendActivity(qint64 runID,
                                   qint64 sequence,
                                   QString kind,
                                   QString status,
                                   QString title,
                                   std::optional<QString> detail);
    QCoro::Task<void> sendFinish(qint64 runID,
                                 QString status,
                                 std::optional<QString> summary,
                                 std::optional<QString> errorCode);
    void reset();
    void notify();

    WorkRecords *m_records;
    std::optional<Run> m_run;
    std::optional<WrenRunView> m_view;
    BrowserPanelFlags m_flags;
    bool m_closed = false;
    // Moves on with every start and finish: a late reply of an older run changes nothing.
    quint64 m_generation = 0;
};

} // namespace orvane
