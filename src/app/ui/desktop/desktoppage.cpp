/*
 * Builds and drives the desktop page. It has a fixed-width left column (workspace selector,
 * new-conversation button, conversation list, account bar), a middle column (header, optional
 * update panel, error line, messages or placeholder, progress row, composer) and a docked activity
 * panel. Change signals go to a FrameCoalescer whose callback is rebuild. rebuild reads
 * CodexService's state, pushes it into each widget, then queues afterFrame to handle a pending
 * approval and scroll to the latest message. User actions start coroutines through runDetached;
 * these hold QPointers to the page and service and recheck them after an await. Approvals are
 * matched by id, method and generation, so a dialog's answer only ever resolves the question it
 * showed.
 */
#include "desktoppage.h"

#include "accountbar.h"
#include "activitypaneldialog.h"
#include "approvaldialog.h"
#include "busyspinner.h"
#include "composeredit.h"
#include "conversationheader.h"
#include "conversationlist.h"
#include "desktopicons.h"
#include "facebutton.h"
#include "framecoalescer.h"
#include "messagelistmodel.h"
#include "messagelistview.h"
#include "workspaceselector.h"
#include "wrenactivitypanel.h"

#include <account/accountgraph.h>
#include <browser/browserworkspaceservice.h>
#include <cloud/sessionrepository.h>
#include <cloud/workspacerepository.h>
#include <codex/codexservice.h>
#include <core/async.h>
#include <core/failure.h>
#include <core/signalwait.h>
#include <ui/connectedsitesdialog.h>
// (The panel's header hands out its confirmation dialog without declaring it.)
#include <ui/desktopupdateconfirmdialog.h>
#include <ui/desktopupdatepanel.h>

#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace orvane {
namespace {

// A plain line coloured through its style sheet with the palette's Base colour.
QFrame *divider(Qt::Orientation orientation)
{
    auto *line = new QFrame;
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setObjectName(QStringLiteral("divider"));
    line->setStyleSheet(QStringLiteral("#divider { color: palette(base); }"));
    return line;
}

// A plain-text label in the placeholder colour. scale multiplies the default point size, so 0.75 ×
// 10 pt gives 7.5 pt.
QLabel *smallGrey(const QString &text, qreal scale = 0.85)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

// All three fields must agree: the same id with another method or generation counts as a different
// question.
bool DesktopPage::ApprovalKey::matches(const CodexApproval &approval) const
{
    return approval.id == id && approval.method == method && approval.generation == generation;
}

// m_shownConversation starts at the already open conversation, so the first rebuild does not treat
// it as a switch. The coalescer is built with rebuild as its callback, and every request() below
// goes through it.
DesktopPage::DesktopPage(CodexService *service,
                         SessionRepository *session,
                         DesktopPageServices services,
                         QWidget *parent)
    : QWidget(parent)
    , m_service(service)
    , m_session(session)
    , m_services(std::move(services))
    , m_workspaces(new WorkspaceRepository(session, this))
    , m_attention(m_services.channels)
    , m_frames(new FrameCoalescer([this] { rebuild(); }, this))
{
    setObjectName(QStringLiteral("desktopPage"));
    const Conversation *open = m_service ? m_service->conversation() : nullptr;
    if (open)
        m_shownConversation = open->id;

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildLeftColumn());
    layout->addWidget(divider(Qt::Vertical));
    layout->addWidget(buildMiddleColumn(), 1);
    // The dock's close callback only tells the service. Hiding the dock is left to rebuild, whose
    // docked test needs activityPanelOpen.
    m_dock = new WrenActivityPanel(service, m_services.browser, m_services.mirror, [this] {
        if (m_service)
            m_service->closeActivityPanel();
    });
    m_dock->hide();
    layout->addWidget(m_dock);
    connect(m_dock, &WrenActivityPanel::contentChanged, m_frames, &FrameCoalescer::request);

