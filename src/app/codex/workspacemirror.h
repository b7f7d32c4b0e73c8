#pragma once

#include <QMetaObject>
#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace orvane {

// What the session service needs of the account's mirror synchronisation (the encrypted local
// copy of the workspace's cloud data, built by its own service): pointing it at the active
// workspace, change notifications of what it shows (progress, realtime status, desktop
// presence), and its disposal at shutdown. Header-only, so the mirror library implements it
// without linking this one.
class WorkspaceMirror
{
public:
    virtual ~WorkspaceMirror() = default;

    // Mirrors `accessId` from now on (none: no workspace) and completes after its first sync.
    // Throws AuthFailure for the cloud, FormatError for data that does not fit the schema.
    virtual QCoro::Task<void> selectWorkspace(std::optional<qint64> accessId) = 0;
    // Calls `listener` after every change until `context` is destroyed.
    virtual QMetaObject::Connection subscribe(QObject *context, std::function<void()> listener) = 0;
    // Stops syncing and closes the store and the realtime socket.
    virtual QCoro::Task<void> dispose() = 0;
};

} // namespace orvane
