/*
 * Writes a schema identity into a store's metadata in one store transaction, together with
 * freshness "syncing".
 */
#include "mirrorsyncschemaidentity.h"

#include "mirrorschema.h"
#include "mirrorstore.h"

namespace orvane {

void MirrorSyncSchemaIdentity::writeTo(MirrorStore &store) const
{
    store.transaction([&] {
        store.setMeta(QStringLiteral("freshness"), QStringLiteral("syncing"));
        store.setMeta(QStringLiteral("schemaVersion"), version);
        store.setMeta(QStringLiteral("schemaHash"), hash);
        // The revision and the engine version are stored as decimal text. The engine version comes
        // from MirrorSchema, not from the identity.
        store.setMeta(QStringLiteral("schemaRevision"), QString::number(revision));
        store.setMeta(QStringLiteral("schemaEngineVersion"),
                      QString::number(MirrorSchema::kEngineVersion));
        store.setMeta(QStringLiteral("projectionProfile"), projectionProfile);
    });
}

} // namespace orvane
