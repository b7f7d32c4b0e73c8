#pragma once

#include "approvalattention.h"
#include "approvaldialog.h"

#include <codex/codexapproval.h>

#include <QJsonValue>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace orvane {

class AccountBar;
class AccountGraph;
class ActivityPanelDialog;
class BrowserWorkspaceService;
class BusySpinner;
class ChannelMessenger;
class CodexService;
class ComposerEdit;
class ConversationHeader;
class ConversationList;
class DesktopUpdateService;
class FrameCoalescer;
class MessageListView;
class MirrorSyncService;
class SessionRepository;
class WorkspaceRepository;
class WorkspaceSelector;
class WrenActivityPanel;

// What the desktop page shows besides the session service and the cloud session, from the
// account's graph. Each may be absent; what needs it is not shown then.
struct DesktopPageServices
{
    // The account's graph: the page redraws on its `changed` (the session service's and the
    // other services' changes) at most once per frame. Without it, on the session service's.
    AccountGraph *account = nullptr;
    BrowserWorkspaceService *browser = nullptr;
    MirrorSyncService *mirror = nullptr;
    DesktopUpdateService *updates = nullptr;
    // The host's channels (the attention calls); without it they are skipped.
    ChannelMessenger *channels = nullptr;
    // Opens the assistant's memory dialog and the usage dialog; their buttons show only when
    // given.
    std::function<void(QWidget *parent)> openMemory;
    std::function<void(QWidget *parent)> openUsage;
};

// The main screen of a signed-in account: the workspace picker, the conversations and the
// account bar on the left; the open conversation with its controls, messages and composer in
// the middle; on a wide window the activity panel on the right. It owns the account's workspace
// list, brings the window forward and asks in a dialog whenever the agent or a business action
// needs the user's approval. It rebuilds from the session service at most once per frame
// however often the service notifies (a streamed answer notifies once per delta).
class DesktopPage final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kLeftColumnWidth = 250;
    // From this window width on the activity panel is docked; below it opens as a dialog.
    static constexpr int kDockWidth = 1250;
    static constexpr std::chrono::seconds kVoiceTurnTimeout{180};

    // The page factory's form: the account's session service, the cloud session, and what
    // else of the account's graph the page shows (absent parts are left out).
    DesktopPage(CodexService *service,
                SessionRepository *session,
                DesktopPageServices services = {},
                QWidget *parent = nullptr);
    // The same with the host's channels only.
    DesktopPage(CodexService *service,
                SessionRepository *session,
                ChannelMessenger *channels,
                QWidget *parent = nullptr);
    ~DesktopPage() override;

    CodexService *service() const;
    WorkspaceRepository *workspaces() const { return m_workspaces; }

    // Sends the composer's text (Enter, or "Gönder").
    void send();
    // The voice controller's turn sender: opens a conversation when none is, sends `text` and
    // waits (at most 180 s) until the turn ended. True when it was delivered and ended without
    // an error; throws when waiting failed.
    QCoro::Task<bool> sendVoiceTurn(QString text);
    // Opens the activity panel: docked on a wide window, as a dialog on a narrow one.
    void showActivityPanel();
    void toggleBrowserPanel();
    void showConnectedSites();
    // Rebuilds now if a rebuild is pending (tests, screenshots and benchmarks).
    void flushFrame();

    // The parts tests and screenshots look at.
    ComposerEdit *composer() const { return m_composer; }
    QPushButton *sendButton() const { return m_send; }
    QPushButton *stopButton() const { return m_stop; }
    QPushButton *newConversationButton() const { return m_newConversation; }
    QWidget *busyRow() const { return m_busyRow; }
    QLabel *busyText() const { return m_busyText; }
    QLabel *errorBox() const { return m_error; }
    QLabel *placeholderText() const { return m_placeholderText; }
    MessageListView *messageList() const { return m_messages; }
    ConversationList *conversationList() const { return m_conversations; }
    ConversationHeader *header() const { return m_header; }
    WorkspaceSelector *workspaceSelector() const { return m_selector; }
    AccountBar *accountBar() const { return m_accountBar; }
    WrenActivityPanel *dockedPanel() const { return m_dock; }
    ActivityPanelDialog *activityDialog() const;
    ApprovalDialog *approvalDialog() const { return m_approvalDialog; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Which approval a dialog answers.
    struct ApprovalKey
    {
        QJsonValue id;
        QString method;
        quint64 generation = 0;
        bool matches(const CodexApproval &approval) const;
    };

    QWidget *buildLeftColumn();
    QWidget *buildMiddleColumn();
    void rebuild();
    void afterFrame();
    void syncApprovalAttention();
    void closeStaleApprovalDialog();
    void showApprovalDialog(const CodexApproval &approval);
    void bringWindowForward();
    void applyActiveWorkspace();
    int windowWidth() const;
    bool conversationReadOnly() const;
    void showBrowserPanel();
    // The page's first control takes the focus when the page shows (as soon as one is enabled).
    void focusFirstControl();

    QCoro::Task<void> doSend();
    static QCoro::Task<void> answerApproval(QPointer<DesktopPage> page,
                                            QPointer<CodexService> service,
                                            Promise<ApprovalChoice> choice,
                                            ApprovalKey key);
    QCoro::Task<void> loadWorkspaces();

    QPointer<CodexService> m_service;
    QPointer<SessionRepository> m_session;
    DesktopPageServices m_services;
    WorkspaceRepository *m_workspaces;
    ApprovalAttention m_attention;
    FrameCoalescer *m_frames;

    WorkspaceSelector *m_selector = nullptr;
    QPushButton *m_newConversation = nullptr;
    ConversationList *m_conversations = nullptr;
    AccountBar *m_accountBar = nullptr;
    ConversationHeader *m_header = nullptr;
    QLabel *m_error = nullptr;
    QStackedWidget *m_messageArea = nullptr;
    MessageListView *m_messages = nullptr;
    QWidget *m_placeholder = nullptr;
    QLabel *m_placeholderText = nullptr;
    QWidget *m_busyRow = nullptr;
    BusySpinner *m_spinner = nullptr;
    QLabel *m_busyText = nullptr;
    QPushButton *m_stop = nullptr;
    ComposerEdit *m_composer = nullptr;
    QPushButton *m_send = nullptr;
    WrenActivityPanel *m_dock = nullptr;
    QPointer<ActivityPanelDialog> m_activityDialog;
    QPointer<ApprovalDialog> m_approvalDialog;
    std::optional<ApprovalKey> m_dialogApproval;

    std::optional<QJsonValue> m_attendedApproval;
    std::optional<QString> m_shownConversation;
    bool m_firstShown = false;
    bool m_sending = false;
    // The composer takes the focus as soon as it can be written in (after a turn that took it,
    // or when "Yeni konuşma" opened a conversation).
    bool m_composerFocusPending = false;
    bool m_firstFocusPending = true;
};

} // namespace orvane