    // With an AccountGraph, its changed signal requests the frames; the service's changed is
    // connected only when there is no graph.
    if (m_services.account)
        connect(m_services.account, &AccountGraph::changed, m_frames, &FrameCoalescer::request);
    if (m_service) {
        if (!m_services.account)
            connect(m_service, &CodexService::changed, m_frames, &FrameCoalescer::request);
        // A question withdrawn while its dialog is open (answered elsewhere, its workspace left,
        // the account's services shut down) closes the dialog; the service says so even when it
        // no longer notifies.
        connect(m_service,
                &CodexService::approvalsChanged,
                this,
                &DesktopPage::closeStaleApprovalDialog);
    }
    // A workspace change first hands the active workspace's access id to the service, then asks
    // for a frame.
    connect(m_workspaces, &WorkspaceRepository::changed, this, [this] {
        applyActiveWorkspace();
        m_frames->request();
    });
    // The first rebuild runs directly rather than through the coalescer, so the widgets hold the
    // service's state before the page is first shown.
    rebuild();
}

// Builds DesktopPageServices with only channels set. The header buttons and the update panel that
// need another service therefore stay hidden.
DesktopPage::DesktopPage(CodexService *service,
                         SessionRepository *session,
                         ChannelMessenger *channels,
                         QWidget *parent)
    : DesktopPage(service,
                  session,
                  [channels] {
                      DesktopPageServices services;
                      services.channels = channels;
                      return services;
                  }(),
                  parent)
{}

CodexService *DesktopPage::service() const
{
    return m_service;
}

ActivityPanelDialog *DesktopPage::activityDialog() const
{
    return m_activityDialog;
}

// The activity dialog is parented to the window, not the page, so the page's own deletion of its
// children does not reach it.
DesktopPage::~DesktopPage()
{
    m_attention.clear();
    m_workspaces->dispose();
    // The dialog answers "declined" as it goes, before the page's members do.
    delete m_approvalDialog;
    delete m_activityDialog;
}

QWidget *DesktopPage::buildLeftColumn()
{
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("leftColumn"));
    column->setFixedWidth(kLeftColumnWidth);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(14, 18, 14, 8);
    layout->setSpacing(10);

    auto *heading = new QLabel(QStringLiteral("Orvane AI"));
    heading->setObjectName(QStringLiteral("productHeading"));
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.5);
    headingFont.setWeight(QFont::Bold);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    auto *subtitle = smallGrey(QStringLiteral("DESKTOP · PROOF OF CONCEPT"), 0.75);
    QFont spaced = subtitle->font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    subtitle->setFont(spaced);
    layout->addWidget(subtitle);
    layout->addSpacing(8);

    // The selector is enabled from canAct once here; rebuild keeps it current through
    // setSelectorEnabled on every frame.
    m_selector = new WorkspaceSelector(m_workspaces, m_service && m_service->canAct());
    layout->addWidget(m_selector);

    m_newConversation = new QPushButton(QStringLiteral("Yeni konuşma"));
    m_newConversation->setObjectName(QStringLiteral("newConversationButton"));
    m_newConversation->setIcon(DesktopIcons::icon(
            DesktopIcons::Kind::Plus, palette().color(QPalette::WindowText), 18));
    connect(m_newConversation, &QPushButton::clicked, this, [this] {
        // The checks are repeated at click time, since the button's enabled state only changes
        // with the next rebuild.
        if (m_service && m_service->connected() && m_service->canAct()) {
            // The new conversation is for writing in: the composer takes the focus once open.
            m_composerFocusPending = true;
            runDetached(m_service->newConversation(),
                        m_service,
                        QStringLiteral("Codex new conversation"));
        }
    });
    layout->addWidget(m_newConversation);

    layout->addSpacing(4);
    layout->addWidget(smallGrey(QStringLiteral("Konuşmalar"), 0.9));
    m_conversations = new ConversationList;
    connect(m_conversations, &ConversationList::chosen, this, [this](const QString &id) {
        if (!m_service || !m_service->connected() || !m_service->canAct())
            return;
        // The chosen id is looked up again among the service's visible conversations; an id that
        // has since left that list does nothing.
        for (const Conversation &conversation : m_service->visibleConversations()) {
            if (conversation.id == id) {
                runDetached(m_service->select(conversation),
                            m_service,
                            QStringLiteral("Codex select conversation"));
                return;
            }
        }
    });
    layout->addWidget(m_conversations, 1);
    layout->addWidget(divider(Qt::Horizontal));
    m_accountBar = new AccountBar(m_service, m_session);
    layout->addWidget(m_accountBar);
    return column;
}

