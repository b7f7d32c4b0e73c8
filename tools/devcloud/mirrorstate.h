#pragma once

#include "mirrorworkspace.h"
#include "workrecords.h"

#include <QJsonObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace orvane::devcloud {

// The stand-in's mirror side: one MirrorWorkspace per workspace (made on first use with the
// standard tables and no rows) and the records of agent work.
class MirrorState final
{
public:
    MirrorWorkspace &workspace(qint64 accessId);
    WorkRecords &records() { return m_records; }

    // The seed's "mirror" member: {"workspaces": [{"accessID", "rows", "seed", "changes",
    // "policy": {...}, "snapshotBuildingAnswers"}]}. Returns an error text for a broken entry.
    std::optional<QString> loadSeed(const QJsonObject &seed);

private:
    std::map<qint64, std::unique_ptr<MirrorWorkspace>> m_workspaces;
    WorkRecords m_records;
};

} // namespace orvane::devcloud
