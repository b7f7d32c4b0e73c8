#pragma once

#include "agentconnection.h"
#include "modelselection.h"
#include "runtimeaccount.h"
#include "spokenoutput.h"
#include "wrencontract.h"

#include <core/async.h>
#include <storage/chatmessage.h>
#include <storage/connectionstate.h>
#include <storage/conversation.h>

#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace orvane {

class BrowserWorkspace;
class CloudConnectionSync;
class CloudSession;
class CodexRuntime;
class DesktopUpdates;
class JsonConversationStore;
class MirrorToolServer;
class SecureConnectionStateStore;
class UsageLimits;
class WorkspaceMirror;

// Everything one account's session service works with; the per-account composition builds it.
struct CodexServiceParts
{
    CloudSession *session = nullptr;
    CodexRuntime *runtime = nullptr;
    JsonConversationStore *conversationStore = nullptr;
    SecureConnectionStateStore *connectionStateStore = nullptr;
    MirrorToolServer *toolServer = nullptr;
    // The agent's working directory: the cwd of every thread, the only writable root unless
    // the permission mode gives full access.
    QString workingDirectory;
    // True while the cloud session is signed in as this service's account.
    std::function<bool()> isCurrentAccount;
    RuntimeAccount::UrlOpener openUrl;
    QStringList signInHosts = RuntimeAccount::configuredSignInHosts();

    // Services of their own that the session drives and disposes. Each may be absent while
    // the service is not built yet; the steps that need it are skipped then.
    WorkspaceMirror *mirror = nullptr;
    BrowserWorkspace *browser = nullptr;
    DesktopUpdates *updates = nullptr;
    UsageLimits *usage = nullptr;
};

// The per-account core the screens bind to: whether the agent is reachable and signed in to a
// ChatGPT account, its models, the reasoning effort and the permission mode, the conversations
// and the open one, and the active workspace. User actions run one at a time through one
// wrapper that turns any failure into `lastError`. Its concerns live in their own classes:
// AgentConnection (start, health check, crash restarts, stop), RuntimeAccount (ChatGPT
// sign-in), ModelSelection, SpokenOutput, the permission policies and the stores. Emits
// `changed` after every change (never after shutdown) and `sayItem` for each spoken segment.
class CodexService final : public QObject
{
    Q_OBJECT

public:
    explicit CodexService(CodexServiceParts parts, QObject *parent = nullptr);
    ~CodexService() override;

    // ---- state ---------------------------------------------------------------------------
    bool runtimeReady() const { return m_connection->runtimeReady(); }
    bool busy() const { return m_busy; }
    bool running() const { return m_running; }
    bool disposed() const { return m_disposed; }
    qint64 crashCount() const { return m_connection->crashCount(); }
    const std::optional<QString> &lastError() const { return m_lastError; }
    const std::optional<QJsonObject> &account() const { return m_account->account(); }
    const std::optional<QString> &loginId() const { return m_account->loginId(); }
    const QList<QJsonObject> &models() const { return m_models->models(); }
    const std::optional<QString> &model() const { return m_models->model(); }
    const std::optional<QString> &effort() const { return m_models->effort(); }
    std::optional<QJsonObject> selectedModel() const { return m_models->selectedModel(); }
    QList<QJsonObject> reasoningOptions() const { return m_models->reasoningOptions(); }
    PermissionMode permissionMode() const { return m_connectionState.permissionMode; }
    std::optional<qint64> activeAccessId() const { return m_activeAccessId; }
    const std::optional<QString> &currentTurnId() const { return m_currentTurnId; }
    const QList<Conversation> &conversations() const { return m_conversations; }
    // The open conversation, or null; valid until the list changes.
    const Conversation *conversation() const;
    const QList<ChatMessage> &messages() const { return m_messages; }

    // The agent runs, sees its tools and is signed in to a ChatGPT account.
    bool connected() const;
    // A user action may start now.
    bool canAct() const;

    // What thread and turn requests carry for the current mode, directory and model.
    QJsonObject threadConfiguration() const;
    QJsonObject turnPermissionConfiguration() const;
    // The instructions for a thread under the workspace's contract, with the active
    // workspace's connected sites.
    QString developerInstructions(const WrenContract &contract) const;

