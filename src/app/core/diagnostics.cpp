/*
 * Sends each diagnostic line to an optional sink, held in one function-local static, and also to
 * the "orvane" category at info level unless the sink is exclusive.
 */
#include "diagnostics.h"

#include <QLoggingCategory>

namespace orvane {
namespace {

Q_LOGGING_CATEGORY(lcOrvane, "orvane", QtInfoMsg)

struct SinkState
{
    DiagnosticSink sink;
    bool exclusive = false;
};

SinkState &state()
{
    static SinkState s;
    return s;
}

} // namespace

void diag(const QString &line)
{
    auto &s = state();
    if (s.sink)
        s.sink(line);
    if (!s.exclusive)
        qCInfo(lcOrvane).noquote() << line;
}

DiagnosticSink setDiagnosticSink(DiagnosticSink sink, bool exclusive)
{
    auto &s = state();
    DiagnosticSink previous = std::move(s.sink);
    s.sink = std::move(sink);
    // Exclusive only counts with a sink, so clearing the sink restores console output.
    s.exclusive = s.sink ? exclusive : false;
    return previous;
}

} // namespace orvane
