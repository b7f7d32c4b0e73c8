#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace orvane {

// A web site the user connected, as the agent's instructions describe it.
struct ConnectedSite
{
    QString siteID;
    QString displayName;
    QString startUrl;
    QString sessionState;
};

// What the session service needs of the account's browser workspace (connected sites in
// embedded web views, built by its own service): the sites of a workspace for the agent's
// instructions, change notifications, and its disposal at shutdown. Header-only, so the
// browser library implements it without linking this one.
class BrowserWorkspace
{
public:
    virtual ~BrowserWorkspace() = default;

    // The connected sites whose workspace is `accessId`, in the workspace's order.
    virtual QList<ConnectedSite> connectedSites(qint64 accessId) const = 0;
    // Calls `listener` after every change until `context` is destroyed.
    virtual QMetaObject::Connection subscribe(QObject *context, std::function<void()> listener) = 0;
    // Closes the web views and stops everything the workspace runs.
    virtual QCoro::Task<void> dispose() = 0;
};

} // namespace orvane
