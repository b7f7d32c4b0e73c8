#pragma once

#include <QString>
#include <QStringList>

namespace orvane {

// How the agent starts the tool bridge (its MCP server "orvane_local"): the bridge executable and
// its arguments ("--port", the tool server's port, "--token", the tool server's token).
struct LocalMcpConfiguration
{
    QString executable;
    QStringList arguments;
};

} // namespace orvane
