#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

// Runs a system tool to its end without blocking the window's thread. True when it started and
// exited normally with status 0; its output goes nowhere.
QCoro::Task<bool> runTool(QString program, QStringList arguments);

// Like runTool, but returns the tool's standard output; nothing when it did not succeed.
QCoro::Task<std::optional<QByteArray>> runToolForOutput(QString program, QStringList arguments);

} // namespace orvane
