/*
 * Holds one mirror workspace per accessID and fills them from the mirror section of a seed.
 * workspace creates an empty workspace on its first lookup, so loadSeed and the routes share the
 * same lazily made instances. For each listed entry, loadSeed generates rows, then optional
 * changes, then applies the policy flags and the snapshot-building count. It stops at the first
 * entry with a bad accessID.
 */
#include "mirrorstate.h"

#include <QJsonArray>

namespace orvane::devcloud {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

} // namespace

MirrorWorkspace &MirrorState::workspace(qint64 accessId)
{
    // operator[] inserts an empty slot for a new id, and it is filled right away, so this never
    // returns a dangling reference.
    auto &slot = m_workspaces[accessId];
    if (!slot)
        slot = std::make_unique<MirrorWorkspace>(accessId);
    return *slot;
}

std::optional<QString> MirrorState::loadSeed(const QJsonObject &seed)
{
    const QJsonValue mirror = seed.value(key("mirror"));
    // A seed without a mirror member is not an error and leaves the workspaces untouched.
    if (mirror.isUndefined())
        return std::nullopt;
    int index = 0;
    for (const QJsonValue &entry : mirror.toObject().value(key("workspaces")).toArray()) {
        const QString where = QStringLiteral("mirror.workspaces[%1]").arg(index++);
        const QJsonObject object = entry.toObject();
        const qint64 accessId = object.value(key("accessID")).toInteger(0);
        // The error names the entry, as in mirror.workspaces[2].accessID. Workspaces filled from
        // earlier entries keep their data.
        if (accessId < 1)
            return where + QStringLiteral(".accessID must be a positive integer");
        MirrorWorkspace &target = workspace(accessId);
        // The random seed defaults to the accessID, and changes use seed + 1, so the same seed
        // reproduces the same rows and the same edits.
        const quint32 randomSeed = quint32(object.value(key("seed")).toInteger(accessId));
        target.generate(object.value(key("rows")).toInteger(0), randomSeed);
        if (const qint64 changes = object.value(key("changes")).toInteger(0); changes > 0)
            target.mutate(changes, randomSeed + 1);
        const QJsonObject policy = object.value(key("policy")).toObject();
        target.policy.enabled = policy.value(key("enabled")).toBool(true);
        target.policy.localMirrorEnabled = policy.value(key("localMirrorEnabled")).toBool(true);
        target.policy.realtimeEnabled = policy.value(key("realtimeEnabled")).toBool(true);
        target.policy.remoteJobsEnabled = policy.value(key("remoteJobsEnabled")).toBool(true);
        // Defaults to 1 when the member is absent.
        target.snapshotBuildingAnswers = int(
                object.value(key("snapshotBuildingAnswers")).toInteger(1));
    }
    return std::nullopt;
}

} // namespace orvane::devcloud
