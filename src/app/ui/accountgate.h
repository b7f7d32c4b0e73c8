#pragma once

#include <account/accountgraph.h>
#include <core/async.h>
#include <core/serialqueue.h>

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace orvane {

class CodexService;
class ConnectScreen;
class SessionRepository;

// The application's home screen. From the cloud session and the account's session service it
// decides what the window shows — the sign-in screen, the screen that connects the agent, or
// the desktop page — and it owns the per-account service graph: built when a user signs in,
// stopped when the user signs out or changes, and stopped before the window goes. Graphs never overlap: a new one is built only after every earlier one finished its
// shutdown (the agent's home and working directory are shared by all accounts). A generation
// counter, moved on every change of account, on close and on disposal, makes the late result
// of an earlier build harmless. The cloud session is checked every five minutes and whenever
// the application becomes active again.
class AccountGate final : public QWidget
{
    Q_OBJECT
public:
    // Builds the graph of one signed-in account; its session service is not yet initialised.
    using ServiceFactory = AccountGraphFactory;
    // Builds the desktop page for a graph whose session service is connected; the gate owns
    // the page.
    using PageFactory = std::function<QWidget *(AccountGraph &graph)>;

    enum class Screen { None, SignIn, Connect, Desktop };
    Q_ENUM(Screen)

    static constexpr std::chrono::seconds kSessionCheckInterval{300};
    static QString startFailureText()
    {
        return QStringLiteral("Codex başlatılamadı. Yeniden deneyin.");
    }

    AccountGate(SessionRepository *session,
                ServiceFactory serviceFactory,
                PageFactory pageFactory,
                QWidget *parent = nullptr);
    // Disposal does not shut the graph down (only a change of account or the window's close
    // does); a graph still held is destroyed with the gate.
    ~AccountGate() override;

    AccountGraph *graph() const { return m_graph.get(); }
    // The current graph's session service, or null.
    CodexService *service() const { return m_graph ? m_graph->session() : nullptr; }
    const std::optional<QString> &accountId() const { return m_accountId; }
    const std::optional<QString> &startError() const { return m_startError; }
    bool starting() const { return m_starting; }
    bool closing() const { return m_closing; }
    quint64 generation() const { return m_generation; }
    Screen screen() const { return m_screenKind; }
    QWidget *currentScreen() const { return m_screen; }
    ConnectScreen *connectScreen() const;
    // Lives as long as the current account's graph: dialogs that ask on the account's behalf
    // are declined when it goes (a change of account, sign-out, the window's close).
    QObject *accountScope() const { return m_accountScope; }

    // The window's close request (once): nothing new starts; waits for the earlier shutdowns,
    // a build still running (its late service is shut down) and the current service's
    // shutdown. The window may be destroyed when this completes.
    QCoro::Task<void> onWindowClose();
    // Completes when every shutdown requested so far has finished.
    QCoro::Task<void> shutdownsSettled() const;
    // The connect screen's sign-out: asks first, then signs out of the cloud.
    void requestSignOut();

    // Tests shorten the periodic session check.
    void setSessionCheckInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds sessionCheckInterval() const;

Q_SIGNALS:
    void screenChanged(AccountGate::Screen screen);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void sessionChanged();
    void codexChanged();
    void rebuild();
    void replaceScreen(Screen kind);
    void updateConnectScreen();
    // Hands the current graph (and a build still running) to the shutdown chain. With
    // `dispose` the gate lets go of the graph, which is deleted once stopped.
    void retireGraph(bool dispose);
    void startBuild();
    QCoro::Task<void> build(QString accountId, quint64 generation);
    void connectPressed();
    QCoro::Task<void> confirmSignOut();
    void checkSession();
    QCoro::Task<void> doCheckSession();
    void applicationStateChanged(Qt::ApplicationState state);
    QCoro::Task<void> doClose();

    SessionRepository *m_session;
    ServiceFactory m_serviceFactory;
    PageFactory m_pageFactory;

    std::unique_ptr<AccountGraph> m_graph;
    QMetaObject::Connection m_serviceListener;
    std::optional<QString> m_accountId;
    std::optional<QString> m_startError;
    bool m_starting = false;
    bool m_closing = false;
    quint64 m_generation = 0;
    // The shutdowns of earlier graphs, one at a time; a new graph starts only after them.
    SerialQueue m_shutdowns;
    // The build of the current account, while it may still be running.
    std::optional<SharedTask<void>> m_build;
    std::optional<SharedTask<void>> m_close;
    QPointer<QObject> m_accountScope;
    QTimer m_sessionTimer;
    Qt::ApplicationState m_applicationState;
    bool m_restoreRequested = false;
    bool m_signOutAsked = false;

    QVBoxLayout *m_layout;
    Screen m_screenKind = Screen::None;
    QPointer<QWidget> m_screen;
    // The graph the shown desktop page was built for.
    QPointer<AccountGraph> m_pageGraph;
};

} // namespace orvane
