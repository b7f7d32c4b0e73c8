#include "mirrorfiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace orvane {

MirrorFiles::MirrorFiles(QString directory, qint64 workspaceID)
    : m_directory(std::move(directory))
    , m_workspaceID(workspaceID)
{}

QString MirrorFiles::liveFileName() const
{
    return QStringLiteral("workspace_%1.db").arg(m_workspaceID);
}

QString MirrorFiles::shadowFileName() const
{
    return QStringLiteral("workspace_%1.shadow.db").arg(m_workspaceID);
}

QString MirrorFiles::livePath() const
{
    return m_directory + u'/' + liveFileName();
}

QString MirrorFiles::shadowPath() const
{
    return m_directory + u'/' + shadowFileName();
}

QString MirrorFiles::rollbackPath() const
{
    return livePath() + QStringLiteral(".rollback");
}

QStringList MirrorFiles::withCompanions(const QString &path)
{
    return {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")};
}

void MirrorFiles::remove(const QString &path)
{
    for (const QString &file : withCompanions(path)) {
        if (QFileInfo::exists(file) && !QFile::remove(file))
            throw std::runtime_error("cannot delete " + QFileInfo(file).fileName().toStdString());
    }
}

void MirrorFiles::rename(const QString &from, const QString &to)
{
    // QFile::rename refuses an existing target; callers clear it first, so this is one
    // rename(2): atomic, and the file is either at its old or at its new name after a crash.
    if (!QFile::rename(from, to))
        throw std::runtime_error("cannot rename " + QFileInfo(from).fileName().toStdString()
                                 + " to " + QFileInfo(to).fileName().toStdString());
}

QString MirrorFiles::recoverInterruptedSwap() const
{
    QStringList done;
    const bool live = QFileInfo::exists(livePath());
    const bool rollback = QFileInfo::exists(rollbackPath());
    if (!live && rollback) {
        // Stopped between moving the live file aside and moving the shadow in (or while a
        // failed rebuild was putting the copy back): the copy is the last good database. Any
        // live companions left belong to it or to nothing.
        remove(livePath());
        rename(rollbackPath(), livePath());
        remove(rollbackPath());
        done << QStringLiteral("restored the live file from its rollback copy");
    } else if (rollback) {
        // The verified shadow reached the live path; only the clean-up was missing.
        remove(rollbackPath());
        done << QStringLiteral("removed a finished swap's rollback copy");
    } else {
        // Companions of a copy whose main file is gone.
        remove(rollbackPath());
    }
    bool shadow = false;
    for (const QString &file : withCompanions(shadowPath()))
        shadow = shadow || QFileInfo::exists(file);
    if (shadow) {
        remove(shadowPath());
        done << QStringLiteral("removed an unfinished shadow");
    }
    return done.join(QStringLiteral("; "));
}

void MirrorFiles::swapInShadow(const MirrorRebuildProbe &probe) const
{
    const auto at = [&probe](MirrorRebuildPoint point) {
        if (probe)
            probe(point);
    };
    remove(rollbackPath());
    if (QFileInfo::exists(livePath()))
        rename(livePath(), rollbackPath());
    at(MirrorRebuildPoint::LiveMovedAside);
    // A log left with the live name would be replayed into the new file.
    remove(livePath());
    at(MirrorRebuildPoint::LiveCompanionsRemoved);
    rename(shadowPath(), livePath());
    at(MirrorRebuildPoint::ShadowMovedIn);
    remove(shadowPath());
    at(MirrorRebuildPoint::ShadowCompanionsRemoved);
}

QString MirrorFiles::moveLiveAside() const
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(
            QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString target = livePath() + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo::exists(target + QStringLiteral("-wal"));
         ++n)
        target = livePath() + QStringLiteral(".unreadable-%1-%2").arg(stamp).arg(n);
    const QStringList from = withCompanions(livePath());
    const QStringList to = withCompanions(target);
    for (qsizetype i = 0; i < from.size(); ++i) {
        if (QFileInfo::exists(from.at(i)))
            rename(from.at(i), to.at(i));
    }
    return target;
}

bool MirrorFiles::restoreRollback() const
{
    if (!QFileInfo::exists(rollbackPath()))
        return false;
    remove(livePath());
    rename(rollbackPath(), livePath());
    remove(rollbackPath());
    return true;
}

} // namespace orvane
