#pragma once

#include "saystreamparser.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

class CloudConversationSync;
class LocalRuns;
class SpokenOutput;
class ToolServerControl;
struct SessionState;

// What the agent reports about turns, dispatched onto the session's state: a turn starting,
// assistant text streaming in (spoken passages cut out on the way), items starting and ending
// (tool calls become activity steps), the turn's completion with its final texts, its outcome
// notice, its cloud upload and the end of its run, and errors. Events of threads other than
// the open conversation and the cloud turn only cause a notification; a completion or error
// of another turn than the running one (a late word about an earlier turn) is logged and
// ignored. Works on the session's state; the service notifies after each event.
class TurnEvents final : public QObject
{
    Q_OBJECT

public:
    // What the events reach besides the session's state.
    struct Parts
    {
        ToolServerControl *toolServer = nullptr;
        SpokenOutput *spoken = nullptr;
        LocalRuns *runs = nullptr;
        // Uploads finished turns and tells whether a workspace may speak; optional.
        CloudConversationSync *conversationSync = nullptr;
    };

    TurnEvents(SessionState &state, Parts parts, QObject *parent = nullptr);

    // One event of the runtime other than approvals, crashes and account notices.
    void handle(const QString &method, const QJsonObject &params);
    // The thread's turn ends as failed without the agent's completion (a non-retried error, a
    // crash, a restart): its cloud turn is uploaded as failed and its run finished.
    void endTurnAsFailed(const QString &threadId);

private:
    void turnStarted(const QString &threadId, const QJsonObject &params);
    void itemEvent(const QString &threadId, bool completed, const QJsonObject &item, bool current);
    void turnCompleted(const QString &threadId, const QJsonObject &turn, bool current);
    void error(const QString &threadId, const QJsonObject &params, bool current);
    // Shows (and speaks) one piece of a parser's output for the item.
    void applyOutput(const QString &threadId,
                     const QString &itemId,
                     const SayStreamOutput &output,
                     bool current);
    void flush(const QString &threadId, bool current);
    // The workspace whose policy decides whether the thread may speak.
    std::optional<qint64> speakingWorkspace(const QString &threadId) const;
    // Whether an event of `turnId` concerns another turn than the one running in the thread.
    // While the running turn's id is not known yet, only a turn that already ended here
    // counts as another one.
    bool isStale(const QString &threadId, const QString &turnId) const;
    // Whether the event may end the running turn; a stale one is logged.
    bool concernsRunningTurn(const QString &method, const QString &threadId, const QString &turnId);
    void noteEnded(const std::optional<QString> &turnId);

    SessionState &m_state;
    Parts m_parts;
    // The last turns that ended here, newest last: their late events are stale.
    QStringList m_endedTurns;
    static constexpr qsizetype kEndedTurnsKept = 8;
};

} // namespace orvane
