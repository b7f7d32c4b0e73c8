/*
 * Builds the whole program in one process the way main() does, against the local cloud fixture and
 * the fake model backend, and drives it through its widgets the way a user would. start() must run
 * first: it makes a data folder in the build tree, writes the agent home's config and credentials,
 * clears and then seeds the keychain, and only then builds the context, gate and window. The step
 * helpers poll with waitUntil for a visible effect and return an error text, empty on success. The
 * destructor undoes start(), closing the window before clearing the keychain, stopping both
 * servers and making files writable so the temporary folder can go.
 */
#include "programbed.h"

#include <account/accountgraph.h>
#include <account/accountservices.h>
#include <desktoppagefactory.h>
#include <hostchannels.h>
#include <mainwindow.h>
#include <orvaneapp.h>
#include <programcontext.h>
#include <terminationsignals.h>

#include <cloud/secureauthvault.h>
#include <cloud/sessionrepository.h>
#include <codex/codexservice.h>
#include <core/securestore.h>
#include <storage/secureconnectionstatestore.h>
#include <ui/desktop/composeredit.h>
#include <ui/desktop/desktoppage.h>
#include <ui/desktop/facebutton.h>
#include <ui/desktop/workspaceselector.h>

#include <codex/codexagenthome.h>
#include <codex/realcodex.h>
#include <testsupport.h>

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace orvane::test {
namespace {

// The program's data lies in the build tree, not under $TMPDIR: the agent CLI refuses to run
// from there.
QString dataTemplate()
{
    const QString parent = binaryPath(u"test-agent-homes"_s);
    QDir().mkpath(parent);
    // QTemporaryDir replaces the trailing XXXXXX with random characters, so each bed gets its own
    // folder under test-agent-homes.
    return parent + u"/e2e-XXXXXX"_s;
}

// Given to the environment as openUrl, so nothing opens a real browser; it always answers false.
QCoro::Task<bool> noBrowser(QUrl)
{
    co_return false;
}

// What a run leaves in the keychain: the cloud session and the accounts' connection states.
void forgetStoredState()
{
    KeychainSecureStore keychain;
    SecureAuthVault vault(&keychain);
    // Any std::exception from the keychain is swallowed, so both start() and the destructor go on
    // past a failed removal.
    try {
        await(vault.remove());
        // Both seed users' connection states go, so no run starts from what an earlier run stored.
        for (const QString &accountId : {kUserId, kTwoStepUserId}) {
            await(keychain.remove(SecureConnectionStateStore::kService,
                                  SecureConnectionStateStore::keyFor(accountId)));
        }
    } catch (const std::exception &) {
    }
}

// A connection state as a run against another cloud leaves it: it names connection records
// this fresh cloud has never seen, which the program must get over on its own.
void leaveStaleConnectionState()
{
    KeychainSecureStore keychain;
    ConnectionState state;
    // One entry uses kSecondWorkspaceId, a workspace of the seed user kUserId, under whose key the
    // state is written below.
    state.connectionIds = {{211, 900001}, {kSecondWorkspaceId, 900002}};
    SecureConnectionStateStore store(&keychain, kUserId);
    try {
        await(store.write(state));
    } catch (const std::exception &) {
    }
}

} // namespace

// One key press with its text, as a keyboard gives it (QTest::keyClicks knows Latin-1 only).
void typeText(QWidget *widget, const QString &text)
{
    // Each character goes as its own Click with Key_unknown and the character as its text, so
    // letters outside Latin-1 such as ş reach the widget; "iş" becomes two key events.
    for (const QChar character : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(character), {});
}

QAbstractButton *findButton(QWidget *root, const QString &objectName)
{
    // Several children may share the object name; the first visible one wins, and null comes back
    // if none is visible or none exists.
    const QList<QAbstractButton *> buttons = root->findChildren<QAbstractButton *>(objectName);
    for (QAbstractButton *button : buttons) {
        if (button->isVisible())
            return button;
    }
    return nullptr;
}

// m_data is declared before m_paths, so the temporary folder exists when AppPaths is built from
// its path plus /poc.
ProgramBed::ProgramBed()
    : m_data(dataTemplate())
    , m_paths(m_data.path() + u"/poc"_s)
    , m_cloud(sourcePath(u"tests/e2e/e2e-seed.json"_s))
{}

ProgramBed::~ProgramBed()
{
    // The window first gets up to 30 s to close through its own close handler; the delete then
    // covers a window that stayed, and does nothing when the QPointer is already null.
    if (m_window)
        closeWindow(30s);
    delete m_window.data();
    // The termination signals and the context are released only once the window is gone.
    m_termination.reset();
    m_context.reset();
    // Keychain entries and the agent's stored credentials are cleared while the servers still run.
    forgetStoredState();
    if (!m_keyringAccount.isEmpty())
        CodexAgentHome::removeCredentials(m_keyringAccount);
    m_backend.stop();
    m_cloud.stop();
    // The agent CLI leaves read-only files behind; the folder must still go.
    QDirIterator entries(m_data.path(),
                         QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
    // Every entry, hidden and nested ones included, gets owner read, write and execute, so
    // QTemporaryDir can delete it afterwards.
    while (entries.hasNext()) {
        const QString entry = entries.next();
        QFile::setPermissions(entry,
                              QFile::permissions(entry) | QFile::ReadOwner | QFile::WriteOwner
                                      | QFile::ExeOwner);
    }
}

QString ProgramBed::start()
{
    if (!m_data.isValid())
        return u"no data folder"_s;
    if (realcodex::binary().isEmpty())
        return u"the agent CLI is not installed (scripts/setup)"_s;
    // A failed check returns before anything is built, leaving m_context and m_window null; the
    // destructor then only clears the keychain and stops the servers.
    if (!m_cloud.start())
        return u"the local cloud did not start"_s;
    // Backend and agent-home setup report failure by throwing; the exception's text becomes the
    // returned error.
    try {
        m_backend.start();
        QDir().mkpath(m_paths.codexHome());
        CodexAgentHome::writeConfig(m_paths.codexHome(), m_backend);
        m_keyringAccount = CodexAgentHome::storeCredentials(m_paths.codexHome(),
                                                            m_backend.account());
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    // The runtime agent CLI and this cloud's URL are set in the process before any part of the
    // program is built.
    realcodex::useForRuntime();
    qputenv("ORVANE_CLOUD_URL", m_cloud.baseUrl().toUtf8());
    // Clearing first, then writing a stale state for kUserId, gives every run the same start: no
    // stored session, and a connection state naming records this cloud does not know.
    forgetStoredState();
    leaveStaleConnectionState();

    // As main() builds the program.
    m_context = std::make_unique<ProgramContext>(m_paths);
    SessionRepository *session = m_context->sessionRepository();
    AccountServicesEnvironment environment;
    environment.paths = m_paths;
    environment.session = session;
    environment.keychain = m_context->keychain();
    environment.messenger = &m_messenger;
    environment.toolBridge = binaryPath(u"bin/orvane_mirror_mcp"_s);
    // Wraps noBrowser so the environment gets a callable that takes the URL by value.
    environment.openUrl = [](QUrl url) { return noBrowser(std::move(url)); };
    m_gate = new AccountGate(
            session, accountServiceFactory(environment), desktopPageFactory(session, &m_messenger));
    m_window = new MainWindow;
    auto *root = new OrvaneApp(m_gate);
    m_window->setCentralWidget(root);
    m_window->setCloseHandler([root] { return root->onWindowClose(); });
    registerHostChannels(&m_messenger, m_window);
    // SIGTERM and SIGINT take the window's way out.
    m_termination = std::make_unique<TerminationSignals>();
    // The window is the connection's context object, so Qt drops the connection once the window is
    // destroyed.
    QObject::connect(m_termination.get(),
                     &TerminationSignals::terminationRequested,
                     m_window,
                     [window = m_window] { window->requestShutdown(); });
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // Waits until the platform exposes the window; otherwise start fails with an error text.
    if (!QTest::qWaitForWindowExposed(m_window))
        return u"the window was not shown"_s;
    return {};
}

CodexService *ProgramBed::service() const
{
    return m_gate ? m_gate->service() : nullptr;
}

AccountGraph *ProgramBed::graph() const
{
    return m_gate ? m_gate->graph() : nullptr;
}

DesktopPage *ProgramBed::page() const
{
    // Null unless the gate shows the Desktop screen, and also null if its current screen is not a
    // DesktopPage.
    return m_gate && m_gate->screen() == AccountGate::Screen::Desktop
                   ? qobject_cast<DesktopPage *>(m_gate->currentScreen())
                   : nullptr;
}

QString ProgramBed::submitSignIn(const QString &email, const QString &password)
{
    SessionRepository *session = m_context->sessionRepository();
    // Waits for the session check as well as the SignIn screen, so nothing is typed before the
    // gate has settled on a screen.
    if (!waitUntil(
                [&] {
                    return session->checked() && m_gate->screen() == AccountGate::Screen::SignIn;
                },
                30s))
        return u"the sign-in screen did not show"_s;
    QWidget *screen = m_gate->currentScreen();
    auto *emailField = screen->findChild<QLineEdit *>(u"email"_s);
    auto *passwordField = screen->findChild<QLineEdit *>(u"password"_s);
    QAbstractButton *submit = findButton(screen, u"submit"_s);
    if (!emailField || !passwordField || !submit)
        return u"the sign-in form is incomplete"_s;
    emailField->setFocus();
    typeText(emailField, email);
    passwordField->setFocus();
    typeText(passwordField, password);
    QTest::mouseClick(submit, Qt::LeftButton);
    return {};
}

QString ProgramBed::waitForDesktop()
{
    // The account's graph is built and the agent connected: the desktop page shows.
    if (waitUntil([&] { return page() != nullptr; }, 120s))
        return {};
    CodexService *codex = service();
    // The screen appears as its integer value and a missing error as "-", e.g. "screen 1, start
    // error: -, service error: -".
    return u"the desktop page did not show (screen %1, start error: %2, service error: %3)"_s
            .arg(int(m_gate->screen()))
            .arg(m_gate->startError().value_or(u"-"_s),
                 codex ? codex->lastError().value_or(u"-"_s) : u"no service"_s);
}

QString ProgramBed::signInThroughThePage(const QString &email, const QString &password)
{
    const QString submitted = submitSignIn(email, password);
    return submitted.isEmpty() ? waitForDesktop() : submitted;
}

QString ProgramBed::pickWorkspace(const QString &title)
{
    DesktopPage *desktop = page();
    if (!desktop)
        return u"no desktop page"_s;
    WorkspaceSelector *selector = desktop->workspaceSelector();
    QAction *choice = nullptr;
    // Polls until the pick button is enabled and some menu action has exactly this title; with
    // duplicate titles the last match wins.
    const bool listed = waitUntil(
            [&] {
                if (!selector->pickButton()->isEnabled())
                    return false;
                const QList<QAction *> actions = selector->menu()->actions();
                for (QAction *action : actions) {
                    if (action->text() == title)
                        choice = action;
                }
                return choice != nullptr;
            },
            30s);
    if (!listed)
        return u"the workspace is not listed: "_s + selector->errorText();
    // The action's data holds the access id that the service must report as active afterwards.
    const qint64 accessId = choice->data().toLongLong();
    // What choosing the entry in the picker's menu does.
    choice->trigger();
    if (!waitUntil([&] { return service() && service()->activeAccessId() == accessId; }, 30s))
        return u"the workspace did not become active"_s;
    return {};
}

QString ProgramBed::newConversation()
{
    DesktopPage *desktop = page();
    if (!desktop)
        return u"no desktop page"_s;
    CodexService *codex = service();
    // The current conversation's id, or an empty string when there is none, is what the new one
    // must differ from.
    const QString before = codex->conversation() ? codex->conversation()->id : QString();
    QAbstractButton *button = desktop->newConversationButton();
    if (!waitUntil([&] { return button->isEnabled(); }, 30s))
        return u"\"Yeni konuşma\" stays disabled"_s;
    QTest::mouseClick(button, Qt::LeftButton);
    const bool opened = waitUntil(
            [&] {
                // A different id alone is not enough: the service must also be idle, so callers
                // can send at once.
                return codex->conversation() && codex->conversation()->id != before
                       && !codex->busy();
            },
            60s);
    if (!opened)
        return u"no new conversation: "_s + codex->lastError().value_or(u"?"_s);
    return {};
}

QString ProgramBed::typeAndSend(const QString &text)
{
    DesktopPage *desktop = page();
    if (!desktop)
        return u"no desktop page"_s;
    ComposerEdit *composer = desktop->composer();
    if (!waitUntil([&] { return composer->isEnabled() && desktop->sendButton()->isEnabled(); },
                   30s))
        return u"the composer stays disabled"_s;
    composer->setFocus();
    // Plain Return sends, so lines go one by one with Shift+Return between them; "a\nb" becomes a,
    // Shift+Return, b.
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(composer, Qt::Key_Return, Qt::ShiftModifier);
        typeText(composer, lines.at(i));
    }
    // Sending only happens when the composer holds exactly the given text.
    if (composer->toPlainText() != text)
        return u"the composer shows something else: "_s + composer->toPlainText();
    QTest::keyClick(composer, Qt::Key_Return);
    // The page empties the composer once the service took the message.
    CodexService *codex = service();
    // Stops early on a service error too, so a failed send reports its reason instead of timing
    // out.
    if (!waitUntil([&] { return composer->toPlainText().isEmpty() || codex->lastError(); }, 30s))
        return u"the message was not taken"_s;
    if (codex->lastError())
        return u"sending failed: "_s + *codex->lastError();
    return {};
}

bool ProgramBed::closeWindow(std::chrono::milliseconds timeout)
{
    // A bed whose window never opened, or is already gone, counts as closed.
    if (!m_window)
        return true;
    m_window->close();
    // The QPointer turns null only once the window is destroyed, so this waits until the close
    // handler really lets it go.
    return waitUntil([&] { return m_window.isNull(); }, timeout);
}

} // namespace orvane::test
