#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace orvane::bridge {

// What the bridge tells the agent about its tools, and how a tool call becomes one request to
// the application's tool server. The names and their operations come from the shared
// tool table; descriptions and argument schemas are the bridge's own.

// The "tools" list of a tools/list answer: every tool with name, title, description and input
// schema, in the order of the agent's enabled-tool list.
QJsonArray toolDefinitions();

// The tool server request line (without its line feed) for one call of `tool`, or nothing when
// the bridge offers no tool of that name. The token and operation are always the bridge's own;
// a tool argument of the same name cannot replace them.
std::optional<QByteArray> loopbackRequest(const QString &tool, const QJsonObject &arguments,
                                          const QString &token);

} // namespace orvane::bridge
