/*
 * Keeps one node id per installation in a file inside the given directory, and turns the host name
 * into the display name the cloud shows.
 */
#include "nodeinstanceid.h"

#include "mirrorwire.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <stdexcept>

namespace orvane {

QString NodeInstanceID::readOrCreate(const QString &directory, qint64 accountID)
{
    const QString path = directory + u'/' + kFileName;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // At most 4096 bytes are read. An empty or blank file is treated like a missing one and
        // rewritten with a new id.
        const QString stored = QString::fromUtf8(file.read(4096)).trimmed();
        if (!stored.isEmpty())
            return stored;
    }
    const QString id = mirrorwire::idempotencyKey(QStringLiteral("desktop"), accountID);
    // QSaveFile writes to a temporary file and renames it on commit, so a crash never leaves a
    // half-written id.
    QSaveFile out(path);
    // The directory is made before open. Any failed step throws with QSaveFile's error text, and
    // no id is returned.
    if (!QDir().mkpath(directory) || !out.open(QIODevice::WriteOnly)
        || out.write(id.toUtf8() + '\n') < 0 || !out.commit()) {
        throw std::runtime_error("cannot write the node instance id file: "
                                 + out.errorString().toStdString());
    }
    return id;
}

QString NodeInstanceID::displayName(const QString &hostName)
{
    const QString trimmed = hostName.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Orvane AI Desktop");
    // Cut by characters, not UTF-16 units, so a name never ends in half a surrogate pair.
    const QList<uint> characters = trimmed.toUcs4();
    if (characters.size() <= kMaxDisplayNameLength)
        return trimmed;
    // Example: a 200-character name keeps its first 160 code points, which may be more than 160
    // UTF-16 units. uint and char32_t have the same size, so the cast reads the same data.
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(characters.constData()),
                             kMaxDisplayNameLength);
}

} // namespace orvane