QWidget *DesktopPage::buildMiddleColumn()
{
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("middleColumn"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 18, 24, 16);
    layout->setSpacing(12);

    m_header = new ConversationHeader(m_service);
    connect(m_header, &ConversationHeader::memoryRequested, this, [this] {
        if (m_services.openMemory)
            m_services.openMemory(this);
    });
    connect(m_header, &ConversationHeader::usageRequested, this, [this] {
        if (m_services.openUsage)
            m_services.openUsage(this);
    });
    connect(m_header, &ConversationHeader::sitesRequested, this, &DesktopPage::showConnectedSites);
    connect(m_header,
            &ConversationHeader::browserToggleRequested,
            this,
            &DesktopPage::toggleBrowserPanel);
    connect(m_header,
            &ConversationHeader::activityRequested,
            this,
            &DesktopPage::showActivityPanel);
    connect(m_header, &ConversationHeader::archiveRequested, this, [this] {
        // Archiving is checked against canAct at click time, like the other actions.
        if (m_service && m_service->canAct())
            runDetached(m_service->archiveConversation(),
                        m_service,
                        QStringLiteral("Codex archive conversation"));
    });
    layout->addWidget(m_header);
    layout->addWidget(divider(Qt::Horizontal));
    // The update panel exists only when an updates service was given.
    if (m_services.updates)
        layout->addWidget(new DesktopUpdatePanel(m_services.updates));

    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("lastError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    // The error text is selectable so it can be copied. Plain text shows any markup in an error
    // exactly as typed.
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_error->setStyleSheet(QStringLiteral("#lastError { background: #fdecea; color: #b3261e;"
                                          " border-radius: 8px; padding: 10px 12px; }"));
    m_error->hide();
    layout->addWidget(m_error);

    // The stack has two pages, the message list and the placeholder; rebuild picks one by whether
    // the service has any messages.
    m_messageArea = new QStackedWidget;
    m_messages = new MessageListView;
    m_placeholder = new QWidget;
    auto *placeholder = new QVBoxLayout(m_placeholder);
    placeholder->addStretch(1);
    auto *icon = new QLabel;
    icon->setPixmap(DesktopIcons::icon(DesktopIcons::Kind::Chat,
                                       palette().color(QPalette::PlaceholderText),
                                       40)
                            .pixmap(40, 40));
    icon->setAlignment(Qt::AlignCenter);
    placeholder->addWidget(icon);
    m_placeholderText = new QLabel;
    m_placeholderText->setObjectName(QStringLiteral("placeholderText"));
    m_placeholderText->setAlignment(Qt::AlignCenter);
    m_placeholderText->setWordWrap(true);
    QFont larger = m_placeholderText->font();
    larger.setPointSizeF(larger.pointSizeF() * 1.15);
    m_placeholderText->setFont(larger);
    placeholder->addWidget(m_placeholderText);
    auto *managed = smallGrey(QStringLiteral("Konuşmalarınız Codex tarafından yönetilir."), 0.95);
    managed->setAlignment(Qt::AlignCenter);
    placeholder->addWidget(managed);
    placeholder->addStretch(1);
    m_messageArea->addWidget(m_messages);
    m_messageArea->addWidget(m_placeholder);
    layout->addWidget(m_messageArea, 1);

    m_busyRow = new QWidget;
    auto *busy = new QHBoxLayout(m_busyRow);
    busy->setContentsMargins(0, 0, 0, 0);
    busy->setSpacing(8);
    m_spinner = new BusySpinner(16);
    busy->addWidget(m_spinner);
    m_busyText = new QLabel;
    m_busyText->setForegroundRole(QPalette::PlaceholderText);
    busy->addWidget(m_busyText, 1);
    m_stop = new QPushButton(QStringLiteral("Durdur"));
    m_stop->setObjectName(QStringLiteral("stopButton"));
    m_stop->setIcon(DesktopIcons::icon(
            DesktopIcons::Kind::Stop, palette().color(QPalette::WindowText), 16));
    // The click always starts interrupt; rebuild keeps the button disabled unless a turn id exists
    // and the service is not busy.
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_service)
            runDetached(m_service->interrupt(), m_service, QStringLiteral("Codex interrupt"));
    });
    busy->addWidget(m_stop);
    m_busyRow->hide();
    layout->addWidget(m_busyRow);

    auto *composerRow = new QHBoxLayout;
    composerRow->setSpacing(10);
    m_composer = new ComposerEdit;
    // Enter in the composer sends only when the service can act. The button calls send directly,
    // and doSend applies its own checks either way.
    connect(m_composer, &ComposerEdit::submitted, this, [this] {
        if (m_service && m_service->canAct())
            send();
    });
    composerRow->addWidget(m_composer, 1);
    m_send = new QPushButton(QStringLiteral("Gönder"));
    m_send->setObjectName(QStringLiteral("sendButton"));
    m_send->setProperty("primary", true);
    m_send->setIcon(DesktopIcons::icon(
            DesktopIcons::Kind::Send, palette().color(QPalette::HighlightedText), 16));
    connect(m_send, &QPushButton::clicked, this, &DesktopPage::send);
    // AlignBottom keeps the button level with the composer's last line as the composer grows up to
    // five lines.
    composerRow->addWidget(m_send, 0, Qt::AlignBottom);
    layout->addLayout(composerRow);
    return column;
}

