// MirrorSyncService: the schema rebuild. A store whose data was built with another schema is
// rebuilt in a shadow file, checked, and swapped in; until the swap the live file stays as it
// was, and a failure puts it back and marks it for repair.
#include "mirrorschema.h"
#include "mirrorsyncservice.h"

#include <core/diagnostics.h>
#include <core/failure.h>

namespace orvane {

void MirrorSyncService::probe(MirrorRebuildPoint point) const
{
    if (m_rebuildProbe)
        m_rebuildProbe(point);
}

QCoro::Task<void> MirrorSyncService::rebuild(qint64 accessID,
                                             quint64 generation,
                                             MirrorSchema schema,
                                             SchemaIdentity identity,
                                             QStringList entities)
{
    QPointer self(this);
    report(MirrorSyncPhase::Preparing,
           QStringLiteral("Yerel veritabanı güvenle yenileniyor"),
           QStringLiteral("Yeni şema ayrı bir şifreli dosyada hazırlanıyor."));
    const MirrorFiles files(m_directory, accessID);
    closeStore();
    MirrorFiles::remove(files.shadowPath());

    StorePtr shadow;
    std::exception_ptr failure;
    try {
        probe(MirrorRebuildPoint::OpenShadow);
        shadow = co_await openStore(
                accessID, files.shadowFileName(), std::optional<MirrorSchema>(schema));
        ensureCurrent(self, generation);
        m_store = shadow;
        writeSchemaMeta(*shadow, identity);
        co_await fetchCapabilities(accessID, generation, shadow);
        co_await snapshot(accessID, generation, shadow, entities, true);
        co_await replay(accessID, generation, shadow, entities, true);
        ensureCurrent(self, generation);
        probe(MirrorRebuildPoint::ShadowFilled);

        report(MirrorSyncPhase::Verifying,
               QStringLiteral("Yerel veritabanı doğrulanıyor"),
               QStringLiteral("Bütünlük ve güvenli geçiş kontrolleri yapılıyor."));
        probe(MirrorRebuildPoint::Verify);
        if (shadow->integrityCheck() != QLatin1String("ok"))
            throw FormatError(QStringLiteral("Shadow mirror bütünlük kontrolü başarısız."));

        shadow->close();
        m_store.reset();
        files.swapInShadow(m_rebuildProbe);
        StorePtr live = co_await openStore(
                accessID, QString(), std::optional<MirrorSchema>(schema));
        if (!self || !isCurrent(generation)) {
            // The swap is done; the next open clears the rollback copy.
            live->close();
            throw Superseded{};
        }
        m_store = live;
        probe(MirrorRebuildPoint::LiveReopened);
        MirrorFiles::remove(files.rollbackPath());
        diag(QStringLiteral("Orvane mirror rebuilt: workspace=%1 schema=%2")
                     .arg(accessID)
                     .arg(identity.version));
        co_return;
    } catch (const Superseded &) {
        if (shadow)
            shadow->close();
        throw;
    } catch (...) {
        failure = std::current_exception();
    }

    if (shadow)
        shadow->close();
    // Only the selection that rebuilt may touch its files; a newer one may have opened them.
    if (!self || !isCurrent(generation))
        std::rethrow_exception(failure);
    diag(QStringLiteral("Orvane mirror rebuild failed; keeping the previous file: workspace=%1 %2")
                 .arg(accessID)
                 .arg(failureDetail(failure)));
    m_store.reset();
    try {
        MirrorFiles::remove(files.shadowPath());
        files.restoreRollback();
        // The previous file is opened as it is, without imposing the new schema on it.
        StorePtr previous = co_await openStore(accessID, QString(), std::optional<MirrorSchema>());
        if (self && isCurrent(generation)) {
            previous->setMeta(QStringLiteral("freshness"), QStringLiteral("repair_required"));
            m_store = std::move(previous);
        } else {
            previous->close();
        }
    } catch (...) {
        diag(QStringLiteral("Orvane mirror could not reopen the previous file: workspace=%1 %2")
                     .arg(accessID)
                     .arg(failureDetail(std::current_exception())));
    }
    std::rethrow_exception(failure);
}

} // namespace orvane
