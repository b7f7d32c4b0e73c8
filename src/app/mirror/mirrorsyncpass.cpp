/*
 * Runs one sync of the selected workspace and decides how a failed one ends. syncOnce fetches the
 * manifest, shuts the mirror down when the policy turns it off, parses and checks the schema,
 * applies the realtime policy, opens the live store, fills it through the Parts (rebuild,
 * capabilities, snapshot, replay), finishes, and registers the node when remote jobs are on. Each
 * await is followed by guard.ensure, so a newer generation ends the pass with
 * MirrorSyncSuperseded, which sync absorbs. A schema-changed failure is retried once after
 * dropping an incomplete first download; other failures go to failSync, which cleans up, reports
 * Failed and rethrows.
 */
#include "mirrorsyncpass.h"

#include "mirrorschema.h"
#include "mirrorsynccapabilities.h"
#include "mirrorsynchost.h"
#include "mirrorsyncnode.h"
#include "mirrorsyncrebuild.h"
#include "mirrorsyncreplay.h"
#include "mirrorsyncsnapshot.h"
#include "mirrorwire.h"
#include "nodeinstanceid.h"
#include "realtimechannel.h"
#include "sqlitedatabase.h"

#include <cloud/cloudsession.h>
#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/timetext.h>

#include <QCborArray>
#include <QFileInfo>
#include <QSet>

#include <sqlcipher/sqlite3.h>

namespace orvane {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Missing meta reads as empty text, so callers test emptiness rather than presence.
QString metaText(const MirrorStore &store, const char *name)
{
    return store.meta(key(name)).value_or(QString());
}

// A store "holds data" once a snapshot completed or an event was applied.
bool holdsData(const MirrorStore &store)
{
    // For example, a store whose snapshot never finished but with lastEventID 12 holds data; empty
    // lastFullSyncAt and event id 0 means it does not.
    return !metaText(store, "lastFullSyncAt").isEmpty() || store.lastEventID() > 0;
}

bool mirrorEnabled(const QCborValue &policy)
{
    // Both flags must be true in a map policy; a non-map policy, a missing flag or a false one
    // turns the mirror off.
    return policy.isMap() && policy.toMap().value(key("enabled")).isTrue()
           && policy.toMap().value(key("localMirrorEnabled")).isTrue();
}

// The manifest's entity types are exactly the schema's tables.
void requireMatchingEntities(const QCborMap &manifest, const MirrorSchema &schema)
{
    // The types go into a set, so duplicates collapse and a non-text type becomes an empty name.
    QSet<QString> entityTypes;
    for (const QCborValue &type : manifest.value(key("entityTypes")).toArray())
        entityTypes.insert(mirrorwire::text(type).value_or(QString()));
    const QStringList entities = schema.tableNames();
    // Equal size plus every table found means equal sets with distinct table names: manifest {a,
    // b} against tables {a, b} matches, while {a, c} or {a, b, c} throws.
    bool matching = entityTypes.size() == entities.size();
    for (const QString &table : entities)
        matching = matching && entityTypes.contains(table);
    if (!matching)
        throw AuthFailure(QStringLiteral("Orvane entity ve yerel şema bildirimi uyuşmuyor."));
}

MirrorSyncSchemaIdentity schemaIdentity(const QCborMap &manifest, const MirrorSchema &schema)
{
    // A missing schema version becomes unknown and a missing projection profile empty; hash and
    // revision come from the parsed schema.
    return MirrorSyncSchemaIdentity{
            mirrorwire::text(manifest.value(key("schemaVersion"))).value_or(key("unknown")),
            schema.schemaHash(),
            schema.revision(),
            mirrorwire::text(manifest.value(key("projectionProfile"))).value_or(QString())};
}

// Built outside the coroutine (g++ 12: see README, Conventions).
RequestBody syncStateRecord(qint64 accessID,
                            const QString &instanceID,
                            const QString &schemaVersion,
                            const MirrorStore &store)
{
    // lastSyncAt is sent both as the sync time and as observedAt; the cursor is the store's last
    // event id as decimal text, and status is always synced.
    const QString lastSyncAt = metaText(store, "lastSyncAt");
    return mirrorwire::object("accessID",
                              accessID,
                              "idempotencyKey",
                              mirrorwire::idempotencyKey(key("sync"), accessID),
                              "instanceID",
                              instanceID,
                              "platform",
                              mirrorwire::platform(),
                              "appVersion",
                              mirrorwire::appVersion(),
                              "schemaVersion",
                              schemaVersion,
                              "status",
                              key("synced"),
                              "cursor",
                              QString::number(store.lastEventID()),
                              "lastSyncAt",
                              lastSyncAt,
                              "lastFullSyncAt",
                              metaText(store, "lastFullSyncAt"),
                              "observedAt",
                              lastSyncAt);
}

} // namespace

