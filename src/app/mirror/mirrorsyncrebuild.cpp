/*
 * Rebuilds the mirror for a new schema in a separate shadow file and swaps it in only when it is
 * complete and verified. rebuild closes the live store and removes any old shadow. fillShadow
 * opens the shadow, publishes it as the shared store, fills it with capabilities, a full snapshot
 * and a replay, and checks its integrity. swapIn then moves it into place and reopens the live
 * store. If a failure hits while the generation is current, rollBack restores the previous file
 * and marks it repair_required; the failure is always rethrown.
 */
#include "mirrorsyncrebuild.h"

#include "mirrorschema.h"
#include "mirrorsynccapabilities.h"
#include "mirrorsynchost.h"
#include "mirrorsyncreplay.h"
#include "mirrorsyncsnapshot.h"

#include <core/diagnostics.h>
#include <core/failure.h>

namespace orvane {

MirrorSyncRebuild::MirrorSyncRebuild(MirrorSyncState &state,
                                     MirrorSyncHost &host,
                                     MirrorSyncCapabilities &capabilities,
                                     MirrorSyncSnapshot &snapshot,
                                     MirrorSyncReplay &replay)
    : m_state(state)
    , m_host(host)
    , m_capabilities(capabilities)
    , m_snapshot(snapshot)
    , m_replay(replay)
{}

QCoro::Task<void> MirrorSyncRebuild::rebuild(qint64 accessID,
                                             quint64 generation,
                                             MirrorSchema schema,
                                             MirrorSyncSchemaIdentity identity,
                                             QStringList entities)
{
    const MirrorSyncGuard guard = m_state.guard(generation);
    m_host.report(MirrorSyncPhase::Preparing,
                  QStringLiteral("Yerel veritabanı güvenle yenileniyor"),
                  QStringLiteral("Yeni şema ayrı bir şifreli dosyada hazırlanıyor."));
    // The live store is closed before any file work so the swap can replace its file, and a shadow
    // left by an earlier attempt is removed.
    m_state.closeStore();
    MirrorFiles::remove(MirrorFiles(m_state.directory, accessID).shadowPath());

    // Where fillShadow leaves the shadow it opened, so that it is closed whatever happens.
    MirrorStorePtr shadow;
    std::exception_ptr failure;
    try {
        co_await fillShadow(accessID, generation, schema, identity, entities, &shadow);
        guard.ensure();
        // The shadow is closed and the shared store cleared before swapIn, so no handle stays open
        // on either file during the swap.
        shadow->close();
        m_state.store.reset();
        co_await swapIn(accessID, generation, schema);
        diag(QStringLiteral("Orvane mirror rebuilt: workspace=%1 schema=%2")
                     .arg(accessID)
                     .arg(identity.version));
        co_return;
    } catch (const MirrorSyncSuperseded &) {
        // A newer selection took over: the shadow is closed, but no rollback runs, because the
        // files now belong to that selection.
        if (shadow)
            shadow->close();
        throw;
    } catch (...) {
        failure = std::current_exception();
    }

    if (shadow)
        shadow->close();
    // Only the selection that rebuilt may touch its files; a newer one may have opened them.
    if (!guard.current())
        std::rethrow_exception(failure);
    diag(QStringLiteral("Orvane mirror rebuild failed; keeping the previous file: workspace=%1 %2")
                 .arg(accessID)
                 .arg(failureDetail(failure)));
    // The shared store still points at the closed shadow, so it is cleared before rollBack reopens
    // the previous file.
    m_state.store.reset();
    co_await rollBack(accessID, generation);
    std::rethrow_exception(failure);
}

QCoro::Task<void> MirrorSyncRebuild::fillShadow(qint64 accessID,
                                                quint64 generation,
                                                MirrorSchema schema,
                                                MirrorSyncSchemaIdentity identity,
                                                QStringList entities,
                                                MirrorStorePtr *shadow)
{
    const MirrorSyncGuard guard = m_state.guard(generation);
    const MirrorFiles files(m_state.directory, accessID);
    m_state.probe(MirrorRebuildPoint::OpenShadow);
    *shadow = co_await m_state.openStore(
            accessID, files.shadowFileName(), std::optional<MirrorSchema>(schema));
    guard.ensure();
    const MirrorStorePtr filling = *shadow;
    // While it fills, the shadow is the shared store, so anything reading m_state.store during the
    // rebuild sees the shadow.
    m_state.store = filling;
    identity.writeTo(*filling);
    co_await m_capabilities.fetch(accessID, generation, filling);
    guard.ensure();
    // Passed true, as pass.fill does for a fresh fill, since the shadow starts empty.
    co_await m_snapshot.download(accessID, generation, filling, entities, true);
    guard.ensure();
    co_await m_replay.replay(accessID, generation, filling, entities, true);
    guard.ensure();
    m_state.probe(MirrorRebuildPoint::ShadowFilled);

    m_host.report(MirrorSyncPhase::Verifying,
                  QStringLiteral("Yerel veritabanı doğrulanıyor"),
                  QStringLiteral("Bütünlük ve güvenli geçiş kontrolleri yapılıyor."));
    m_state.probe(MirrorRebuildPoint::Verify);
    // Any result other than the exact text ok fails the rebuild before the swap, so the live file
    // stays in place.
    if (filling->integrityCheck() != QLatin1String("ok"))
        throw FormatError(QStringLiteral("Shadow mirror bütünlük kontrolü başarısız."));
}

QCoro::Task<void> MirrorSyncRebuild::swapIn(qint64 accessID,
                                            quint64 generation,
                                            MirrorSchema schema)
{
    const MirrorSyncGuard guard = m_state.guard(generation);
    const MirrorFiles files(m_state.directory, accessID);
    // The previous live file is kept as the rollback copy until the new live store has reopened.
    files.swapInShadow(m_state.rebuildProbe);
    MirrorStorePtr live = co_await m_state.openStore(
            accessID, QString(), std::optional<MirrorSchema>(schema));
    // A stale generation gets neither the store nor the removal of the rollback copy.
    if (!guard.current()) {
        // The swap is done; the next open clears the rollback copy.
        live->close();
        throw MirrorSyncSuperseded{};
    }
    m_state.store = live;
    m_state.probe(MirrorRebuildPoint::LiveReopened);
    // The rollback copy is removed only after the swapped-in file reopened and was published.
    MirrorFiles::remove(files.rollbackPath());
}

QCoro::Task<void> MirrorSyncRebuild::rollBack(qint64 accessID, quint64 generation)
{
    const MirrorSyncGuard guard = m_state.guard(generation);
    const MirrorFiles files(m_state.directory, accessID);
    try {
        // A failure in removal, restore or reopen is only logged, which leaves the shared store
        // empty.
        MirrorFiles::remove(files.shadowPath());
        files.restoreRollback();
        // The previous file is opened as it is, without imposing the new schema on it.
        MirrorStorePtr previous = co_await m_state.openStore(
                accessID, QString(), std::optional<MirrorSchema>());
        if (guard.current()) {
            // The restored file still holds the old schema, so it is marked repair_required before
            // becoming the shared store.
            previous->setMeta(QStringLiteral("freshness"), QStringLiteral("repair_required"));
            m_state.store = std::move(previous);
        } else {
            previous->close();
        }
    } catch (...) {
        diag(QStringLiteral("Orvane mirror could not reopen the previous file: workspace=%1 %2")
                     .arg(accessID)
                     .arg(failureDetail(std::current_exception())));
    }
}

} // namespace orvane
