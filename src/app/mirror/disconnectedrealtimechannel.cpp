/*
 * Only logs the workspace it is asked for. disconnectChannel clears the record, so the next ensure
 * logs again.
 */
#include "disconnectedrealtimechannel.h"

#include <core/diagnostics.h>

namespace orvane {

void DisconnectedRealtimeChannel::ensure(qint64 accessID)
{
    // Repeated calls for the same workspace do not repeat the log line.
    if (m_requested == accessID)
        return;
    m_requested = accessID;
    diag(QStringLiteral("Orvane WSS disconnected: workspace=%1 (no realtime client; changes arrive "
                        "with the "
                        "background sync)")
                 .arg(accessID));
}

void DisconnectedRealtimeChannel::disconnectChannel(bool)
{
    m_requested.reset();
}

} // namespace orvane
