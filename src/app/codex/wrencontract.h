#pragma once

#include <QString>

namespace orvane {

// The workspace's assistant contract as the cloud hands it out: a positive version and the
// text that opens the agent's developer instructions.
struct WrenContract
{
    qint64 version = 0;
    QString content;
};

} // namespace orvane