MirrorSyncPass::MirrorSyncPass(MirrorSyncState &state, MirrorSyncHost &host, Parts parts)
    : m_state(state)
    , m_host(host)
    , m_parts(parts)
{}

QCoro::Task<void> MirrorSyncPass::sync(qint64 accessID, quint64 generation)
{
    // Bound to the generation passed in, not the current one, so a pass started for an older
    // selection counts as stale as soon as the generation moves on.
    const MirrorSyncGuard guard = m_state.guard(generation);
    std::exception_ptr failure;
    bool schemaChanged = false;
    try {
        // On success the pass ends here; the failure handling below runs only for a thrown
        // exception.
        co_await syncOnce(accessID, generation);
        co_return;
    } catch (const MirrorSyncSuperseded &) {
        co_return;
    } catch (const AuthFailure &e) {
        // Only this server code marks a schema change; the failure is kept in case the retry does
        // not run.
        schemaChanged = e.code() == QLatin1String("ai_agent_snapshot_schema_changed");
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }

    // The retry runs once, and only while this generation is current; a second schema change from
    // it is not retried and goes to failSync.
    if (schemaChanged && guard.current()) {
        diag(QStringLiteral("Orvane mirror schema changed on the server; syncing again with a "
                            "fresh manifest: "
                            "workspace=%1")
                     .arg(accessID));
        // Cleared so a successful retry leaves nothing to report.
        failure = nullptr;
        try {
            // The old-schema first download is dropped before retrying; ensure then stops the pass
            // if the selection moved during the deletion.
            co_await dropIncompleteFirstDownload();
            guard.ensure();
            co_await syncOnce(accessID, generation);
            co_return;
        } catch (const MirrorSyncSuperseded &) {
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // A failure that arrives after the service went (signed out) or after another workspace was
    // selected belongs to no selection now: it ends quietly, as a superseded sync does.
    if (!guard.current())
        co_return;
    // failSync always rethrows, so the caller of sync sees the failure.
    co_await failSync(accessID, generation, failure);
}

QCoro::Task<void> MirrorSyncPass::dropIncompleteFirstDownload()
{
    // Only a store still in its first download is dropped: no completed snapshot and freshness
    // syncing. Any other store is kept, so the retry can rebuild or replay it.
    const MirrorStorePtr store = m_state.store;
    if (!store || !metaText(*store, "lastFullSyncAt").isEmpty()
        || metaText(*store, "freshness") != QLatin1String("syncing"))
        co_return;
    // The path is read before closeStore so the files can still be found after the store is
    // closed.
    const QString file = store->filePath();
    m_state.closeStore();
    try {
        co_await MirrorStore::deleteDatabaseFiles(file);
    } catch (...) {
        diag(QStringLiteral("Orvane mirror files not deleted: %1")
                     .arg(failureDetail(std::current_exception())));
    }
}

QCoro::Task<void> MirrorSyncPass::failSync(qint64 accessID,
                                           quint64 generation,
                                           std::exception_ptr failure)
{
    const MirrorSyncGuard guard = m_state.guard(generation);
    // The cleanup and the report belong to the selection that failed; a newer one is left alone.
    if (guard.current()) {
        try {
            // A store that never completed a full sync is deleted, so the next sync downloads from
            // scratch; one that did is kept but marked repair_required.
            if (m_state.store && metaText(*m_state.store, "lastFullSyncAt").isEmpty()) {
                // An incomplete first download is started over next time.
                const QString file = m_state.store->filePath();
                m_state.closeStore();
                co_await MirrorStore::deleteDatabaseFiles(file);
            } else if (m_state.store) {
                m_state.store->setMeta(key("freshness"), key("repair_required"));
            }
        } catch (...) {
            diag(QStringLiteral("Orvane mirror cleanup after a failed sync failed: workspace=%1 %2")
                         .arg(accessID)
                         .arg(failureDetail(std::current_exception())));
        }
        // Checked again because the deletion awaited and the selection may have changed meanwhile.
        if (guard.current()) {
            m_host.report(MirrorSyncPhase::Failed,
                          QStringLiteral("Yerel veritabanı hazırlanamadı"),
                          failureMessage(failure,
                                         OwnMessage::Format,
                                         QStringLiteral("Sunucu verileri alınamadı. Otomatik "
                                                        "olarak yeniden denenecek."),
                                         QStringLiteral("Orvane mirror sync")));
        }
    }
    // Rethrown even when no cleanup or report was done, so the failure always reaches the caller.
    std::rethrow_exception(failure);
}

QCoro::Task<void> MirrorSyncPass::syncOnce(qint64 accessID, quint64 generation)
{
    const MirrorSyncGuard guard = m_state.guard(generation);
    // A signed-out session or a stale generation ends the pass silently before any request.
    if (!m_state.session->signedIn() || !guard.current())
        co_return;

    const QCborMap manifest = co_await m_state.call(endpoints::kMirrorManifest,
                                                    mirrorwire::object("accessID", accessID));
    guard.ensure();

    const QCborValue policy = manifest.value(key("workspacePolicy"));
    // With the mirror off, the realtime channel and heartbeat are stopped and the pass ends before
    // any store is opened.
    if (!mirrorEnabled(policy)) {
        // Nothing of the mirror runs while it is off: no realtime channel, no heartbeat and so
        // no job polls.
        m_state.realtime->disconnectChannel(true);
        m_parts.node.stopHeartbeat();
        m_host.report(
                MirrorSyncPhase::Disabled,
                QStringLiteral("Yerel veritabanı bu çalışma alanında kapalı"),
                QStringLiteral("Wren veya yerel veri iznini çalışma alanı ayarlarından açın."));
        co_return;
    }

    // No open store means this is the selection's first preparation, which decides whether
    // Validating and Preparing are shown.
    const bool firstPreparation = !m_state.store;
    if (firstPreparation) {
        m_host.report(MirrorSyncPhase::Validating,
                      QStringLiteral("Veri şeması doğrulanıyor"),
                      QStringLiteral(
                              "Sunucunun tablo ve kolon tanımları güvenlik kontrolünden geçiyor."));
    }
    const QCborValue localSchema = manifest.value(key("localSchema"));
    if (!localSchema.isMap())
        throw AuthFailure(QStringLiteral("Orvane yerel şema bildirimi eksik."));
    const MirrorSchema schema = co_await MirrorSchema::parse(localSchema);
    guard.ensure();
    // Runs before the workspace id check, so a manifest with mismatched entities throws even if it
    // names another workspace.
    requireMatchingEntities(manifest, schema);

    // A manifest for another workspace is not ours to apply.
    const std::optional<qint64> workspaceID = mirrorwire::integer(
            manifest.value(key("workspaceID")));
    // A missing workspace id is nullopt and never equals accessID, so such a manifest also ends
    // the pass quietly, with no finish and no report.
    if (workspaceID != accessID)
        co_return;

    const MirrorSyncSchemaIdentity identity = schemaIdentity(manifest, schema);
    const QStringList entities = schema.tableNames();
    // The realtime policy is applied before the store is opened, so it takes effect even if
    // opening or filling fails.
    applyRealtimePolicy(accessID, policy.toMap());

    if (firstPreparation) {
        m_host.report(MirrorSyncPhase::Preparing,
                      QStringLiteral("Şifreli yerel veritabanı oluşturuluyor"),
                      QString::number(accessID)
                              + QStringLiteral(" numaralı çalışma alanı hazırlanıyor."));
    }
    co_await openLiveStore(accessID, generation, schema);
    guard.ensure();
    const bool prepared = co_await fill(
            accessID, generation, schema, identity, entities, firstPreparation);
    guard.ensure();
    // Read after fill because a rebuild replaces the shared store with a newly opened one.
    const MirrorStorePtr store = m_state.store;
    co_await finish(accessID, generation, store, identity, entities, prepared);
    guard.ensure();
    co_await serveRemoteJobs(
            accessID, generation, store, policy.toMap().value(key("remoteJobsEnabled")).isTrue());
}

void MirrorSyncPass::applyRealtimePolicy(qint64 accessID, const QCborMap &policy)
{
    if (policy.value(key("realtimeEnabled")).isTrue())
        m_state.realtime->ensure(accessID);
    else
        m_state.realtime->disconnectChannel(true);
}

QCoro::Task<void> MirrorSyncPass::openLiveStore(qint64 accessID,
                                                quint64 generation,
                                                MirrorSchema schema)
{
    // An already open store is reused; opening and recovery run only when the selection has no
    // store.
    if (m_state.store)
        co_return;
    const MirrorSyncGuard guard = m_state.guard(generation);
    // Files left by an interrupted swap are recovered before opening; a non-empty result names
    // what was recovered and is only logged.
    const QString recovered = MirrorFiles(m_state.directory, accessID).recoverInterruptedSwap();
    if (!recovered.isEmpty())
        diag(QStringLiteral("Orvane mirror files recovered: workspace=%1 %2")
                     .arg(accessID)
                     .arg(recovered));
    MirrorStorePtr opened;
    bool unreadable = false;
    try {
        opened = co_await m_state.openStore(
                accessID, QString(), std::optional<MirrorSchema>(schema));
    } catch (const DatabaseError &e) {
        // A file that no longer opens with its key (the keyring was reset) would fail every
        // sync for ever; any other failure is no reason to set the file aside.
        if (e.primaryCode() != SQLITE_NOTADB)
            throw;
        unreadable = true;
    }
    if (unreadable) {
        guard.ensure();
        // The unreadable file is moved aside, not deleted, and the store is opened again at the
        // live path; a failure of that second open propagates.
        const QString kept = MirrorFiles(m_state.directory, accessID).moveLiveAside();
        diag(QStringLiteral("Orvane mirror file does not open with its key; kept as %1 and "
                            "rebuilt from a snapshot: workspace=%2")
                     .arg(QFileInfo(kept).fileName())
                     .arg(accessID));
        opened = co_await m_state.openStore(
                accessID, QString(), std::optional<MirrorSchema>(schema));
    }
    // A store opened for a stale generation is closed and never published to the shared state.
    if (!guard.current()) {
        opened->close();
        throw MirrorSyncSuperseded{};
    }
    m_state.store = std::move(opened);
}

QCoro::Task<bool> MirrorSyncPass::fill(qint64 accessID,
                                       quint64 generation,
                                       MirrorSchema schema,
                                       MirrorSyncSchemaIdentity identity,
                                       QStringList entities,
                                       bool firstPreparation)
{
    const MirrorSyncGuard guard = m_state.guard(generation);
    // A store holding data built for another schema version or hash is rebuilt instead of
    // replayed; a store without data simply takes the new identity below.
    if (holdsData(*m_state.store)
        && (metaText(*m_state.store, "schemaVersion") != identity.version
            || metaText(*m_state.store, "schemaHash") != identity.hash)) {
        co_await m_parts.rebuild.rebuild(accessID, generation, schema, identity, entities);
        guard.ensure();
        // The rebuild must leave a live store; without one the pass fails rather than write the
        // identity to nothing.
        if (!m_state.store)
            throw StateError(QStringLiteral("Çalışma alanının yerel aynası hazır değil."));
        // Written onto the reopened live store after the swap.
        identity.writeTo(*m_state.store);
        co_return true;
    }

    const MirrorStorePtr store = m_state.store;
    // Written before any download, so the next pass's version and hash comparison sees this
    // manifest's identity.
    identity.writeTo(*store);
    co_await m_parts.capabilities.fetch(accessID, generation, store);
    guard.ensure();
    // For example, an existing store with a completed snapshot gives false, so finish reports
    // Ready only if the panel shows Failed or Disabled.
    bool prepared = firstPreparation;
    if (metaText(*store, "lastFullSyncAt").isEmpty()) {
        co_await m_parts.snapshot.download(accessID, generation, store, entities, true);
        guard.ensure();
        prepared = true;
    }
    co_await m_parts.replay.replay(accessID, generation, store, entities, prepared);
    guard.ensure();
    co_return prepared;
}

QCoro::Task<void> MirrorSyncPass::finish(qint64 accessID,
                                         quint64 generation,
                                         MirrorStorePtr store,
                                         MirrorSyncSchemaIdentity identity,
                                         QStringList entities,
                                         bool firstPreparation)
{
    const MirrorSyncGuard guard = m_state.guard(generation);
    // freshness and lastSyncAt are set before recording, because recordSyncState reads lastSyncAt
    // back from the store.
    store->setMeta(key("freshness"), key("synced"));
    store->setMeta(key("lastSyncAt"), nowIsoUtc());
    co_await recordSyncState(accessID, generation, store, identity.version);
    guard.ensure();
    // After a failed or switched-off sync the panel would otherwise keep saying so.
    const MirrorSyncPhase shown = m_host.phase();
    if (firstPreparation || shown == MirrorSyncPhase::Failed
        || shown == MirrorSyncPhase::Disabled) {
        // The entity count serves as detail, completed and total at once, for example 12 of 12.
        const int count = int(entities.size());
        m_host.report(MirrorSyncPhase::Ready,
                      QStringLiteral("Yerel veritabanı hazır"),
                      QString::number(count) + QStringLiteral(" veri alanı kullanıma hazır."),
                      count,
                      count);
    }
    diag(QStringLiteral(
                 "Orvane mirror synced: workspace=%1 schema=%2 profile=%3 entities=%4 cursor=%5")
                 .arg(accessID)
                 .arg(identity.version, metaText(*store, "projectionProfile"))
                 .arg(entities.size())
                 .arg(store->lastEventID()));
}

QCoro::Task<void> MirrorSyncPass::serveRemoteJobs(qint64 accessID,
                                                  quint64 generation,
                                                  MirrorStorePtr store,
                                                  bool remoteJobsEnabled)
{
    // With remote jobs off, a heartbeat left from an earlier pass is stopped.
    if (!remoteJobsEnabled) {
        m_parts.node.stopHeartbeat();
        co_return;
    }
    const MirrorSyncGuard guard = m_state.guard(generation);
    bool registered = true;
    try {
        co_await m_parts.node.registerNode(accessID, store);
    } catch (...) {
        // The data is synced whether or not the cloud took the node this time; the heartbeat
        // registers again.
        registered = false;
        diag(QStringLiteral("Orvane node registration failed; the heartbeat tries again: "
                            "workspace=%1 %2")
                     .arg(accessID)
                     .arg(failureDetail(std::current_exception())));
    }
    // The heartbeat starts whether or not registration worked, as long as the generation is
    // current; a timer already running keeps its own access id.
    guard.ensure();
    m_parts.node.startHeartbeat(accessID);
    // Jobs are woken now only after a successful registration; otherwise the first heartbeat sends
    // the poll.
    if (registered)
        m_host.wakeJobs(MirrorSyncNode::pollNotice(accessID));
}

QCoro::Task<void> MirrorSyncPass::recordSyncState(qint64 accessID,
                                                  quint64 generation,
                                                  MirrorStorePtr store,
                                                  QString schemaVersion)
{
    const MirrorSyncGuard guard = m_state.guard(generation);
    // Read before the request, so the time stored afterwards is the one that was sent, even if
    // another pass changes lastSyncAt meanwhile.
    const QString lastSyncAt = metaText(*store, "lastSyncAt");
    try {
        co_await m_state.call(
                endpoints::kSyncStatesRecord,
                syncStateRecord(accessID,
                                NodeInstanceID::readOrCreate(m_state.directory, m_state.accountID),
                                schemaVersion,
                                *store));
        // Stored only if this generation still owns the same open store; a failed request is only
        // logged.
        if (guard.current() && m_state.store == store && store->isOpen())
            store->setMeta(key("lastSyncRecordAt"), lastSyncAt);
    } catch (...) {
        // Best effort: the next sync reports again.
        diag(QStringLiteral("Orvane mirror sync state not recorded: workspace=%1 %2")
                     .arg(accessID)
                     .arg(failureDetail(std::current_exception())));
    }
}

} // namespace orvane
