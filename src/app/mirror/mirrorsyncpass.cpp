// MirrorSyncService: one sync of the selected workspace, from its manifest to the sync-state
// record, with the one retry after a schema change on the cloud and the failure handling.
#include "mirrorschema.h"
#include "mirrorsyncservice.h"
#include "mirrorwire.h"
#include "nodeinstanceid.h"

#include <cloud/cloudsession.h>
#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/timetext.h>

#include <QCborArray>
#include <QSet>

namespace orvane {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

QString metaText(const MirrorStore &store, const char *name)
{
    return store.meta(key(name)).value_or(QString());
}

// A store "holds data" once a snapshot completed or an event was applied.
bool holdsData(const MirrorStore &store)
{
    return !metaText(store, "lastFullSyncAt").isEmpty() || store.lastEventID() > 0;
}

// Built outside the coroutine: g++ 12 rejects a braced list of members held across a
// suspension ("array used as initializer").
RequestBody syncStateRecord(qint64 accessID,
                            const QString &instanceID,
                            const QString &schemaVersion,
                            const MirrorStore &store)
{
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

void MirrorSyncService::writeSchemaMeta(MirrorStore &store, const SchemaIdentity &identity)
{
    store.transaction([&] {
        store.setMeta(key("freshness"), key("syncing"));
        store.setMeta(key("schemaVersion"), identity.version);
        store.setMeta(key("schemaHash"), identity.hash);
        store.setMeta(key("schemaRevision"), QString::number(identity.revision));
        store.setMeta(key("schemaEngineVersion"), QString::number(MirrorSchema::kEngineVersion));
        store.setMeta(key("projectionProfile"), identity.projectionProfile);
    });
}

QCoro::Task<void> MirrorSyncService::sync(qint64 accessID, quint64 generation)
{
    QPointer self(this);
    std::exception_ptr failure;
    bool schemaChanged = false;
    try {
        co_await syncOnce(accessID, generation);
        co_return;
    } catch (const Superseded &) {
        co_return;
    } catch (const AuthFailure &e) {
        schemaChanged = e.code() == QLatin1String("ai_agent_snapshot_schema_changed");
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }

    if (schemaChanged && self && isCurrent(generation)) {
        diag(QStringLiteral("Orvane mirror schema changed on the server; syncing again with a "
                            "fresh manifest: "
                            "workspace=%1")
                     .arg(accessID));
        // A first download cut for the old schema starts over.
        if (m_store && metaText(*m_store, "lastFullSyncAt").isEmpty()
            && metaText(*m_store, "freshness") == QLatin1String("syncing")) {
            const QString file = m_store->filePath();
            closeStore();
            try {
                co_await MirrorStore::deleteDatabaseFiles(file);
            } catch (...) {
                diag(QStringLiteral("Orvane mirror files not deleted: %1")
                             .arg(failureDetail(std::current_exception())));
            }
        }
        failure = nullptr;
        try {
            ensureCurrent(self, generation);
            co_await syncOnce(accessID, generation);
            co_return;
        } catch (const Superseded &) {
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    co_await failSync(accessID, generation, failure);
}

QCoro::Task<void> MirrorSyncService::failSync(qint64 accessID,
                                              quint64 generation,
                                              std::exception_ptr failure)
{
    QPointer self(this);
    // The cleanup and the report belong to the selection that failed; a newer one is left alone.
    if (self && isCurrent(generation)) {
        try {
            if (m_store && metaText(*m_store, "lastFullSyncAt").isEmpty()) {
                // An incomplete first download is started over next time.
                const QString file = m_store->filePath();
                closeStore();
                co_await MirrorStore::deleteDatabaseFiles(file);
            } else if (m_store) {
                m_store->setMeta(key("freshness"), key("repair_required"));
            }
        } catch (...) {
            diag(QStringLiteral("Orvane mirror cleanup after a failed sync failed: workspace=%1 %2")
                         .arg(accessID)
                         .arg(failureDetail(std::current_exception())));
        }
        if (self && isCurrent(generation)) {
            report(MirrorSyncPhase::Failed,
                   QStringLiteral("Yerel veritabanı hazırlanamadı"),
                   failureMessage(
                           failure,
                           OwnMessage::Format,
                           QStringLiteral(
                                   "Sunucu verileri alınamadı. Otomatik olarak yeniden denenecek."),
                           QStringLiteral("Orvane mirror sync")));
        }
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> MirrorSyncService::syncOnce(qint64 accessID, quint64 generation)
{
    QPointer self(this);
    if (!m_session->signedIn() || !isCurrent(generation))
        co_return;

    const QCborMap manifest = co_await call(endpoints::kMirrorManifest,
                                            mirrorwire::object("accessID", accessID));
    ensureCurrent(self, generation);

    const QCborValue policy = manifest.value(key("workspacePolicy"));
    if (!policy.isMap() || !policy.toMap().value(key("enabled")).isTrue()
        || !policy.toMap().value(key("localMirrorEnabled")).isTrue()) {
        m_realtime->disconnectChannel(true);
        report(MirrorSyncPhase::Disabled,
               QStringLiteral("Yerel veritabanı bu çalışma alanında kapalı"),
               QStringLiteral("Wren veya yerel veri iznini çalışma alanı ayarlarından açın."));
        co_return;
    }

    bool firstPreparation = !m_store;
    if (firstPreparation) {
        report(MirrorSyncPhase::Validating,
               QStringLiteral("Veri şeması doğrulanıyor"),
               QStringLiteral("Sunucunun tablo ve kolon tanımları güvenlik kontrolünden geçiyor."));
    }
    const QCborValue localSchema = manifest.value(key("localSchema"));
    if (!localSchema.isMap())
        throw AuthFailure(QStringLiteral("Orvane yerel şema bildirimi eksik."));
    MirrorSchema schema = co_await MirrorSchema::parse(localSchema);
    ensureCurrent(self, generation);

    QSet<QString> entityTypes;
    for (const QCborValue &type : manifest.value(key("entityTypes")).toArray())
        entityTypes.insert(mirrorwire::text(type).value_or(QString()));
    const QStringList entities = schema.tableNames();
    bool matching = entityTypes.size() == entities.size();
    for (const QString &table : entities)
        matching = matching && entityTypes.contains(table);
    if (!matching)
        throw AuthFailure(QStringLiteral("Orvane entity ve yerel şema bildirimi uyuşmuyor."));

    // A manifest for another workspace is not ours to apply.
    const std::optional<qint64> workspaceID = mirrorwire::integer(
            manifest.value(key("workspaceID")));
    if (workspaceID != accessID)
        co_return;

    const SchemaIdentity identity{
            mirrorwire::text(manifest.value(key("schemaVersion"))).value_or(key("unknown")),
            schema.schemaHash(),
            schema.revision(),
            mirrorwire::text(manifest.value(key("projectionProfile"))).value_or(QString())};
    const bool realtimeEnabled = policy.toMap().value(key("realtimeEnabled")).isTrue();
    const bool remoteJobsEnabled = policy.toMap().value(key("remoteJobsEnabled")).isTrue();
    if (realtimeEnabled)
        m_realtime->ensure(accessID);
    else
        m_realtime->disconnectChannel(true);

    if (firstPreparation) {
        report(MirrorSyncPhase::Preparing,
               QStringLiteral("Şifreli yerel veritabanı oluşturuluyor"),
               QString::number(accessID) + QStringLiteral(" numaralı çalışma alanı hazırlanıyor."));
    }
    if (!m_store) {
        const QString recovered = MirrorFiles(m_directory, accessID).recoverInterruptedSwap();
        if (!recovered.isEmpty())
            diag(QStringLiteral("Orvane mirror files recovered: workspace=%1 %2")
                         .arg(accessID)
                         .arg(recovered));
        StorePtr opened = co_await openStore(
                accessID, QString(), std::optional<MirrorSchema>(schema));
        if (!self || !isCurrent(generation)) {
            opened->close();
            throw Superseded{};
        }
        m_store = std::move(opened);
    }

    bool rebuilt = false;
    if (holdsData(*m_store)
        && (metaText(*m_store, "schemaVersion") != identity.version
            || metaText(*m_store, "schemaHash") != identity.hash)) {
        co_await rebuild(accessID, generation, schema, identity, entities);
        ensureCurrent(self, generation);
        rebuilt = true;
        firstPreparation = true;
    }
    StorePtr store = m_store;
    if (!store)
        throw StateError(QStringLiteral("Çalışma alanının yerel aynası hazır değil."));
    writeSchemaMeta(*store, identity);

    if (!rebuilt) {
        co_await fetchCapabilities(accessID, generation, store);
        if (metaText(*store, "lastFullSyncAt").isEmpty()) {
            co_await snapshot(accessID, generation, store, entities, true);
            firstPreparation = true;
        }
        co_await replay(accessID, generation, store, entities, firstPreparation);
    }
    ensureCurrent(self, generation);

    store->setMeta(key("freshness"), key("synced"));
    store->setMeta(key("lastSyncAt"), nowIsoUtc());
    co_await recordSyncState(accessID, generation, store, identity.version);
    ensureCurrent(self, generation);
    if (firstPreparation) {
        const int count = int(entities.size());
        report(MirrorSyncPhase::Ready,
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

    if (remoteJobsEnabled) {
        co_await registerNode(accessID, store);
        ensureCurrent(self, generation);
        startHeartbeat(accessID);
        Q_EMIT jobWake(pollNotice(accessID));
    } else {
        m_heartbeatTimer.stop();
    }
}

QCoro::Task<void> MirrorSyncService::fetchCapabilities(qint64 accessID,
                                                       quint64 generation,
                                                       StorePtr store)
{
    QPointer self(this);
    const QCborMap catalogue = co_await call(endpoints::kCapabilities,
                                             mirrorwire::object("accessID", accessID));
    ensureCurrent(self, generation);
    store->replaceCapabilities(catalogue);
}

QCoro::Task<void> MirrorSyncService::recordSyncState(qint64 accessID,
                                                     quint64 generation,
                                                     StorePtr store,
                                                     QString schemaVersion)
{
    QPointer self(this);
    const QString lastSyncAt = metaText(*store, "lastSyncAt");
    try {
        co_await call(endpoints::kSyncStatesRecord,
                      syncStateRecord(accessID,
                                      NodeInstanceId::readOrCreate(m_directory, m_accountId),
                                      schemaVersion,
                                      *store));
        if (self && isCurrent(generation) && m_store == store && store->isOpen())
            store->setMeta(key("lastSyncRecordAt"), lastSyncAt);
    } catch (...) {
        // Best effort: the next sync reports again.
        diag(QStringLiteral("Orvane mirror sync state not recorded: workspace=%1 %2")
                     .arg(accessID)
                     .arg(failureDetail(std::current_exception())));
    }
}

} // namespace orvane
