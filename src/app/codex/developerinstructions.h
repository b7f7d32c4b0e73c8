#pragma once

#include "wrencontract.h"

#include <QByteArray>
#include <QString>

namespace orvane {

// The developer instructions a thread is started or resumed with: the workspace's contract,
// then the marker "ORVANE_LOCAL_BROWSER_CONTEXT", a fixed paragraph on how to treat the sites,
// and the JSON list of the active workspace's connected sites ({"sites": [...]}, as the browser
// workspace gives it).
QString developerInstructions(const WrenContract &contract, const QByteArray &sitesJson);

} // namespace orvane
