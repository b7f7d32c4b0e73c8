#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>

namespace orvane {

// What the session service needs of the agent's usage limits (built by its own service): while
// a limit-reset credit is being spent no action may start, and its changes are the service's.
// Header-only.
class UsageLimits
{
public:
    virtual ~UsageLimits() = default;

    virtual bool limitResetInProgress() const = 0;
    // Calls `listener` after every change until `context` is destroyed.
    virtual QMetaObject::Connection subscribe(QObject *context, std::function<void()> listener) = 0;
};

} // namespace orvane
