#pragma once

#include "mirrorsyncstate.h"

#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

struct RunActivity;

// The cloud's records of agent work in the selected workspace: runs and their activity steps.
class MirrorSyncRunRecords final
{
public:
    explicit MirrorSyncRunRecords(MirrorSyncState &state);

    QCoro::Task<QJsonObject> createRun(qint64 conversationID,
                                       std::optional<QString> modelProfileID,
                                       QString prompt);
    QCoro::Task<QJsonObject> updateRun(qint64 runID,
                                       QString status,
                                       std::optional<QString> resultSummary,
                                       std::optional<QString> errorCode);
    QCoro::Task<QJsonObject> recordActivity(RunActivity activity);

private:
    MirrorSyncState &m_state;
};

} // namespace orvane