// The window's width, not the page's, decides between docking the activity panel and opening it as
// a dialog.
int DesktopPage::windowWidth() const
{
    return window()->width();
}

bool DesktopPage::conversationReadOnly() const
{
    const Conversation *open = m_service ? m_service->conversation() : nullptr;
    return open && (open->status == u"archived" || open->status == u"closed");
}

void DesktopPage::flushFrame()
{
    m_frames->flush();
}

void DesktopPage::rebuild()
{
    // Returns before the timing starts when there is no service or it is disposed.
    if (!m_service || m_service->disposed())
        return;
    QElapsedTimer clock;
    clock.start();
    // (Measured from here to the end; the list's last drawing is added.)
    struct Pace
    {
        DesktopPage *page;
        QElapsedTimer *clock;
        // The destructor runs on every return below. Each rebuild therefore reports its own time
        // plus the message list's last paint time to the coalescer.
        ~Pace()
        {
            page->m_frames->setLastFrameCost(clock->nsecsElapsed()
                                             + page->m_messages->lastPaintNanoseconds());
        }
    } pace{this, &clock};
    CodexService *service = m_service;
    const Conversation *open = service->conversation();
    const bool connected = service->connected();
    const bool canAct = service->canAct();
    const bool running = service->running();
    const bool busy = service->busy();
    const bool readOnly = conversationReadOnly();

    // Another conversation: show it from its end.
    const std::optional<QString> openId = open ? std::optional<QString>(open->id) : std::nullopt;
    // nullopt and an id compare unequal, so closing the open conversation also counts as a change
    // and sets stick-to-bottom.
    const bool conversationChanged = openId != m_shownConversation;
    if (conversationChanged) {
        m_shownConversation = openId;
        m_messages->setStickToBottom(true);
    }

    // Left column.
    m_selector->setSelectorEnabled(canAct);
    m_newConversation->setEnabled(connected && canAct);
    // Cheap when nothing changed, since both list setters return early in that case.
    m_conversations->setConversations(service->visibleConversations(), openId);
    m_conversations->setChoosingEnabled(connected && canAct);

    // Header and controls.
    const int width = windowWidth();
    const bool browserRun = m_services.browser && m_services.browser->runActive();
    ConversationHeader::State header;
    // Without an open conversation the header shows a fixed invitation as its title.
    header.title = open ? open->title : QStringLiteral("Codex ile konuşun");
    header.memoryShown = connected && service->activeAccessId() && m_services.openMemory;
    header.sitesShown = connected && m_services.browser;
    header.browserShown = connected && m_services.browser;
    header.browserEnabled = browserRun;
    header.browserPanelVisible = service->browserPanelVisible();
    // The activity button shows while there is a run view, unless the panel is already open and
    // the window is at least kDockWidth wide, in which case the dock shows it. Below that width
    // the button stays visible, so the dialog can be opened again.
    header.activityShown = service->runView().has_value()
                           && (!service->activityPanelOpen() || width < kDockWidth);
    header.usageShown = connected && m_services.openUsage;
    // Archive shows only for an open conversation that is not already archived or closed. While
    // the service cannot act it is disabled, not hidden.
    header.archiveShown = open && !readOnly;
    header.archiveEnabled = canAct;
    header.permissionShown = connected;
    m_header->refresh(header);

    // The last error.
    const std::optional<QString> &error = service->lastError();
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());

    // Messages, or the placeholder.
    m_messages->messages()->sync(service->messages(), conversationChanged);
    // The model is synced first, with conversationChanged saying whether this is another
    // conversation. With no messages, the placeholder text depends on the state: a login in
    // progress, a connection with nothing said yet, or no connection.
    if (service->messages().isEmpty()) {
        if (service->loginId())
            m_placeholderText->setText(QStringLiteral("Tarayıcıda girişinizi tamamlayın."));
        else if (connected)
            m_placeholderText->setText(QStringLiteral("Bir konuşma açın ve merhaba deyin."));
        else
            m_placeholderText->setText(QStringLiteral("ChatGPT hesabınızla Codex’e bağlanın."));
        m_messageArea->setCurrentWidget(m_placeholder);
    } else {
        m_messageArea->setCurrentWidget(m_messages);
    }

    // Progress and stop.
    m_busyRow->setVisible(busy || running);
    // The row shows while either busy or running. Its text says a reply is being prepared while
    // running and "connecting" otherwise; the stop button shows only while running.
    m_busyText->setText(running ? QStringLiteral("Codex yanıt hazırlıyor…")
                                : QStringLiteral("Bağlanıyor…"));
    m_stop->setVisible(running);
    m_stop->setEnabled(!busy && service->currentTurnId().has_value());

    // Composer.
    const bool writable = connected && open && !readOnly;
    // writable needs a connected service and an open conversation that is not read-only. The
    // composer is also off during a turn or while busy, whereas the send button follows writable
    // and canAct.
    const bool composerOn = writable && !running && !busy;
    // A turn (or another action) disables the composer under the user's hands: the focus
    // waits in the message list and comes back to the composer when it can be written in.
    QWidget *focused = window()->focusWidget();
    const bool composerFocused = focused == m_composer || focused == m_send;
    // The pending flag is set before setEnabled(false) moves the focus away, so the composer can
    // take the focus back once it is enabled again.
    if (!composerOn && composerFocused)
        m_composerFocusPending = true;
    m_composer->setEnabled(composerOn);
    m_send->setEnabled(writable && canAct);
    // Focus goes to the message list only when that list is on screen, so it is not left on a
    // disabled widget.
    if (!composerOn && composerFocused && m_messages->isVisibleTo(this))
        m_messages->setFocus(Qt::OtherFocusReason);
    if (composerOn && m_composerFocusPending) {
        m_composerFocusPending = false;
        // Not when the user went on typing somewhere else meanwhile.
        focused = window()->focusWidget();
        // The composer takes the focus back when nothing has focus, when the focused widget takes
        // no text input, or when it is already the composer. A text field the user moved to keeps
        // the focus.
        if (!focused || !focused->testAttribute(Qt::WA_InputMethodEnabled) || focused == m_composer)
            m_composer->setFocus(Qt::OtherFocusReason);
    }

    // The docked activity panel.
    m_dock->setWindowWidth(width);
    m_dock->refresh();
    // The dock shows only when the window is wide enough, the panel is open, and there is a run
    // view or a visible browser panel during a browser run. It also needs content after refresh.
    const bool docked = width >= kDockWidth && service->activityPanelOpen()
                        && (service->runView().has_value()
                            || (service->browserPanelVisible() && browserRun));
    m_dock->setVisible(docked && m_dock->hasContent());

    // Tried on every rebuild until it places the focus once.
    focusFirstControl();

    // After the frame: the approval and the scroll position.
    QTimer::singleShot(0, this, &DesktopPage::afterFrame);
}

