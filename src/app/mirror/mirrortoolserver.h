#pragma once

#include "toolserverbackends.h"

#include <ports/toolservercontrol.h>

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

class QCborMap;
class QIODevice;
class QLocalServer;
class QTcpServer;
class QTemporaryDir;

namespace orvane {

// The local tool server: the only way the agent's tool bridge reaches this application. It
// listens on a Unix-domain socket in a run directory of its own that only this user can enter
// (0700, under $XDG_RUNTIME_DIR when that is private, else under the app data directory), and
// serves only peers of this user id. Only when no such socket can be had does it listen on
// 127.0.0.1 instead, and logs that. The token lives in a 0600 file beside the socket; the bridge
// is told that file's path, never the token itself, so no command line carries it.
// It takes one JSON request line per connection carrying its token and an operation, routes it
// to the account's mirror sync service or browser workspace, and answers one JSON line
// ({ok, result} or {ok: false, error}). Every failure is answered, never thrown out of the
// server. It serves at most kMaxConnections at once (later ones wait) and drops a connection
// that has not sent a whole line within its line time-out.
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

    // Where the run directory is made (before the first start; tests). Unset: $XDG_RUNTIME_DIR
    // when it is this user's own and closed to others, else the app data directory.
    void setRunDirectoryBase(QString base) { m_runDirectoryBase = std::move(base); }

    // Makes the run directory and the token file, and listens unless listening already: on the
    // local socket, or on 127.0.0.1 (a free port) when that cannot be had.
    QCoro::Task<void> start();
    // Whether the server listens on its local socket (false: on TCP loopback, or not at all).
    bool listensLocally() const;
    // The local socket's path; StateError "Mirror aracı başlamadı." unless listening on it.
    QString socketPath() const;
    // The loopback port; StateError "Mirror aracı başlamadı." unless listening on TCP.
    quint16 port() const;
    // The 0600 file that holds the token; StateError "Mirror aracı başlamadı." before start.
    QString tokenFile() const;
    // The tool bridge's arguments: "--socket" <path> (or "--port" <port>) and "--token-file"
    // <path>. StateError "Mirror aracı başlamadı." while not listening.
    QStringList bridgeArguments() const;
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
    void makeRunDirectory();
    bool listenLocally();
    void acceptConnections();
    template<typename Socket>
    void watch(Socket *socket);
    void connectionEnded();
    QCoro::Task<void> answer(QPointer<QIODevice> socket, QByteArray line);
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
    QString m_runDirectoryBase;
    std::unique_ptr<QTemporaryDir> m_runDirectory;
    QString m_tokenFile;
    QLocalServer *m_localListener = nullptr;
    QTcpServer *m_listener = nullptr; // only when the local socket could not be had
    int m_connections = 0;
    std::chrono::milliseconds m_lineTimeout = kLineTimeout;
    mutable QString m_token;
    std::optional<QJsonObject> m_jobAutomation;
    bool m_explicitIntent = false;
    CapabilityApproval m_approval;
};

} // namespace orvane
