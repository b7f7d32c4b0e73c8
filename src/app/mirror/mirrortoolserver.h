#pragma once

#include "toolserverbackends.h"

#include <ports/toolservercontrol.h>

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <optional>

class QCborMap;
class QTcpServer;
class QTcpSocket;

namespace orvane {

// The loopback tool server: the only way the agent's tool bridge reaches this application. It
// listens on 127.0.0.1, takes one JSON request line per connection carrying its token and an
// operation, routes it to the account's mirror sync service or browser workspace, and answers
// one JSON line ({ok, result} or {ok: false, error}). Every failure is answered, never thrown
// out of the server. Any local process can connect, so the server serves at most
// kMaxConnections at once (later ones wait in the listen queue) and drops a connection that has
// not sent a whole line within its line time-out.
class MirrorToolServer final : public QObject, public ToolServerControl
{
    Q_OBJECT

public:
    static constexpr int kMaxConnections = 32;
    static constexpr std::chrono::milliseconds kLineTimeout{5000};

    // The backends are not owned. They must outlive the server, or be cleared before they go.
    MirrorToolServer(MirrorToolBackend *sync, BrowserToolBackend *browser, QObject *parent = nullptr);
    ~MirrorToolServer() override;

    // A new mirror backend is a new workspace for approvals already on screen: they are refused.
    void setMirrorBackend(MirrorToolBackend *sync);
    void setBrowserBackend(BrowserToolBackend *browser) { m_browser = browser; }

    // How long a connection may take to send its line (kLineTimeout unless set).
    void setLineTimeout(std::chrono::milliseconds timeout) { m_lineTimeout = timeout; }
    // Connections being served now.
    int connectionCount() const { return m_connections; }

    // Binds the listener on 127.0.0.1 (a free port) unless one is bound already.
    QCoro::Task<void> start();
    // The listener's port; StateError "Mirror aracı başlamadı." while none is bound.
    quint16 port() const;
    // 32 secure random bytes in base64url with padding (44 characters), made on first read and
    // fixed for the server's life.
    QString token() const;

    // The automation a remote system job runs under (automationID, automationVersion,
    // triggerJobID), or none for ordinary turns.
    void bindJobAutomation(std::optional<QJsonObject> binding) override;
    const std::optional<QJsonObject> &jobAutomation() const { return m_jobAutomation; }

    // Whether the current user turn carries an explicit send or automation instruction.
    bool explicitIntent() const { return m_explicitIntent; }
    void setExplicitIntent(bool explicitIntent) override { m_explicitIntent = explicitIntent; }

    // Asked before consequential actions; while unset every approval is refused.
    const CapabilityApproval &approvalCallback() const { return m_approval; }
    void setApprovalCallback(CapabilityApproval approval) { m_approval = std::move(approval); }

    // Clears the binding and the intent flag and stops listening. Requests already read are
    // still answered.
    QCoro::Task<void> close();

    // The message the agent sees for a failure.
    static QString safeError(const std::exception_ptr &error);

private:
    void acceptConnections();
    void watch(QTcpSocket *socket);
    void connectionEnded();
    QCoro::Task<void> answer(QPointer<QTcpSocket> socket, QByteArray line);
    // The result's compact JSON text; throws the request's failure.
    QCoro::Task<QByteArray> handle(QByteArray line);
    QCoro::Task<QByteArray> automationSave(QCborMap automation);
    QCoro::Task<QByteArray> automationStop(qint64 automationID, qint64 expectedVersion);
    // Asks the user, then refuses with `declined` unless approved, and with the workspace-changed
    // text unless the mirror backend and its workspace are still the ones asked about. Returns the
    // backend to apply the change to.
    QCoro::Task<MirrorToolBackend *> confirm(QString title, QString detail, QString declined);
    MirrorToolBackend &sync() const;
    BrowserToolBackend &browser() const;

    MirrorToolBackend *m_sync;
    BrowserToolBackend *m_browser;
    quint64 m_backendGeneration = 0; // moves on with every setMirrorBackend
    QTcpServer *m_listener = nullptr;
    int m_connections = 0;
    std::chrono::milliseconds m_lineTimeout = kLineTimeout;
    mutable QString m_token;
    std::optional<QJsonObject> m_jobAutomation;
    bool m_explicitIntent = false;
    CapabilityApproval m_approval;
};

} // namespace orvane
