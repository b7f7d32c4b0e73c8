#pragma once

#include "devhttp.h"

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace orvane::devcloud {

// The cloud's records of agent work for every workspace: desktop nodes, runs and their
// activities, remote jobs, the nodes' model profiles and the reported sync states. Writes are
// idempotent: a repeated key answers the first reply and stores nothing.
class WorkRecords final
{
public:
    // The reply first given for (user, path, key), or nothing. `conflict` is set when the key
    // was used with another body.
    std::optional<DevReply> repeated(qint64 userId,
                                     const QString &path,
                                     const QString &key,
                                     const QCborMap &body,
                                     bool *conflict) const;
    void remember(qint64 userId,
                  const QString &path,
                  const QString &key,
                  const QCborMap &body,
                  const DevReply &reply);

    // Nodes: one per (workspace, instance id), registered again on every heartbeat.
    QCborMap registerNode(qint64 accessId, const QCborMap &body);
    const QCborMap *node(qint64 accessId, qint64 nodeID) const;

    std::optional<QCborMap> createRun(qint64 accessId, const QCborMap &body);
    std::optional<QCborMap> updateRun(qint64 accessId, const QCborMap &body);
    std::optional<QCborMap> recordActivity(qint64 accessId, const QCborMap &body);

    // Jobs, oldest first; `broken` pages answer hasMore without a next id (a misbehaving feed).
    QCborMap addJob(qint64 accessId, QCborMap job);
    QCborMap jobsPage(qint64 accessId, qint64 afterID, int limit) const;
    QCborMap *job(qint64 accessId, qint64 jobID);
    QHash<qint64, bool> brokenJobPaging;

    QCborArray saveModelProfiles(qint64 accessId, qint64 nodeID, const QCborArray &items);
    void recordSyncState(qint64 accessId, const QCborMap &body);

    // Everything recorded for a workspace, for tests and demos.
    QCborMap describe(qint64 accessId) const;

private:
    struct Remembered
    {
        QByteArray bodyDigest;
        DevReply reply;
    };
    struct Workspace
    {
        QMap<qint64, QCborMap> nodes;
        QMap<qint64, QCborMap> runs;
        QCborArray activities;
        QMap<qint64, QCborMap> jobs;
        QMap<qint64, QCborMap> modelProfiles;
        QCborArray syncStates;
    };

    static QByteArray digest(const QCborMap &body);

    QHash<QString, Remembered> m_remembered;
    QHash<qint64, Workspace> m_workspaces;
    qint64 m_nextId = 1;
};

} // namespace orvane::devcloud
