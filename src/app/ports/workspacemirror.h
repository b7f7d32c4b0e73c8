#pragma once

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

// What the session service asks of the account's mirror synchronisation (the encrypted local
// copy of the workspace's cloud data): to follow the active workspace. Its notifications and
// its stop belong to the account's graph.
class WorkspaceMirror
{
public:
    virtual ~WorkspaceMirror() = default;

    // Mirrors `accessId` from now on (none: no workspace) and completes after its first sync.
    // Throws AuthFailure for the cloud, FormatError for data that does not fit the schema.
    virtual QCoro::Task<void> selectWorkspace(std::optional<qint64> accessId) = 0;
};

} // namespace orvane
