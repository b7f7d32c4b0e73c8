#pragma once

#include <QByteArray>
#include <QMetaObject>

#include <functional>
#include <optional>

class QObject;

namespace orvane {

// What the session service asks of the account's browser workspace (connected sites in
// embedded web views): the connected sites of the active workspace as the agent's instructions
// list them, whether a browser run is in progress, and a word after each change (the activity
// panel follows the browser run). Its stop belongs to the account's graph.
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
    // Calls `listener` in `context` after every change of the workspace's state, until the
    // connection is removed or `context` goes.
    virtual QMetaObject::Connection subscribe(QObject *context, std::function<void()> listener)
            = 0;
};

} // namespace orvane
