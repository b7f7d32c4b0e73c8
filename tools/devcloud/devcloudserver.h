#pragma once

#include "agentconversations.h"
#include "devcloudstate.h"
#include "devhttp.h"
#include "faultplan.h"
#include "mirrorstate.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QPointer>
#include <QString>

class QTcpSocket;

namespace orvane::devcloud {

// The local cloud stand-in's HTTP core: a route table of (method, path) → handler, the fault
// plan and the request log applied to every API request, and the admin routes under
// kAdminPrefix, which answer loopback peers only. Endpoint groups register their routes from
// their own files (authroutes, workspaceroutes, adminroutes).
class DevCloudServer final : public QAbstractHttpServer
{
    Q_OBJECT
public:
    static constexpr char kAdminPrefix[] = "/__admin/";

    explicit DevCloudServer(QObject *parent = nullptr);

    void route(const QString &method, const QString &path, Handler handler);

    DevCloudState &state() { return m_state; }
    MirrorState &mirror() { return m_mirror; }
    AgentConversations &agent() { return m_agent; }
    FaultPlan &faults() { return m_faults; }
    RequestLog &requests() { return m_requests; }

    // One line per request on stderr (method, path, status; never bodies or tokens).
    void setLogging(bool enabled) { m_logging = enabled; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    DevReply dispatch(const DevRequest &request);
    void answer(QPointer<QTcpSocket> socket, const DevRequest &request, const DevReply &reply, const char *note);
    void log(const DevRequest &request, const QString &outcome) const;

    QHash<QString, QHash<QString, Handler>> m_routes; // path → method → handler
    DevCloudState m_state;
    MirrorState m_mirror;
    AgentConversations m_agent;
    FaultPlan m_faults;
    RequestLog m_requests;
    bool m_logging = true;
};

} // namespace orvane::devcloud
