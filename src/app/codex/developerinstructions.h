#pragma once

#include "browserworkspace.h"
#include "wrencontract.h"

#include <QList>
#include <QString>

namespace orvane {

// The developer instructions a thread is started or resumed with: the workspace's contract,
// then the marker "ORVANE_LOCAL_BROWSER_CONTEXT", a fixed paragraph on how to treat the sites,
// and the connected sites of the active workspace as JSON {"sites": [{siteID, displayName,
// startUrl, sessionState}]}.
QString developerInstructions(const WrenContract &contract, const QList<ConnectedSite> &sites);

} // namespace orvane
