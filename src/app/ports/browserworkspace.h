#pragma once

#include <QByteArray>

#include <optional>

namespace orvane {

// What the session service asks of the account's browser workspace (connected sites in
// embedded web views): the connected sites of the active workspace as the agent's instructions
// list them, and whether a browser run is in progress. Its notifications and its stop belong to
// the account's graph.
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
};

} // namespace orvane
