#pragma once

#include <QString>
#include <QStringList>

namespace orvane {

// How the agent starts the tool bridge (its MCP server "orvane_local"): the bridge executable and
// its arguments (where the tool server listens and the path of its token file; never a secret,
// since every local user can read a command line).
struct LocalMcpConfiguration
{
    QString executable;
    QStringList arguments;
};

} // namespace orvane
