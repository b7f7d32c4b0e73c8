#pragma once

#include <QJsonObject>

#include <optional>

namespace orvane {

// What the session service tells the account's loopback tool server about the turn in
// progress: whether the user asked for a business action in so many words (explicit intent),
// and which system job's automation the turn's calls are bound to (none: no job). Starting and
// closing the server belong to the account's graph.
class ToolServerControl
{
public:
    virtual ~ToolServerControl() = default;

    virtual void setExplicitIntent(bool explicitIntent) = 0;
    virtual void bindJobAutomation(std::optional<QJsonObject> binding) = 0;
};

} // namespace orvane
