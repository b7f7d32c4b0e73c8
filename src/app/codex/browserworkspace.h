#pragma once

#include <QByteArray>
#include <QMetaObject>
#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace orvane {

// What the session service needs of the account's browser workspace (connected sites in
// embedded web views, BrowserWorkspaceService): the connected sites of the active workspace as
// the agent's instructions list them, change notifications, and its disposal at shutdown.
// Header-only, so the browser library implements it without linking this one.
class BrowserWorkspace
{
public:
    virtual ~BrowserWorkspace() = default;

    // The JSON text {"sites": [{siteID, displayName, startUrl, sessionState}, …]} of the sites
    // connected for `activeAccessId` (none: an empty list).
    virtual QByteArray browserContextJson(std::optional<qint64> activeAccessId) const = 0;
    // A browser run of the agent is in progress (the activity panel can show it).
    virtual bool hasActiveRun() const { return false; }
    // The user started a new turn: a browser run the user stopped may go on from here.
    virtual void userTurnStarted() {}
    // Calls `listener` after every change until `context` is destroyed.
    virtual QMetaObject::Connection subscribe(QObject *context, std::function<void()> listener) = 0;
    // Lets go of the open tab and finishes the writes still running.
    virtual QCoro::Task<void> disposeService() = 0;
};

} // namespace orvane
