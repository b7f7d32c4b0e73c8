#pragma once

#include "cloudturn.h"

#include <QJsonObject>

namespace orvane {

// Builds the usage record of a finished turn for the cloud (the usage limits provide it). The
// cloud sync stores it in its outbox together with the turn's messages, the moment the turn is
// queued for upload, and sends it after them; without a recorder, nothing is recorded.
class TurnUsageRecorder
{
public:
    virtual ~TurnUsageRecorder() = default;

    // The record's members after "accessID" and "idempotencyKey", which the sync adds. It is
    // built at once from what is known now (the limits read last), because a turn's writes
    // must be stored together before the program can be stopped. Throws when no record can be
    // built; the turn's messages are sent all the same.
    virtual QJsonObject usageRecord(const CloudTurn &turn, const QJsonObject &turnObject) = 0;
};

} // namespace orvane
