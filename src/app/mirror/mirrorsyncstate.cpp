/*
 * Holds the helpers of the mirror sync's shared state. Guards tell a suspended step whether its
 * selection still holds. The state also makes the authenticated calls to the cloud, writes
 * agent-work records with an idempotency key, and opens and closes the workspace store.
 */
#include "mirrorsyncstate.h"

#include "mirrorschema.h"
#include "mirrorwire.h"

#include <cloud/cloudsession.h>

namespace orvane {
namespace {

QCoro::Task<QJsonObject> asJson(QCoro::Task<QCborMap> reply)
{
    co_return (co_await std::move(reply)).toJsonObject();
}

} // namespace

// The owner is watched through a QPointer, so current() can notice the service's destruction.
MirrorSyncGuard::MirrorSyncGuard(const MirrorSyncState &state, quint64 generation)
    : m_owner(state.owner)
    , m_state(&state)
    , m_generation(generation)
{}

bool MirrorSyncGuard::current() const
{
    // The owner check comes first: m_state lives inside the service, so it may be read only while
    // the service exists.
    return m_owner && m_state->isCurrent(m_generation);
}

void MirrorSyncGuard::ensure() const
{
    if (!current())
        throw MirrorSyncSuperseded{};
}

MirrorSyncState::MirrorSyncState(QObject *owner,
                                 QString directory,
                                 CloudSession *session,
                                 qint64 accountID,
                                 SecureStore *keychain)
    : owner(owner)
    , directory(std::move(directory))
    , session(session)
    , accountID(accountID)
    , vault(keychain)
{}

MirrorStorePtr MirrorSyncState::selectedStore() const
{
    // Example: with workspace 7 selected and the store of workspace 5 still open, the answer is
    // none, as it is with no selection or a closed store.
    if (!accessID || !store || !store->isOpen() || store->workspaceID() != *accessID)
        return {};
    return store;
}

QCoro::Task<QCborMap> MirrorSyncState::call(const AuthEndpoint &endpoint, RequestBody body) const
{
    return session->authenticatedExact(endpoint, std::move(body));
}

QCoro::Task<QJsonObject> MirrorSyncState::writeWorkRecord(const AuthEndpoint &endpoint,
                                                          qint64 accessID,
                                                          const QString &keyPrefix,
                                                          const RequestBody &members) const
{
    RequestBody body = mirrorwire::object("accessID",
                                          accessID,
                                          "idempotencyKey",
                                          mirrorwire::idempotencyKey(keyPrefix, accessID));
    for (const auto &[name, value] : members.members())
        body.insert(name, value);
    return asJson(call(endpoint, std::move(body)));
}

QCoro::Task<MirrorStorePtr> MirrorSyncState::openStore(qint64 workspaceID,
                                                       QString fileName,
                                                       std::optional<MirrorSchema> schema)
{
    // Named, not braced into the awaited call (g++ 12: see README, Conventions).
    MirrorStore::OpenOptions options;
    options.fileName = std::move(fileName);
    options.schema = std::move(schema);
    // The account id is passed as text and the vault by address.
    std::unique_ptr<MirrorStore> opened = co_await MirrorStore::open(
            directory, &vault, QString::number(accountID), workspaceID, std::move(options));
    co_return MirrorStorePtr(std::move(opened));
}

void MirrorSyncState::closeStore()
{
    if (!store)
        return;
    // Closed before the reference is dropped: other holders of the shared pointer may keep the
    // object alive, and once it is closed selectedStore no longer offers it.
    store->close();
    store.reset();
}

void MirrorSyncState::probe(MirrorRebuildPoint point) const
{
    // Without a probe, rebuild points pass unnoticed.
    if (rebuildProbe)
        rebuildProbe(point);
}

} // namespace orvane
