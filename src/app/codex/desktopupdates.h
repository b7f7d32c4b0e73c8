#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>

namespace orvane {

// What the session service needs of the account's desktop update service
// (DesktopUpdateService): change notifications and its disposal at shutdown. Header-only, so
// the update library implements it without linking this one.
class DesktopUpdates
{
public:
    virtual ~DesktopUpdates() = default;

    // Calls `listener` after every change until `context` is destroyed.
    virtual QMetaObject::Connection subscribe(QObject *context, std::function<void()> listener) = 0;
    // Stops its checks; it notifies no more.
    virtual void disposeService() = 0;
};

} // namespace orvane
