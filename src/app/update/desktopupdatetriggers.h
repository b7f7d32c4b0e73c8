#pragma once

#include <QJsonObject>
#include <QObject>

#include <optional>

namespace orvane {

// What the update service learns from the account's mirror sync service: this desktop's agent
// node id (sent with a check when there is one; a desktop without one checks all the same),
// changes of the node's presence, and update notices that the realtime channel received.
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
