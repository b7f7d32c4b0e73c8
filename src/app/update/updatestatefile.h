#pragma once

#include "updaterecords.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvane {

// What survives a restart: the candidate release and the reports the cloud has not accepted.
struct UpdateState
{
    std::optional<PendingUpdate> pending;
    QList<UpdateReport> reports;
};

// "desktop-update-state.json" in the account's updates directory, written atomically: the text
// goes to the same path with ".tmp" appended, is flushed to disk and then renamed over the
// state file, so a crash leaves either the old or the new state, never half of one.
class UpdateStateFile final
{
public:
    static constexpr char kFileName[] = "desktop-update-state.json";

    explicit UpdateStateFile(QString directory);
    QString path() const;

    // The stored state; empty when there is none or it cannot be used (unreadable, not JSON,
    // members of the wrong type). A broken file is replaced at the next save.
    UpdateState load() const;
    // False (and a log line) when the file could not be written; the previous file stays.
    bool save(const UpdateState &state) const;

    static QByteArray serialise(const UpdateState &state);

private:
    QString m_directory;
};

} // namespace orvane
