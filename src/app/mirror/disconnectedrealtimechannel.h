#pragma once

#include "realtimechannel.h"

namespace orvane {

// The realtime channel until the socket client exists: it never connects, so changes arrive
// through the 30-second background sync only. Its status stays idle (nothing to show) and
// `connected` is always false.
class DisconnectedRealtimeChannel final : public RealtimeChannel
{
    Q_OBJECT
public:
    using RealtimeChannel::RealtimeChannel;

    void ensure(qint64 accessID) override;
    void disconnectChannel(bool cancelReconnect = true) override;
    RealtimeConnectionStatus status() const override { return {}; }
    bool connected() const { return false; }

private:
    std::optional<qint64> m_requested; // the workspace the sync asked for, for the log
};

} // namespace orvane
