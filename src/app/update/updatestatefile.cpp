/*
 * Keeps the update state in one JSON file. load reads and validates it, serialise builds the text,
 * and save writes that text through a temporary file and a rename. Any problem found while loading
 * discards the whole state instead of keeping part of it.
 */
#include "updatestatefile.h"

#include <core/diagnostics.h>
#include <core/json.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace orvane {

UpdateStateFile::UpdateStateFile(QString directory)
    : m_directory(std::move(directory))
{}

QString UpdateStateFile::path() const
{
    return m_directory + QLatin1Char('/') + QLatin1String(kFileName);
}

UpdateState UpdateStateFile::load() const
{
    QFile file(path());
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        diag(QStringLiteral("Orvane update: state file unreadable, starting empty: %1")
                     .arg(file.errorString()));
        return {};
    }
    const auto object = json::parseObject(file.readAll());
    const QJsonValue pending = object ? object->value(QLatin1String("pending")) : QJsonValue();
    const QJsonValue reports = object ? object->value(QLatin1String("reports")) : QJsonValue();
    // The root must be an object with "pending" as an object or null and "reports" as an array;
    // anything else counts as no state.
    if (!object || !(pending.isObject() || pending.isNull()) || !reports.isArray()) {
        diag(QStringLiteral("Orvane update: state file is not a state object, starting empty"));
        return {};
    }
    UpdateState state;
    if (pending.isObject()) {
        state.pending = PendingUpdate::fromJson(pending.toObject());
        if (!state.pending) {
            diag(QStringLiteral(
                    "Orvane update: stored pending record is malformed, starting empty"));
            return {};
        }
    }
    for (const QJsonValue &item : reports.toArray()) {
        // Report entries that are not objects are skipped, but an object that fails
        // UpdateReport::fromJson discards the whole state.
        if (!item.isObject())
            continue;
        auto report = UpdateReport::fromJson(item.toObject());
        if (!report) {
            diag(QStringLiteral("Orvane update: stored report is malformed, starting empty"));
            return {};
        }
        state.reports.append(std::move(*report));
    }
    return state;
}

QByteArray UpdateStateFile::serialise(const UpdateState &state)
{
    // Built by hand so the records' fixed member order survives. With no pending update and no
    // reports, the text is {"pending":null,"reports":[]}.
    QByteArray text = "{\"pending\":";
    text += state.pending ? state.pending->toJsonText() : QByteArrayLiteral("null");
    text += ",\"reports\":[";
    for (qsizetype i = 0; i < state.reports.size(); ++i) {
        if (i > 0)
            text += ',';
        text += state.reports.at(i).toJsonText();
    }
    text += "]}";
    return text;
}

bool UpdateStateFile::save(const UpdateState &state) const
{
    if (!QDir().mkpath(m_directory)) {
        diag(QStringLiteral("Orvane update: cannot create the updates directory"));
        return false;
    }
    const QString target = path();
    const QString temporary = target + QStringLiteral(".tmp");
    QFile file(temporary);
    const QByteArray text = serialise(state);
    // fsync after flush pushes the bytes to the disk before the rename, so the rename does not
    // publish a file whose contents are still only in memory.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()
        || !file.flush() || ::fsync(file.handle()) != 0) {
        diag(QStringLiteral("Orvane update: cannot write the state file: %1")
                     .arg(file.errorString()));
        file.close();
        // The temporary file is removed on either failure so no stale ".tmp" is left beside the
        // state file.
        QFile::remove(temporary);
        return false;
    }
    file.close();
    // rename(2) replaces the target in one step.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData())
        != 0) {
        diag(QStringLiteral("Orvane update: cannot replace the state file: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
        QFile::remove(temporary);
        return false;
    }
    return true;
}

} // namespace orvane
