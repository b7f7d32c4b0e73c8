#pragma once

// The whole program in this process, put together as main() does it — the program context on
// the system keychain, the account gate with the real per-account factory and the real desktop
// page, the main window with the host's channels and the termination signals — against the local cloud (e2e-seed.json) and
// the real agent CLI run offline (the scripted model of tests/support/codex), with the real tool
// bridge. Tests drive it through its widgets like a user. Needs scripts/lib/test-session.
#include <account/apppaths.h>
#include <core/channels.h>
#include <ui/accountgate.h>

#include <codex/fakechatgptbackend.h>
#include <devcloudfixture.h>

#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>

class QAbstractButton;

namespace orvane {
class AccountGraph;
class CodexService;
class DesktopPage;
class MainWindow;
class ProgramContext;
class TerminationSignals;
} // namespace orvane

namespace orvane::test {

// The seed's user: two workspaces, none active yet; the second one has mirrored rows.
inline const QString kUserEmail = QStringLiteral("deniz@e2e.test");
inline const QString kUserPassword = QStringLiteral("deniz-parola");
inline const QString kUserId = QStringLiteral("21");
inline const QString kFirstWorkspace = QStringLiteral("Uçtan Kırtasiye");
inline const QString kSecondWorkspace = QStringLiteral("Uçtan Kafe");
constexpr qint64 kSecondWorkspaceId = 212;
// The second factor of the seed's other user (the challenge step).
inline const QString kTwoStepEmail = QStringLiteral("iki@e2e.test");
inline const QString kTwoStepPassword = QStringLiteral("iki-parola");
inline const QString kTwoStepUserId = QStringLiteral("22");

class ProgramBed final
{
public:
    ProgramBed();
    // Closes the window (the program's way out) if it is still open, then takes everything
    // down.
    ~ProgramBed();
    ProgramBed(const ProgramBed &) = delete;
    ProgramBed &operator=(const ProgramBed &) = delete;

    // Starts the cloud and the model backend, prepares the agent home and builds and shows the
    // window. Returns an error text, empty on success.
    QString start();

    const AppPaths &paths() const { return m_paths; }
    MainWindow *window() const { return m_window; }
    AccountGate *gate() const { return m_gate; }
    CodexService *service() const;
    AccountGraph *graph() const;
    // The desktop page while the gate shows it.
    DesktopPage *page() const;

    DevCloudFixture &cloud() { return m_cloud; }
    FakeChatGptBackend &backend() { return m_backend; }

    // Types the e-mail and password into the sign-in screen and presses "Giriş yap". Returns
    // an error text, empty on success.
    QString submitSignIn(const QString &email, const QString &password);
    // Waits until the desktop page shows.
    QString waitForDesktop();
    // Both of the above.
    QString signInThroughThePage(const QString &email, const QString &password);
    // Picks a workspace in the desktop page's selector and waits until the service has it.
    QString pickWorkspace(const QString &title);
    // Presses "Yeni konuşma" and waits for the new conversation.
    QString newConversation();
    // Types `text` into the composer (Shift+Enter between lines), presses Enter and waits
    // until the page handed it to the service. Returns an error text, empty on success.
    QString typeAndSend(const QString &text);

    // Closes the window like its close button and waits until it is gone.
    bool closeWindow(std::chrono::milliseconds timeout);

private:
    QString m_dataDirectory;
    QTemporaryDir m_data;
    AppPaths m_paths;
    DevCloudFixture m_cloud;
    FakeChatGptBackend m_backend;
    QString m_keyringAccount;
    std::unique_ptr<ProgramContext> m_context;
    ChannelMessenger m_messenger;
    std::unique_ptr<TerminationSignals> m_termination;
    QPointer<MainWindow> m_window;
    QPointer<AccountGate> m_gate;
};

// The visible button of that object name below `root`, or null.
QAbstractButton *findButton(QWidget *root, const QString &objectName);
// Key presses with the text's characters, as a keyboard gives them.
void typeText(QWidget *widget, const QString &text);

} // namespace orvane::test
