#pragma once

#include <QString>

#include <functional>

namespace orvane {

// The developer log: free-form English lines, each starting with a prefix that names the area
// ("Orvane cloud POST start: endpoint=/api/..."). Never pass a secret to it.
void diag(const QString &line);

// Tests observe the log through a sink; returns the previous sink. Lines still go to the
// console unless the sink is installed with `exclusive`.
using DiagnosticSink = std::function<void(const QString &line)>;
DiagnosticSink setDiagnosticSink(DiagnosticSink sink, bool exclusive = false);

} // namespace orvane
