#pragma once

#include "wrenrunview.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

class WorkRecords;

// The cloud's run record of each turn started on this desktop, with its numbered activity
// steps, and what the activity panel shows of it: the run view and whether the panel is open.
// Cloud failures only reach the log; the turn never waits for a failed record. Emits `changed`
// after every change of the run view or the panel flags.
class LocalRuns final : public QObject
{
    Q_OBJECT

public:
    // Without `records` no run is created (the view stays empty).
    explicit LocalRuns(WorkRecords *records, QObject *parent = nullptr);

    const std::optional<WrenRunView> &runView() const { return m_view; }
    bool activityPanelOpen() const { return m_panelOpen; }
    bool browserPanelVisible() const { return m_browserPanelVisible; }
    std::optional<qint64> runID() const;

    // Creates the run of a turn that starts now (the first 12000 code points of the prompt) and
    // records that the conversation's context is ready; the run is then "running". Never
    // throws: without a run the turn goes on unrecorded.
    QCoro::Task<void> start(qint64 conversationID,
                            QString modelProfileID,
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
    void setBrowserPanelVisible(bool visible);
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
                              QString modelProfileID,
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
    bool m_panelOpen = false;
    bool m_browserPanelVisible = false;
    bool m_closed = false;
    // Moves on with every start and finish: a late reply of an older run changes nothing.
    quint64 m_generation = 0;
};

} // namespace orvane
