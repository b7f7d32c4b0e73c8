#pragma once

#include "agentconnection.h"
#include "codexapproval.h"
#include "modelselection.h"
#include "runtimeaccount.h"
#include "sessionhost.h"
#include "sessionstate.h"
#include "spokenoutput.h"
#include "wrencontract.h"
#include "wrenrunview.h"

#include <core/async.h>

#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class ApprovalQueue;
class BrowserWorkspace;
class CloudConnectionSync;
class CloudConversationSync;
class CloudSession;
class CodexRuntime;
class CodexSyncHost;
class ConversationLifecycle;
class JsonConversationStore;
class LocalRuns;
class SecureConnectionStateStore;
class ToolServerControl;
class TurnEvents;
class TurnStarter;
class TurnUsageRecorder;
class UsageLimits;
class WorkRecords;
class WorkspaceMirror;

// Everything one account's session service works with; the per-account composition builds it.
struct CodexServiceParts
{
    CloudSession *session = nullptr;
    CodexRuntime *runtime = nullptr;
    JsonConversationStore *conversationStore = nullptr;
    SecureConnectionStateStore *connectionStateStore = nullptr;
    ToolServerControl *toolServer = nullptr;
    // The agent's working directory: the cwd of every thread, the only writable root unless
    // the permission mode gives full access.
    QString workingDirectory;
    // True while the cloud session is signed in as this service's account.
    std::function<bool()> isCurrentAccount;
    RuntimeAccount::UrlOpener openUrl;
    QStringList signInHosts = RuntimeAccount::configuredSignInHosts();

    // Services of their own that the session drives (the account's graph watches and stops
    // them). Each may be absent while the service is not built yet; the steps that need it are
    // skipped then.
    WorkspaceMirror *mirror = nullptr;
    BrowserWorkspace *browser = nullptr;
    UsageLimits *usage = nullptr;
    // The cloud's records of runs, activity steps and model profiles (the mirror sync service
    // through its adapter). Without it no run is recorded and no profile published.
    WorkRecords *workRecords = nullptr;
    // Records each finished turn's usage with the cloud; without it none is recorded.
    TurnUsageRecorder *usageRecorder = nullptr;
};

// The per-account core the screens bind to: whether the agent is reachable and signed in to a
// ChatGPT account, its models, the reasoning effort and the permission mode, the conversations
// and the open one with its messages, the turn in progress, the approvals waiting for the user,
// the run the activity panel shows, and the active workspace. User actions run one at a time
// through one wrapper that turns any failure into `lastError`. Its state is one SessionState,
// which its parts share and change through the narrow SessionHost it gives them; its concerns
// live in their own classes: AgentConnection (start, health check, crash restarts,
// stop), RuntimeAccount (ChatGPT sign-in), ModelSelection, SpokenOutput, ConversationLifecycle
// (new, resume, replace, select, archive, contracts), TurnStarter (send, interrupt), TurnEvents
// (the agent's events, messages, turn outcomes), ApprovalQueue, LocalRuns (run records and the
// activity panel) and CloudConversationSync (the cloud's records with their outbox). Emits
// `changed` after every change (never after shutdown) and `sayItem` for each spoken segment.
class CodexService final : public QObject, private SessionHost
{
    Q_OBJECT

public:
    explicit CodexService(CodexServiceParts parts, QObject *parent = nullptr);
    ~CodexService() override;

    // ---- state ---------------------------------------------------------------------------
    bool runtimeReady() const { return m_connection->runtimeReady(); }
    bool busy() const { return m_state.busy; }
    bool running() const { return m_state.running; }
    bool disposed() const { return m_state.disposed; }
    qint64 crashCount() const { return m_connection->crashCount(); }
    const std::optional<QString> &lastError() const { return m_state.lastError; }
    const std::optional<QJsonObject> &account() const { return m_account->account(); }
    const std::optional<QString> &loginId() const { return m_account->loginId(); }
    const QList<QJsonObject> &models() const { return m_models->models(); }
    const std::optional<QString> &model() const { return m_models->model(); }
    const std::optional<QString> &effort() const { return m_models->effort(); }
    std::optional<QJsonObject> selectedModel() const { return m_models->selectedModel(); }
    QList<QJsonObject> reasoningOptions() const { return m_models->reasoningOptions(); }
    PermissionMode permissionMode() const { return m_state.connectionState.permissionMode; }
    std::optional<qint64> activeAccessId() const { return m_state.activeAccessId; }
    const std::optional<QString> &currentTurnId() const { return m_state.currentTurnId; }
    const QList<Conversation> &conversations() const { return m_state.conversations; }
    // The open conversation, or null; valid until the list changes.
    const Conversation *conversation() const;
    const QList<ChatMessage> &messages() const { return m_state.messages; }

    // The conversations of the active workspace and those bound to none, in list order.
    QList<Conversation> visibleConversations() const;
    // The approval the dialog shows now (the oldest waiting one), if any.
    std::optional<CodexApproval> pendingApproval() const;
    // Approvals waiting behind the one shown.
    qsizetype queuedApprovals() const;
    // The run the activity panel shows, and whether the panel is open.
    const std::optional<WrenRunView> &runView() const;
    bool activityPanelOpen() const;
    bool browserPanelVisible() const;

    // The agent runs, sees its tools and is signed in to a ChatGPT account.
    bool connected() const override;
    // A user action may start now.
    bool canAct() const;

    // What thread and turn requests carry for the current mode, directory and model.
    QJsonObject threadConfiguration() const override;
    QJsonObject turnPermissionConfiguration() const override;
    // The instructions for a thread under the workspace's contract, with the active
    // workspace's connected sites.
    QString developerInstructions(const WrenContract &contract) const override;