// rebuild queues this with a zero timer, so it runs after the frame's layout; a later rebuild
// queues another call. The service is checked again because it can be disposed before the queued
// call runs.
void DesktopPage::afterFrame()
{
    if (!m_service || m_service->disposed())
        return;
    syncApprovalAttention();
    m_messages->scrollToLatest();
}

// ---- approvals -----------------------------------------------------------------------------

void DesktopPage::syncApprovalAttention()
{
    // Each new question id raises the window once; later frames with the same id only open a
    // dialog when none is open. With no question pending, the remembered id is reset and the
    // attention request cleared, once.
    const std::optional<CodexApproval> pending = m_service->pendingApproval();
    if (pending) {
        if (m_attendedApproval != pending->id) {
            m_attendedApproval = pending->id;
            bringWindowForward();
        }
        if (!m_approvalDialog)
            showApprovalDialog(*pending);
        return;
    }
    if (m_attendedApproval) {
        m_attendedApproval.reset();
        m_attention.clear();
    }
}

void DesktopPage::bringWindowForward()
{
    m_attention.request();
    QWidget *top = window();
    top->show();
    top->raise();
    top->activateWindow();
}

void DesktopPage::showApprovalDialog(const CodexApproval &approval)
{
    // The dialog deletes itself when closed. The key of the question it shows is kept so
    // closeStaleApprovalDialog can compare it with what is pending.
    auto *dialog = new ApprovalDialog(
            approval.title, approval.detail, approval.reason, approval.isCapability(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_approvalDialog = dialog;
    const ApprovalKey key{approval.id, approval.method, approval.generation};
    m_dialogApproval = key;
    // No context object is passed, so the coroutine keeps running after the page is destroyed. It
    // gets the dialog's choice promise and the key, not the page's later state.
    runDetached(answerApproval(QPointer<DesktopPage>(this), m_service, dialog->choice(), key),
                nullptr,
                QStringLiteral("Codex approval"));
    // open() shows the dialog window-modal and returns at once; the answer arrives through the
    // choice promise.
    dialog->open();
}

void DesktopPage::closeStaleApprovalDialog()
{
    if (!m_approvalDialog || !m_dialogApproval || !m_service)
        return;
    const std::optional<CodexApproval> pending = m_service->pendingApproval();
    // The dialog is rejected when no question is pending or a different one is. Because the key no
    // longer matches, answerApproval then sends nothing for it.
    if (!pending || !m_dialogApproval->matches(*pending))
        m_approvalDialog->reject();
}

QCoro::Task<void> DesktopPage::answerApproval(QPointer<DesktopPage> page,
                                              QPointer<CodexService> service,
                                              Promise<ApprovalChoice> choice,
                                              ApprovalKey key)
{
    // The page and service are reached only through QPointers after this await, since either may
    // be gone when the choice arrives.
    const ApprovalChoice answer = co_await choice;
    if (page) {
        page->m_dialogApproval.reset();
        // The next change shows the next question; ask for a frame in case none comes.
        page->m_frames->request();
    }
    // Answered even when the page went meanwhile (its dialog answers "declined" as it goes),
    // so the agent is not left waiting; never twice, and never for another question.
    if (!service || service->disposed())
        co_return;
    const std::optional<CodexApproval> pending = service->pendingApproval();
    if (!pending || !key.matches(*pending))
        co_return;
    // Decline refuses, and every other choice approves. The second argument is true only for
    // Session.
    co_await service->resolveApproval(answer != ApprovalChoice::Decline,
                                      answer == ApprovalChoice::Session);
}

// ---- sending -------------------------------------------------------------------------------

void DesktopPage::send()
{
    // send only starts doSend, which does the work and its checks.
    runDetached(doSend(), this, QStringLiteral("Codex send"));
}

QCoro::Task<void> DesktopPage::doSend()
{
    QPointer self(this);
    QPointer<CodexService> service = m_service;
    // m_sending blocks a second send while one is awaited, for example Enter pressed and then the
    // button clicked.
    if (!service || m_sending || !service->canAct() || !service->connected()
        || !service->conversation())
        co_return;
    m_sending = true;
    m_messages->setStickToBottom(true);
    // The text is read before the await, so what is sent is the composer's text at this moment.
    const QString text = m_composer->toPlainText();
    const bool started = co_await service->send(text);
    // If the page was destroyed during the await, m_sending and the composer no longer exist and
    // are not touched.
    if (!self)
        co_return;
    m_sending = false;
    // Only a text the agent took leaves the composer; anything else stays to be sent again.
    if (started)
        m_composer->clear();
}

// Returns true when the text was taken and, if a turn started, it ended without an error. Without
// an open conversation, one is created first.
QCoro::Task<bool> DesktopPage::sendVoiceTurn(QString text)
{
    QPointer self(this);
    QPointer<CodexService> service = m_service;
    if (!service || !service->connected() || !service->canAct())
        co_return false;
    if (!service->conversation()) {
        co_await service->newConversation();
        // The service is checked again after creating the conversation, and an error there ends
        // the voice turn with false.
        if (!service || !service->conversation() || service->lastError())
            co_return false;
    }
    if (self)
        m_messages->setStickToBottom(true);
    const bool started = co_await service->send(text);
    if (!started || !service || service->lastError())
        co_return false;
    if (service->running()) {
        // Waits up to kVoiceTurnTimeout ms. A changed signal with running() false gives true. The
        // service's destruction also gives true and is caught by the next check. A timeout gives
        // false and throws StateError.
        SignalWait<bool> ended(std::chrono::milliseconds(kVoiceTurnTimeout), false);
        CodexService *watched = service;
        ended.onIf(
                watched, &CodexService::changed, [watched] { return !watched->running(); }, true);
        ended.onDestroyed(watched, true);
        if (!co_await ended)
            throw StateError(QStringLiteral("Sesli isteğin yanıtı zamanında tamamlanmadı."));
        if (!service)
            co_return false;
    }
    // The final answer is whether the service ended the turn with no error.
    co_return !service->lastError().has_value();
}

// ---- workspaces ----------------------------------------------------------------------------

void DesktopPage::applyActiveWorkspace()
{
    // Only a loaded list says which workspace is active: while it loads, or after a failed
    // load, the workspace the service restored at its start stays.
    if (!m_service || !m_workspaces->loaded() || m_workspaces->loading())
        return;
    // With no active workspace the service gets nullopt, which clears its access id.
    const std::optional<Workspace> &active = m_workspaces->activeWorkspace();
    m_service->setActiveAccessId(active ? std::optional<qint64>(active->accessId) : std::nullopt);
}

// The changed handler skips applyActiveWorkspace while loading, so it is applied once more here
// after the load ends.
QCoro::Task<void> DesktopPage::loadWorkspaces()
{
    QPointer self(this);
    co_await m_workspaces->load();
    if (!self)
        co_return;
    applyActiveWorkspace();
    m_messages->scrollToLatest();
}

void DesktopPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show starts the workspace load; later shows after a hide do nothing here.
    if (m_firstShown)
        return;
    m_firstShown = true;
    // After the first frame.
    QTimer::singleShot(0, this, [this] {
        // Started from a zero timer so the load and the first focus happen after the first frame.
        runDetached(loadWorkspaces(), this, QStringLiteral("Orvane workspace load"));
        focusFirstControl();
    });
}

void DesktopPage::focusFirstControl()
{
    // m_firstFocusPending makes this a one-time placement; it is also dropped when the user has
    // already focused something inside the page.
    if (!m_firstFocusPending || !isVisible())
        return;
    // Not when the user is somewhere in the page already.
    QWidget *focused = window()->focusWidget();
    // The page itself having focus does not count as the user being in the page.
    if (focused && focused != this && isAncestorOf(focused)) {
        m_firstFocusPending = false;
        return;
    }
    // The composer when a conversation is open to write in; else what opens one. (While the
    // page starts, these may all be disabled for a moment: the next rebuild tries again.)
    for (QWidget *control : {static_cast<QWidget *>(m_composer),
                             static_cast<QWidget *>(m_newConversation),
                             static_cast<QWidget *>(m_selector->pickButton())}) {
        if (control->isVisibleTo(this) && control->isEnabled()) {
            m_firstFocusPending = false;
            control->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void DesktopPage::resizeEvent(QResizeEvent *event)
{
    // Width decides the dock, the activity button and the title's elision, so a resize asks for a
    // frame.
    QWidget::resizeEvent(event);
    m_frames->request();
}

// ---- the activity panel and the browser ----------------------------------------------------

void DesktopPage::showActivityPanel()
{
    if (!m_service)
        return;
    m_service->openActivityPanel();
    // At kDockWidth or wider, the next rebuild docks the panel. Below it, one dialog is opened,
    // parented to the window, and closing it closes the panel in the service.
    if (windowWidth() >= kDockWidth) {
        m_frames->request();
        return;
    }
    if (m_activityDialog)
        return;
    auto *dialog = new ActivityPanelDialog(
            m_service, m_services.browser, m_services.mirror, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_activityDialog = dialog;
    connect(dialog, &QDialog::finished, this, [this] {
        if (m_service)
            m_service->closeActivityPanel();
    });
    dialog->open();
}

void DesktopPage::showBrowserPanel()
{
    // Needs an active browser run; otherwise nothing happens.
    if (!m_service || !m_services.browser || !m_services.browser->runActive())
        return;
    m_service->showBrowserPanel();
    showActivityPanel();
}

void DesktopPage::toggleBrowserPanel()
{
    if (!m_service)
        return;
    // While the browser panel is visible, a click hides it through the service; otherwise the
    // click shows the browser panel and also opens the activity panel.
    if (m_service->browserPanelVisible()) {
        m_service->toggleBrowserPanel();
        return;
    }
    showBrowserPanel();
}

void DesktopPage::showConnectedSites()
{
    if (!m_services.browser || !m_service)
        return;
    // Accepting the dialog goes on to show the browser panel, which still does nothing without an
    // active run.
    auto *dialog = new ConnectedSitesDialog(m_services.browser, m_service->activeAccessId(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this](int result) {
        if (result == QDialog::Accepted)
            showBrowserPanel();
    });
    dialog->open();
}

} // namespace orvane
