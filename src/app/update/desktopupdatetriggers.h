#pragma once

#include <QJsonObject>
#include <QObject>

#include <optional>

namespace orvane {

// Where the update service learns that it may check: this desktop's agent node id (a check
// needs one), changes of the node's presence, and update notices that the realtime channel
// received. The account's mirror sync service provides them.
class DesktopUpdateTriggers : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // This desktop's node id while the mirror is open for the active workspace; none otherwise.
    virtual std::optional<qint64> currentNodeID() const = 0;

Q_SIGNALS:
    // The node's presence status changed.
    void presenceChanged();
    // An update notice arrived; the service checks at once.
    void updateWake(const QJsonObject &notice);
};

} // namespace orvane