    // ---- operations ----------------------------------------------------------------------
    // Loads the conversation list and the connection state, connects the agent, restores the
    // active workspace from the cloud and starts the health check.
    QCoro::Task<void> initialize();
    // Takes no new action and notifies no more: a running turn ended as failed (its writes
    // queued for the cloud), spoken output closed, approvals declined, the run closed, the
    // agent's events no longer handled. The first step of shutdown(); the
    // account's graph takes it before it stops the services the session drives.
    void beginShutdown();
    // Stops the session and last the agent, and waits until the last turns' cloud writes are
    // stored. No notification follows.
    QCoro::Task<void> shutdown();

    // Actions (one at a time; a failure ends up in lastError).
    QCoro::Task<void> reconnect();
    QCoro::Task<void> login();
    QCoro::Task<void> cancelLogin();
    QCoro::Task<void> logout();

    // A new conversation in the active workspace, made current.
    QCoro::Task<void> newConversation();
    // Resumes a conversation of the active workspace (or of none) and loads its messages.
    QCoro::Task<void> select(const Conversation &conversation);
    // Archives the open conversation and closes it; it stays in the list, read-only.
    QCoro::Task<void> archiveConversation();
    // Starts a turn in the open conversation. `text` is what the agent receives; the display
    // text, when given, is what the user and the cloud see instead. True when the agent
    // started the turn; false when no turn started (the reason, if the user must see one, is in
    // lastError).
    QCoro::Task<bool> send(const QString &text,
                           const std::optional<QString> &displayText = std::nullopt);
    // Interrupts the running turn; the turn ends with the agent's completion.
    QCoro::Task<void> interrupt();

    // Answers the approval shown; the next waiting one is shown afterwards. An agent request is
    // answered only to the agent child that asked, and only while its workspace is active.
    QCoro::Task<void> resolveApproval(bool approve, bool forSession);
    // Asks the user to confirm a business action (the tool server's approval callback); false
    // after 120 seconds without an answer, at shutdown, or when the workspace changed.
    QCoro::Task<bool> requestCapabilityApproval(const QString &title, const QString &detail);

    void openActivityPanel();
    void closeActivityPanel();
    // Shows the browser's view in the activity panel, or shows and hides it; both only while a
    // browser run is in progress. The view goes by itself when the browser run ends.
    void showBrowserPanel();
    void toggleBrowserPanel();

    void chooseModel(const QString &model);
    void chooseEffort(const QString &effort);
    void choosePermissionMode(PermissionMode mode);
    void setActiveAccessId(std::optional<qint64> accessId);

    // Replaces the cloud connection sync the service drives (tests script it).
    void setCloudSync(CloudConnectionSync *sync) { m_cloudSync = sync; }

    // Tests shorten the clocks: health interval, crash back-off step, sign-in time-out.
    void setTimings(AgentConnection::Timings connection, std::chrono::milliseconds signInTimeout);

Q_SIGNALS:
    void changed();
    void sayItem(const QString &segment);
    // The waiting approvals changed; emitted also while and after the service shuts down (a
    // question withdrawn then closes its dialog).
    void approvalsChanged();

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
    // Stores the current connection state without waiting; a failure is only logged.
    void saveConnectionState();
    QCoro::Task<void> loadModels();
    QCoro::Task<void> healthProbe();
    QCoro::Task<void> afterSignIn();
    QCoro::Task<void> restoreActiveWorkspace();
    QCoro::Task<void> syncMirror(std::optional<qint64> accessId);

    // What the session's parts need of the service (SessionHost).
    void notifyChanged() override { notify(); }
    QCoro::Task<void> saveConversations() override;
    void saveConversationsLater() override;
    QCoro::Task<void> loadConnectionState() override;
    QCoro::Task<void> storeConnectionState() override;

    QCoro::Task<void> selectAction(QString conversationId);
    QCoro::Task<bool> sendAction(QString text, std::optional<QString> displayText);
    QCoro::Task<void> startTurn(QString text,
                                std::optional<QString> displayText,
                                std::shared_ptr<bool> started);

    void onRuntimeEvent(const QJsonObject &event);
    void onBrowserChanged();
    void handleCrash(const QJsonObject &params);
    bool handleSignInCompleted(const QJsonObject &params);
    void publishModelProfiles();
    bool limitResetInProgress() const;
    void notify();

    CloudSession *m_session;
    CodexRuntime *m_runtime;
    JsonConversationStore *m_conversationStore;
    SecureConnectionStateStore *m_connectionStateStore;
    ToolServerControl *m_toolServer;
    QString m_workingDirectory;
    std::function<bool()> m_isCurrentAccount;
    WorkspaceMirror *m_mirror;
    BrowserWorkspace *m_browser;
    UsageLimits *m_usage;
    WorkRecords *m_workRecords;
    CloudConnectionSync *m_cloudSync = nullptr;
    CodexSyncHost *m_syncHost = nullptr;
    CloudConversationSync *m_conversationSync = nullptr;

    AgentConnection *m_connection;
    RuntimeAccount *m_account;
    ModelSelection *m_models;
    SpokenOutput *m_spoken;
    ApprovalQueue *m_approvals;
    LocalRuns *m_runs;
    ConversationLifecycle *m_lifecycle;
    TurnStarter *m_turns;
    TurnEvents *m_events;

    QMetaObject::Connection m_runtimeEvents;
    QMetaObject::Connection m_browserChanges;
    std::optional<SharedTask<void>> m_connectionStateLoad;
    std::optional<SharedTask<void>> m_shutdown;
    bool m_initializing = false;
    // Counts the workspace choices (setActiveAccessId calls); the start-up restore applies its
    // workspace only when none came while it asked the cloud.
    quint64 m_workspaceChoices = 0;

    SessionState m_state;
};

} // namespace orvane
