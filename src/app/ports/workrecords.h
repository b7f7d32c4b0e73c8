#pragma once

#include "runactivity.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

// The cloud's records of the agent's work as the session service writes them: a run per
// locally started turn with its numbered activity steps, and the model profiles the agent
// offers. The mirror sync service posts them with this installation's node id; the session
// reaches it only through this interface, so its tests can watch what is recorded.
class WorkRecords
{
public:
    virtual ~WorkRecords() = default;

    // Without a selected model profile the run names none (null).
    virtual QCoro::Task<QJsonObject> createRun(qint64 conversationID,
                                               const std::optional<QString> &modelProfileID,
                                               const QString &prompt)
            = 0;
    virtual QCoro::Task<QJsonObject> updateRun(qint64 runID,
                                               const QString &status,
                                               const std::optional<QString> &resultSummary,
                                               const std::optional<QString> &errorCode)
            = 0;
    virtual QCoro::Task<QJsonObject> recordRunActivity(const RunActivity &activity) = 0;
    virtual QCoro::Task<QJsonArray> saveModelProfiles(const QJsonArray &profiles) = 0;
};

} // namespace orvane
