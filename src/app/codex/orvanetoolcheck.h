#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

namespace orvane {

class CodexRuntime;

// Checks that the agent session has loaded the tool bridge's tools (MCP server "orvane_local").
// A missing tool is repaired by one reload of the agent's MCP servers; a second miss fails with
// the agent failure the user sees. Runs after every (re)start of the agent and before turns
// that need the action tools.
class OrvaneToolCheck final
{
public:
    // Sends one request to the agent and returns its result: CodexRuntime::request.
    using Request = std::function<QCoro::Task<QJsonObject>(QString method, QJsonObject params)>;

    struct Availability
    {
        QStringList missingRequired;
        int requiredAvailable = 0;
        int optionalAvailable = 0;
        bool complete() const { return missingRequired.isEmpty(); }
    };

    // What an "mcpServerStatus/list" result reports for "orvane_local".
    static Availability availability(const QJsonObject &statusList);

    static QCoro::Task<void> ensure(Request request);
    static QCoro::Task<void> ensure(CodexRuntime *runtime);
};

} // namespace orvane
