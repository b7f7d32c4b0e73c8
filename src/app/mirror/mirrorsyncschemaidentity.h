#pragma once

#include <QString>

namespace orvane {

class MirrorStore;

// What identifies the schema a store was built with, as the manifest announces it.
struct MirrorSyncSchemaIdentity
{
    QString version;
    QString hash;
    qint64 revision = 0;
    QString projectionProfile;

    // Records the identity in the store's metadata and marks the store as syncing.
    void writeTo(MirrorStore &store) const;
};

} // namespace orvane
