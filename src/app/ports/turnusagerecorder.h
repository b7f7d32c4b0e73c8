#pragma once

#include "cloudturn.h"

#include <QJsonObject>

#include <QCoro/QCoroTask>

namespace orvane {

// Records the usage of a finished turn with the cloud (built with the usage limits). The
// cloud sync calls it after a turn's messages are uploaded; without one, nothing is recorded.
class TurnUsageRecorder
{
public:
    virtual ~TurnUsageRecorder() = default;

    // Throws AuthFailure (or another failure) when the record could not be written.
    virtual QCoro::Task<void> recordTurnUsage(const CloudTurn &turn, const QJsonObject &turnObject)
            = 0;
};

} // namespace orvane
