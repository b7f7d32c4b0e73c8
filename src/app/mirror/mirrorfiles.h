#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace orvane {

// The moments of a schema rebuild, in order. Tests stop a rebuild at one of them (a failure or
// a killed process) to show that the live mirror survives.
enum class MirrorRebuildPoint {
    OpenShadow,              // before the shadow database is opened
    ShadowFilled,            // the shadow holds the snapshot and the replayed events
    Verify,                  // just before the shadow's integrity check
    LiveMovedAside,          // swap: the live file was renamed to the rollback path
    LiveCompanionsRemoved,   // swap: the live "-wal" and "-shm" files are gone
    ShadowMovedIn,           // swap: the shadow file was renamed to the live path
    ShadowCompanionsRemoved, // swap: the shadow "-wal" and "-shm" files are gone
    LiveReopened,            // the new live store is open; the rollback copy still exists
};
using MirrorRebuildProbe = std::function<void(MirrorRebuildPoint)>;

// The files of one workspace's mirror: the live database, the shadow a rebuild fills and the
// rollback copy of the previous live file while the shadow is swapped in, each with its
// "-wal" and "-shm" companions. File operations throw std::runtime_error when they fail.
class MirrorFiles final
{
public:
    MirrorFiles(QString directory, qint64 workspaceID);

    QString liveFileName() const;
    QString shadowFileName() const;
    QString livePath() const;
    QString shadowPath() const;
    QString rollbackPath() const;

    // A database file and its "-wal" and "-shm" companions.
    static QStringList withCompanions(const QString &path);
    // Deletes the file and its companions that exist.
    static void remove(const QString &path);

    // Runs before the live store is opened and puts back what an interrupted rebuild left:
    // a live file missing while its rollback copy exists is restored from the copy; a rollback
    // copy next to a live file means the swap had finished, so the copy goes; shadow files are
    // never worth keeping across a start. Returns what it did for the log, empty when nothing.
    QString recoverInterruptedSwap() const;

    // The swap of a verified, closed shadow: leftover rollback files go, the live file becomes
    // the rollback copy, the live companions go, the shadow becomes the live file and the
    // shadow companions go. The probe sees each step.
    void swapInShadow(const MirrorRebuildProbe &probe) const;
    // After a failed rebuild: when a rollback copy exists, the live files go and the copy
    // becomes the live file again. False when there was no copy.
    bool restoreRollback() const;

    // The live file (with its companions) moved to a new name beside it, for a file that no
    // longer opens with its key: kept, in case the old key comes back, but out of the way of a
    // fresh copy. Returns the new path of the file.
    QString moveLiveAside() const;

private:
    static void rename(const QString &from, const QString &to);

    QString m_directory;
    qint64 m_workspaceID;
};

} // namespace orvane
