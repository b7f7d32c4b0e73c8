#pragma once

#include <QString>

// The fake agent's session mode (--session FILE): it answers the requests the session service
// makes (account, sign-in, models, tool status) from a scenario file the test may rewrite
// between requests, answers several requests at once (a delayed answer does not hold up the
// others, as with the real agent), and logs every start, request and orderly exit to FILE.log.
// See main.cpp for the format.
int runSessionMode(const QString &scenarioPath);
