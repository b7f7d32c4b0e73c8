/*
 * Links the sync state and the store for the capability catalogue. fetch reads the cloud's
 * catalogue and writes it into the given store; available waits for the host's ready store and
 * reads the available items back.
 */
#include "mirrorsynccapabilities.h"

#include "mirrorsynchost.h"
#include "mirrorwire.h"

namespace orvane {

MirrorSyncCapabilities::MirrorSyncCapabilities(MirrorSyncState &state, MirrorSyncHost &host)
    : m_state(state)
    , m_host(host)
{}

QCoro::Task<void> MirrorSyncCapabilities::fetch(qint64 accessID,
                                                quint64 generation,
                                                MirrorStorePtr store)
{
    const MirrorSyncGuard guard = m_state.guard(generation);
    const QCborMap catalogue = co_await m_state.call(endpoints::kCapabilities,
                                                     mirrorwire::object("accessID", accessID));
    // The guard is checked again after the network wait, so a catalogue fetched for a superseded
    // selection never reaches the store.
    guard.ensure();
    store->replaceCapabilities(catalogue);
}

QCoro::Task<QCborArray> MirrorSyncCapabilities::available()
{
    const MirrorStorePtr store = co_await m_host.readyStore();
    co_return store->availableCapabilities();
}

} // namespace orvane
