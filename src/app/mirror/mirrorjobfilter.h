#pragma once

#include <QCborMap>

#include <optional>

namespace orvane {

// Which of the cloud's queued jobs this desktop takes on: automatic jobs that are either
// system jobs raised by a social message or comment, or remote runs from the user's phone or
// the web addressed to this node, with a run, a conversation, a model profile and a request.
class MirrorJobFilter final
{
public:
    static bool eligible(const QCborMap &job, std::optional<qint64> currentNodeID);
};

} // namespace orvane
