#pragma once

#include <QMetaObject>
#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>

namespace orvane {

// What the session service needs of the account's desktop update service (built by its own
// service): change notifications and its disposal at shutdown. Header-only, so the update
// library implements it without linking this one.
class DesktopUpdates
{
public:
    virtual ~DesktopUpdates() = default;

    // Calls `listener` after every change until `context` is destroyed.
    virtual QMetaObject::Connection subscribe(QObject *context, std::function<void()> listener) = 0;
    // Stops checks and downloads.
    virtual QCoro::Task<void> dispose() = 0;
};

} // namespace orvane
