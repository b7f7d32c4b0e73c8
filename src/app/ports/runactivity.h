#pragma once

#include <QString>

#include <optional>

namespace orvane {

// One step of a cloud run's activity, as the turn logic reports it.
struct RunActivity
{
    qint64 runID = 0;
    qint64 sequence = 0;
    QString activityKind;
    QString status;
    QString displayTitle;
    std::optional<QString> displayDetail;
    QString startedAt;
    std::optional<QString> completedAt;
};

} // namespace orvane
