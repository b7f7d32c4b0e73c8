#pragma once

#include <core/async.h>

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class BrowserWorkspaceService;
class CodexRuntime;
class CodexService;
class DesktopUpdatePlatform;
class DesktopUpdateService;
class JsonConversationStore;
class MirrorSyncService;
class MirrorSyncToolBackend;
class MirrorToolServer;
class MirrorUpdateTriggers;
class MirrorWorkRecords;
class SecureConnectionStateStore;
class UpdateCloud;
class WorkspaceMirrorAdapter;

// What one signed-in account is made of, in the order the per-account factory builds it; a
// graph (or a build that failed half-way) takes it apart in the reverse order. Each part may be
// absent (a graph built for a test holds only what the test needs).
struct AccountParts
{
    std::unique_ptr<MirrorSyncService> mirror;
    std::unique_ptr<MirrorWorkRecords> workRecords;
    std::unique_ptr<WorkspaceMirrorAdapter> workspaceMirror;
    std::unique_ptr<MirrorUpdateTriggers> updateTriggers;
    std::unique_ptr<BrowserWorkspaceService> browser;
    std::unique_ptr<MirrorSyncToolBackend> toolBackend;
    std::unique_ptr<MirrorToolServer> toolServer;
    std::unique_ptr<UpdateCloud> updateCloud;
    std::unique_ptr<DesktopUpdatePlatform> updatePlatform;
    std::unique_ptr<DesktopUpdateService> updates;
    std::unique_ptr<CodexRuntime> runtime;
    std::unique_ptr<JsonConversationStore> conversations;
    std::unique_ptr<SecureConnectionStateStore> connectionState;
    // The session service, built last on the parts above; it goes first.
    std::unique_ptr<CodexService> session;

    AccountParts();
    AccountParts(AccountParts &&) noexcept;
    AccountParts &operator=(AccountParts &&) noexcept;
    ~AccountParts();
};

// One signed-in account's services and their lifetime. The graph owns every part, the session
// service included; the account gate owns the graph. It joins the notifications of the session
// service and of the services the screens show (mirror progress, realtime status and presence;
// the browser workspace; the desktop updates) into one `changed` that screens coalesce per
// frame, and `stop()` stops the parts in one order — the session's actions and notifications
// first, then the update service, the browser workspace, the mirror, the tool server and last
// the agent — each even when the one before failed, each failure logged once. No notification
// follows the start of the stop.
class AccountGraph final : public QObject
{
    Q_OBJECT
public:
    // The order of the stop.
    enum class Stage { Updates, Browser, Mirror, ToolServer, Agent };

    AccountGraph(QString accountId, AccountParts parts, QObject *parent = nullptr);
    ~AccountGraph() override;

    const QString &accountId() const { return m_accountId; }

    CodexService *session() const { return m_parts.session.get(); }
    MirrorSyncService *mirror() const { return m_parts.mirror.get(); }
    BrowserWorkspaceService *browser() const { return m_parts.browser.get(); }
    DesktopUpdateService *updates() const { return m_parts.updates.get(); }
    MirrorToolServer *toolServer() const { return m_parts.toolServer.get(); }
    CodexRuntime *runtime() const { return m_parts.runtime.get(); }
    JsonConversationStore *conversations() const { return m_parts.conversations.get(); }
    SecureConnectionStateStore *connectionState() const { return m_parts.connectionState.get(); }

    // Stops every part in order (once; later calls wait for the same stop). The parts are freed
    // with the graph.
    QCoro::Task<void> stop();
    bool stopping() const { return m_stop.has_value(); }

    // For a part the graph does not own (tests build their own): `stop` runs at `stage`, after
    // the steps of that stage added before it.
    void addStopStep(Stage stage, QString name, std::function<QCoro::Task<void>()> stop);
    // `signal` of `sender` joins `changed` until the stop starts.
    template<typename Sender, typename Signal>
    void watch(Sender *sender, Signal signal)
    {
        m_watches.append(connect(sender, signal, this, &AccountGraph::notify));
    }

Q_SIGNALS:
    void changed();

private:
    struct StopStep
    {
        Stage stage;
        QString name;
        std::function<QCoro::Task<void>()> stop;
    };

    void notify();
    QCoro::Task<void> doStop();

    QString m_accountId;
    AccountParts m_parts;
    QList<StopStep> m_stopSteps;
    QList<QMetaObject::Connection> m_watches;
    std::optional<SharedTask<void>> m_stop;
};

// Builds the graph of one signed-in account (its session service not yet initialised).
using AccountGraphFactory
        = std::function<QCoro::Task<std::unique_ptr<AccountGraph>>(QString accountId)>;

} // namespace orvane
