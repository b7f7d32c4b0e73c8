#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace orvane {

// One step of a run as the activity panel lists it.
struct WrenActivityStep
{
    QString status;
    QString title;
    std::optional<QString> detail;

    friend bool operator==(const WrenActivityStep &, const WrenActivityStep &) = default;
};

// The run the activity panel shows: the cloud's run record of the current turn with the steps
// recorded so far. Replaced whole on every change.
struct WrenRunView
{
    qint64 runID = 0;
    QString status;
    QList<WrenActivityStep> steps;

    // Queued, claimed, running or waiting for the user.
    bool isActive() const
    {
        return status == u"queued" || status == u"claimed" || status == u"running"
               || status == u"awaiting_user";
    }

    friend bool operator==(const WrenRunView &, const WrenRunView &) = default;
};

} // namespace orvane
