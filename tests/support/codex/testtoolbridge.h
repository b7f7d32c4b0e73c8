#pragma once

#include <codex/localmcpconfiguration.h>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace orvane::test {

// A stand-in for the tool bridge that the real agent starts as its MCP server "orvane_local"
// (test_mcp_server.py): the application's seventeen tools under their own names, with canned
// results. Its launcher lies in a folder whose name has a space, Turkish letters, a quote and
// a backslash, so the runtime's command line must carry such a path intact.
class TestToolBridge final
{
public:
    // Puts the launcher below `directory`. Throws std::runtime_error.
    explicit TestToolBridge(const QString &directory);

    // What CodexRuntime gets: the launcher and "--port", "--token" like the real bridge.
    const LocalMcpConfiguration &configuration() const { return m_configuration; }
    QString logPath() const { return m_logPath; }
    // Every message the server received or sent: {"direction": "in"|"out"|…, "message": …}.
    QList<QJsonObject> messages() const;
    // The tool names of the "tools/call" requests it served, in order.
    QStringList calledTools() const;

private:
    LocalMcpConfiguration m_configuration;
    QString m_logPath;
};

} // namespace orvane::test