    // ---- operations ----------------------------------------------------------------------
    // Loads the conversation list and the connection state, connects the agent, restores the
    // active workspace from the cloud and starts the health check.
    QCoro::Task<void> initialize();
    // Stops everything the service owns, in order: update service, browser workspace, mirror,
    // tool server, agent. No notification follows.
    QCoro::Task<void> shutdown();

    // Actions (one at a time; a failure ends up in lastError).
    QCoro::Task<void> reconnect();
    QCoro::Task<void> login();
    QCoro::Task<void> cancelLogin();
    QCoro::Task<void> logout();

    void chooseModel(const QString &model);
    void chooseEffort(const QString &effort);
    void choosePermissionMode(PermissionMode mode);
    void setActiveAccessId(std::optional<qint64> accessId);

    // ---- for the conversation, turn and cloud handling built on this service ------------------
    // The persisted connection state, loaded once; every caller waits for the same load (a
    // failed load stays failed).
    QCoro::Task<void> loadConnectionState();
    ConnectionState &connectionState() { return m_connectionState; }
    // Stores the current state without waiting; a failure is only logged.
    void saveConnectionState();
    void setCloudSync(CloudConnectionSync *sync) { m_cloudSync = sync; }

    AgentConnection *agentConnection() const { return m_connection; }
    RuntimeAccount *runtimeAccount() const { return m_account; }
    ModelSelection *modelSelection() const { return m_models; }
    SpokenOutput *spokenOutput() const { return m_spoken; }

    // Tests shorten the clocks: health interval, crash back-off step, sign-in time-out.
    void setTimings(AgentConnection::Timings connection, std::chrono::milliseconds signInTimeout);

Q_SIGNALS:
    void changed();
    void sayItem(const QString &segment);

private:
    // The action wrapper.
    bool beginAction();
    QCoro::Task<void> runAction(QCoro::Task<void> operation, QString fallback);

    QCoro::Task<void> doReconnect();
    QCoro::Task<void> doLogin();
    QCoro::Task<void> doCancelLogin();
    QCoro::Task<void> doLogout();
    QCoro::Task<void> doShutdown();
    QCoro::Task<void> doLoadConnectionState();
    QCoro::Task<void> storeConnectionState();
    QCoro::Task<void> loadModels();
    QCoro::Task<void> healthProbe();
    QCoro::Task<void> afterSignIn();
    QCoro::Task<void> restoreActiveWorkspace();
    QCoro::Task<void> syncMirror(std::optional<qint64> accessId);

    void onRuntimeEvent(const QJsonObject &event);
    void handleCrash(const QJsonObject &params);
    bool handleSignInCompleted(const QJsonObject &params);
    void publishModelProfiles();
    bool limitResetInProgress() const;
    void notify();

    CloudSession *m_session;
    CodexRuntime *m_runtime;
    JsonConversationStore *m_conversationStore;
    SecureConnectionStateStore *m_connectionStateStore;
    MirrorToolServer *m_toolServer;
    QString m_workingDirectory;
    std::function<bool()> m_isCurrentAccount;
    WorkspaceMirror *m_mirror;
    BrowserWorkspace *m_browser;
    DesktopUpdates *m_updates;
    UsageLimits *m_usage;
    CloudConnectionSync *m_cloudSync = nullptr;

    AgentConnection *m_connection;
    RuntimeAccount *m_account;
    ModelSelection *m_models;
    SpokenOutput *m_spoken;

    QMetaObject::Connection m_runtimeEvents;
    QList<QMetaObject::Connection> m_listeners;
    std::optional<SharedTask<void>> m_connectionStateLoad;
    std::optional<SharedTask<void>> m_shutdown;
    ConnectionState m_connectionState;

    bool m_initializing = false;
    bool m_disposed = false;
    bool m_busy = false;
    bool m_running = false;
    std::optional<QString> m_lastError;
    std::optional<qint64> m_activeAccessId;
    std::optional<QString> m_currentTurnId;
    QList<Conversation> m_conversations;
    std::optional<QString> m_openConversationId;
    QList<ChatMessage> m_messages;
};

} // namespace orvane
