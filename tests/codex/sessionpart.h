#pragma once

// One of the session service's own parts, for the few checks its state and actions cannot
// show (a timer's schedule, a cloud record, a turn's spoken-output mark) or a clock a test
// shortens. Screens never reach them; tests do only through here.
#include <codex/codexservice.h>

#include <QTest>

namespace orvane::test {

template<class Part>
Part *sessionPart(CodexService &service)
{
    Part *part = service.findChild<Part *>(QString(), Qt::FindDirectChildrenOnly);
    if (!part)
        qFatal("The session service has no part of the asked type");
    return part;
}

} // namespace orvane::test
