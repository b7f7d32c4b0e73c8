#pragma once

#include <QString>

#include <optional>

namespace orvane {

enum class MirrorSyncPhase {
    Idle,
    Checking,    // fetching the workspace manifest
    Validating,  // checking the schema descriptor
    Preparing,   // opening or rebuilding the encrypted store, or waiting for a snapshot
    Downloading, // snapshot pages
    Replaying,   // change events after the snapshot
    Verifying,   // integrity check of a rebuilt store
    Ready,
    Failed,
    Disabled, // the workspace policy turned the mirror off
};

// One progress report of the mirror sync, as the progress panel shows it.
struct MirrorSyncProgress
{
    MirrorSyncPhase phase = MirrorSyncPhase::Idle;
    QString title;
    std::optional<QString> detail;
    int completed = 0;
    int total = 0;
    qint64 rows = 0; // records received so far in this snapshot

    static MirrorSyncProgress idle() { return {}; }
    // True while a sync works (checking … verifying).
    bool active() const
    {
        return phase >= MirrorSyncPhase::Checking && phase <= MirrorSyncPhase::Verifying;
    }
    friend bool operator==(const MirrorSyncProgress &, const MirrorSyncProgress &) = default;
};

} // namespace orvane
