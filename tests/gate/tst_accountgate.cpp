// The account gate: which screen each state shows, the per-account graph's lifetime (builds,
// shutdowns one after another, late services), the window's close, sign-out with its
// confirmation and the session checks. Real session repository against the local cloud, real
// session services on the fake agent.
#include "gatebed.h"

#include <mainwindow.h>
#include <orvaneapp.h>

#include <codex/codexruntime.h>
#include <codex/codexservice.h>
#include <ui/connectscreen.h>
#include <ui/signoutconfirmdialog.h>

#include <testsupport.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Screen = AccountGate::Screen;

// The cloud fixture counts session checks on this path.
const QString kSessionPath = u"/api/auth/session"_s;

// A gate in a real main window, as the program builds it.
struct GateWindow
{
    explicit GateWindow(GateBed &bed)
    {
        // Keeps closing the window from ending the application, which still runs the remaining
        // tests.
        QApplication::setQuitOnLastWindowClosed(false);
        window = new MainWindow;
        gate = new AccountGate(bed.session, bed.serviceFactory(), bed.pageFactory());
        auto *root = new OrvaneApp(gate);
        window->setCentralWidget(root);
        // Window close is routed through the root's handler, so the gate's shutdown decides when
        // the window really goes.
        window->setCloseHandler([root] { return root->onWindowClose(); });
        window->show();
    }
    // When a test has already let the window go, this returns at once. Otherwise it closes the
    // window and waits up to 20 s for the QPointer to go null, that is, for the window to be
    // destroyed.
    ~GateWindow()
    {
        if (!window)
            return;
        window->close();
        waitUntil([this] { return window.isNull(); }, 20s);
    }

    QPointer<MainWindow> window;
    QPointer<AccountGate> gate;
};

// Returns false if the screen does not match within the timeout.
bool waitForScreen(AccountGate *gate, Screen screen, std::chrono::milliseconds timeout = 20s)
{
    return waitUntil([&] { return gate && gate->screen() == screen; }, timeout);
}

QLabel *label(QWidget *screen, const QString &name)
{
    return screen ? screen->findChild<QLabel *>(name) : nullptr;
}

// Returns an empty string when the label is missing or hidden relative to the gate, so stale text
// in a hidden label does not count.
QString errorText(AccountGate *gate)
{
    QLabel *error = label(gate->connectScreen(), u"error"_s);
    return error && error->isVisibleTo(gate) ? error->text() : QString();
}

// Closed dialogs may remain as children, so only a visible one is returned.
SignOutConfirmDialog *openDialog(QWidget *window)
{
    for (auto *dialog : window->findChildren<SignOutConfirmDialog *>()) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Counts how many times the fake agent recorded an exit.
qsizetype exits(FakeAgentSession &agent)
{
    return agent.events(u"exit"_s).size();
}

} // namespace

class TestAccountGate final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every runtime in this test class starts the fake agent binary named by the build.
    void initTestCase() { qputenv("ORVANE_CODEX_BINARY", ORVANE_FAKE_AGENT_PATH); }
    void init();
    void cleanup();

    void screensFollowTheSessionAndTheService();
    void crashFallsBackToTheConnectScreenAndReturns();
    void connectScreenOffersWhatTheAgentNeeds();
    void failedBuildIsRetriedFromTheConnectScreen();
    void closeDuringABuildShutsTheLateServiceDownFirst();
    void closeWaitsForTheRunningShutdown();
    void signOutDuringABuildNeverShowsTheLateService();
    void nextAccountStartsOnlyAfterTheEarlierShutdown();
    void signOutAsksFirstAndTheQuestionEndsWithTheAccount();
    void sessionIsCheckedPeriodicallyAndOnReturn();

private:
    std::unique_ptr<GateBed> m_bed;
};

// A fresh bed per test keeps factory records and agents from carrying over between tests.
void TestAccountGate::init()
{
    m_bed = std::make_unique<GateBed>();
    QVERIFY(m_bed->start());
}

// Each test's GateWindow is local, so the window is gone before the bed its factories capture is
// destroyed here.
void TestAccountGate::cleanup()
{
    m_bed.reset();
}

void TestAccountGate::screensFollowTheSessionAndTheService()
{
    GateWindow w(*m_bed);
    AccountGate *gate = w.gate;
    QCOMPARE(gate->screen(), Screen::SignIn);
    // The interval is 300 s, and the gate starts with it.
    QCOMPARE(AccountGate::kSessionCheckInterval, 300s);
    QCOMPARE(gate->sessionCheckInterval(), 300000ms);
    // The stored session is restored once the window is up; nothing is stored here.
    QVERIFY(waitUntil([&] { return m_bed->session->checked(); }));
    QCOMPARE(gate->screen(), Screen::SignIn);

    QSignalSpy screens(gate, &AccountGate::screenChanged);
    QVERIFY(m_bed->signIn(kAyse, kAysePassword));
    // Account id 11 comes from the seed for the first user.
    QCOMPARE(gate->accountId(), std::optional<QString>(u"11"_s));
    QCOMPARE(m_bed->factoryCalls, QStringList{u"11"_s});
    // Building: the connect screen with its progress, then the desktop page.
    QCOMPARE(screens.value(0).value(0).value<Screen>(), Screen::Connect);
    QVERIFY(waitForScreen(gate, Screen::Desktop));
    QVERIFY(waitUntil([&] { return !gate->starting(); }));
    QCOMPARE(m_bed->pages.size(), 1);
    // The page factory received the same service that the service factory built.
    QCOMPARE(m_bed->pages.first().data(), m_bed->services.first().data());
    QVERIFY(gate->currentScreen()->objectName() == u"desktopPage"_s);

    // Signing out shuts the graph down and forgets it.
    const QPointer<CodexService> service = m_bed->services.first();
    // The screen drops to SignIn and the service is cleared at once. The shutdown itself is
    // awaited separately, after which the agent has exited exactly once and no second page was
    // made.
    test::await(m_bed->session->logout());
    QCOMPARE(gate->screen(), Screen::SignIn);
    QCOMPARE(gate->service(), nullptr);
    test::await(gate->shutdownsSettled());
    QVERIFY(waitUntil([&] { return service.isNull(); }));
    QCOMPARE(exits(m_bed->agent(u"11"_s)), 1);
    QCOMPARE(m_bed->pages.size(), 1);
}

void TestAccountGate::crashFallsBackToTheConnectScreenAndReturns()
{
    GateWindow w(*m_bed);
    QVERIFY(m_bed->signIn(kAyse, kAysePassword));
    QVERIFY(waitForScreen(w.gate, Screen::Desktop));
    // The request ends the agent with code 9; the reply may never arrive, so a CodexFailure is
    // expected and ignored.
    try {
        test::await(m_bed->runtimes.first()->request(u"fake/exit"_s, QJsonObject{{u"code"_s, 9}}),
                    5s);
    } catch (const CodexFailure &) {
    }
    QVERIFY(waitForScreen(w.gate, Screen::Connect, 5s));
    // The crash back-off restarts the agent; the same service gets a new page.
    QVERIFY(waitForScreen(w.gate, Screen::Desktop));
    // Two starts: the first one and the restart after the crash.
    QCOMPARE(m_bed->agent(u"11"_s).starts(), 2);
    QCOMPARE(m_bed->pages.size(), 2);
    QCOMPARE(m_bed->pages.at(1).data(), m_bed->services.first().data());
}

void TestAccountGate::connectScreenOffersWhatTheAgentNeeds()
{
    // The agent runs but has no ChatGPT account.
    QJsonObject scenario = connectedScenario();
    // Without an account the agent stays unready, so the gate keeps the connect screen. The
    // scenario is set before sign-in because build() reuses this agent.
    scenario.insert(u"account"_s, QJsonValue::Null);
    m_bed->agent(u"11"_s).setScenario(scenario);
    GateWindow w(*m_bed);
    AccountGate *gate = w.gate;
    QVERIFY(m_bed->signIn(kAyse, kAysePassword));
    QVERIFY(waitUntil([&] { return !gate->starting(); }));
    ConnectScreen *screen = gate->connectScreen();
    QVERIFY(screen);
    QCOMPARE(label(screen, u"account"_s)->text(), u"Orvane: Bağlı · ayse@gate.test"_s);
    // The cloud's and the agent's texts are shown as they are, never read as markup.
    for (const QString &name : {u"account"_s, u"error"_s})
        QCOMPARE(label(screen, name)->textFormat(), Qt::PlainText);
    QVERIFY(screen->mainButton()->isVisibleTo(screen));
    QCOMPARE(screen->mainButton()->text(), u"Codex'e Bağlan"_s);
    QVERIFY(screen->mainButton()->isEnabled());
    QVERIFY(!screen->cancelButton()->isVisibleTo(screen));
    QVERIFY(!label(screen, u"waiting"_s)->isVisibleTo(screen));

    // Signing in to ChatGPT: the cancel button takes the main button's place.
    screen->mainButton()->click();
    // A login id that is present while the service is not busy means the ChatGPT sign-in is
    // pending.
    QVERIFY(waitUntil(
            [&] { return gate->service()->loginId().has_value() && !gate->service()->busy(); }));
    QVERIFY(!screen->mainButton()->isVisibleTo(screen));
    QVERIFY(screen->cancelButton()->isVisibleTo(screen));
    QVERIFY(screen->cancelButton()->isEnabled());
    QCOMPARE(label(screen, u"waiting"_s)->text(), u"Tarayıcıda girişinizi tamamlayın."_s);
    screen->cancelButton()->click();
    // Cancelling clears the login id, and the cancellation shows as the error.
    QVERIFY(waitUntil([&] { return !gate->service()->loginId() && !gate->service()->busy(); }));
    QVERIFY(screen->mainButton()->isVisibleTo(screen));
    QCOMPARE(errorText(gate), u"Giriş iptal edildi."_s);

    // An agent that is not running: the main button starts it again.
    const QByteArray binary = qgetenv("ORVANE_CODEX_BINARY");
    // Pointing at a missing binary makes reconnect fail to start the runtime. The variable and the
    // connected scenario are restored before the main button starts it again.
    qputenv("ORVANE_CODEX_BINARY", "/nonexistent/codex");
    test::await(gate->service()->reconnect());
    QVERIFY(!gate->service()->runtimeReady());
    QCOMPARE(screen->mainButton()->text(), u"Codex bağlantısını başlat"_s);
    QVERIFY(!errorText(gate).isEmpty());
    qputenv("ORVANE_CODEX_BINARY", binary);
    m_bed->agent(u"11"_s).setScenario(connectedScenario());
    screen->mainButton()->click();
    QVERIFY(waitForScreen(gate, Screen::Desktop));
}

void TestAccountGate::failedBuildIsRetriedFromTheConnectScreen()
{
    // The factory throws StateError; the gate shows its own fixed start error instead of that
    // text.
    m_bed->fail = true;
    GateWindow w(*m_bed);
    AccountGate *gate = w.gate;
    QVERIFY(m_bed->signIn(kAyse, kAysePassword));
    QVERIFY(waitUntil([&] { return !gate->starting(); }));
    QCOMPARE(gate->startError(),
             std::optional<QString>(u"Codex başlatılamadı. Yeniden deneyin."_s));
    ConnectScreen *screen = gate->connectScreen();
    QCOMPARE(errorText(gate), u"Codex başlatılamadı. Yeniden deneyin."_s);
    QCOMPARE(screen->mainButton()->text(), u"Codex bağlantısını başlat"_s);
    QVERIFY(screen->mainButton()->isEnabled());

    m_bed->fail = false;
    screen->mainButton()->click();
    // The retry starts synchronously: starting() is already true and the error is cleared when
    // click() returns.
    QVERIFY(gate->starting());
    QCOMPARE(gate->startError(), std::nullopt);
    QVERIFY(waitForScreen(gate, Screen::Desktop));
    // The factory was called twice for the same account: the failed attempt and the retry.
    QCOMPARE(m_bed->factoryCalls, (QStringList{u"11"_s, u"11"_s}));
}

void TestAccountGate::closeDuringABuildShutsTheLateServiceDownFirst()
{
    // The hold is set before sign-in, so the build suspends after creating the service.
    m_bed->hold = Promise<void>();
    GateWindow w(*m_bed);
    QVERIFY(m_bed->signIn(kAyse, kAysePassword));
    QVERIFY(waitUntil([&] { return m_bed->services.size() == 1; }));
    const QPointer<CodexService> late = m_bed->services.first();

    // The factory is still running: the window stays until the late service is shut down.
    bool lateShutDownFirst = false;
    connect(w.window, &MainWindow::shutdownFinished, this, [&] {
        // Records whether the late service was already destroyed or disposed when the window
        // finished shutting down.
        lateShutDownFirst = !late || late->disposed();
    });
    w.window->close();
    QVERIFY(w.gate->closing());
    // The build is still suspended, so after 200 ms the window must still exist.
    test::spin(200ms);
    QVERIFY(w.window);
    m_bed->hold->resolve();
    QVERIFY(waitUntil([&] { return w.window.isNull(); }));
    QVERIFY(lateShutDownFirst);
    QVERIFY(waitUntil([&] { return late.isNull(); }));
    // The late service never got a page, and its agent was never started.
    QCOMPARE(m_bed->pages.size(), 0);
    QCOMPARE(m_bed->agent(u"11"_s).starts(), 0);
}

void TestAccountGate::closeWaitsForTheRunningShutdown()
{
    // The agent takes its time to end once its input closed.
    QJsonObject scenario = connectedScenario();
    // The agent lingers 600 ms after its input closes, which is longer than the 200 ms spin below.
    scenario.insert(u"exitDelay"_s, 600);
    m_bed->agent(u"11"_s).setScenario(scenario);
    GateWindow w(*m_bed);
    QVERIFY(m_bed->signIn(kAyse, kAysePassword));
    QVERIFY(waitForScreen(w.gate, Screen::Desktop));

    bool agentEndedFirst = false;
    connect(w.window, &MainWindow::shutdownFinished, this, [&] {
        // The close counts as correct only if the agent's exit was recorded and the runtime had
        // stopped before shutdownFinished.
        agentEndedFirst = exits(m_bed->agent(u"11"_s)) == 1
                          && !m_bed->runtimes.first()->isRunning();
    });
    w.window->close();
    test::spin(200ms);
    QVERIFY(w.window);
    // Nothing new starts while closing, and the screen stays as it is.
    QCOMPARE(w.gate->screen(), Screen::Desktop);
    QVERIFY(waitUntil([&] { return w.window.isNull(); }));
    QVERIFY(agentEndedFirst);
}

void TestAccountGate::signOutDuringABuildNeverShowsTheLateService()
{
    m_bed->hold = Promise<void>();
    GateWindow w(*m_bed);
    QVERIFY(m_bed->signIn(kAyse, kAysePassword));
    QVERIFY(waitUntil([&] { return m_bed->services.size() == 1; }));
    const QPointer<CodexService> late = m_bed->services.first();
    test::await(m_bed->session->logout());
    QCOMPARE(w.gate->screen(), Screen::SignIn);

    // Once released, the late build completes after sign-out. It must be shut down without showing
    // a page or starting its agent.
    m_bed->hold->resolve();
    test::await(w.gate->shutdownsSettled());
    QVERIFY(waitUntil([&] { return late.isNull(); }));
    QCOMPARE(w.gate->service(), nullptr);
    QCOMPARE(w.gate->screen(), Screen::SignIn);
    QCOMPARE(m_bed->pages.size(), 0);
    QCOMPARE(m_bed->agent(u"11"_s).starts(), 0);
}

void TestAccountGate::nextAccountStartsOnlyAfterTheEarlierShutdown()
{
    QJsonObject slow = connectedScenario();
    // An 800 ms exit delay makes the first account's shutdown slow enough to overlap the second
    // sign-in.
    slow.insert(u"exitDelay"_s, 800);
    m_bed->agent(u"11"_s).setScenario(slow);
    GateWindow w(*m_bed);
    QVERIFY(m_bed->signIn(kAyse, kAysePassword));
    QVERIFY(waitForScreen(w.gate, Screen::Desktop));

    std::optional<bool> firstHadEnded;
    // Records, at the moment the factory is called for account 12, whether account 11's agent had
    // already exited.
    m_bed->onFactoryCall = [&](const QString &accountId) {
        if (accountId == u"12")
            firstHadEnded = exits(m_bed->agent(u"11"_s)) == 1;
    };
    // Signing in as another user signs the first one out on the way.
    QVERIFY(m_bed->signIn(kBora, kBoraPassword));
    // The gate already holds the new account id when signIn returns.
    QCOMPARE(w.gate->accountId(), std::optional<QString>(u"12"_s));
    QVERIFY(waitForScreen(w.gate, Screen::Desktop));
    QCOMPARE(m_bed->factoryCalls, (QStringList{u"11"_s, u"12"_s}));
    QCOMPARE(firstHadEnded, std::optional<bool>(true));
    QCOMPARE(m_bed->pages.last().data(), m_bed->services.last().data());
    // The first account's service is eventually destroyed.
    QVERIFY(waitUntil([&] { return m_bed->services.first().isNull(); }));
}

void TestAccountGate::signOutAsksFirstAndTheQuestionEndsWithTheAccount()
{
    QJsonObject scenario = connectedScenario();
    // Without a ChatGPT account the gate stays on the connect screen, which offers the sign-out
    // button.
    scenario.insert(u"account"_s, QJsonValue::Null);
    m_bed->agent(u"11"_s).setScenario(scenario);
    GateWindow w(*m_bed);
    QVERIFY(m_bed->signIn(kAyse, kAysePassword));
    QVERIFY(waitUntil([&] { return !w.gate->starting(); }));
    ConnectScreen *screen = w.gate->connectScreen();
    QVERIFY(screen->signOutButton()->isEnabled());

    // The dialog opens without a nested event loop: the click returns with it on screen.
    screen->signOutButton()->click();
    SignOutConfirmDialog *dialog = openDialog(w.window);
    QVERIFY(dialog);
    QVERIFY(dialog->isModal());
    // Escape declines the question; after a short spin the user is still signed in.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(waitUntil([&] { return !openDialog(w.window); }));
    test::spin(100ms);
    QVERIFY(m_bed->session->signedIn());

    screen->signOutButton()->click();
    screen->signOutButton()->click(); // one question at a time
    // The second click while the dialog is open does not create another dialog.
    QCOMPARE(w.window->findChildren<SignOutConfirmDialog *>().size(), 1);
    openDialog(w.window)->signOutButton()->click();
    QVERIFY(waitForScreen(w.gate, Screen::SignIn));
    QVERIFY(!m_bed->session->signedIn());
    QVERIFY(waitUntil([&] { return !m_bed->session->busy(); }));

    // A question left open is declined when its account's graph goes (here: signed out
    // elsewhere, e.g. by a rejected session); answering it afterwards does nothing.
    QVERIFY(m_bed->signIn(kAyse, kAysePassword));
    QVERIFY(waitUntil([&] { return w.gate->connectScreen() && !w.gate->starting(); }));
    w.gate->connectScreen()->signOutButton()->click();
    const QPointer<SignOutConfirmDialog> open = openDialog(w.window);
    QVERIFY(open);
    // Signing out elsewhere destroys the open dialog, and the later sign-in stays in place, so the
    // declined question signs nothing out.
    test::await(m_bed->session->logout());
    QVERIFY(waitUntil([&] { return open.isNull(); }));
    QVERIFY(m_bed->signIn(kAyse, kAysePassword));
    test::spin(100ms);
    QVERIFY(m_bed->session->signedIn());
}

void TestAccountGate::sessionIsCheckedPeriodicallyAndOnReturn()
{
    GateWindow w(*m_bed);
    QVERIFY(m_bed->signIn(kAyse, kAysePassword));
    QVERIFY(waitForScreen(w.gate, Screen::Desktop));

    // The request counts are zeroed, so only checks from here on are counted.
    m_bed->cloud.resetRequests();
    w.gate->setSessionCheckInterval(150ms);
    QVERIFY(waitUntil([&] { return m_bed->cloud.requestCount(kSessionPath) >= 2; }, 5s));
    // The periodic check is pushed back to one hour, then the spin lets checks already in flight
    // finish before the baseline is read.
    w.gate->setSessionCheckInterval(1h);
    test::spin(200ms);

    // Coming back to the foreground checks at once; staying there does not.
    auto *application = static_cast<QGuiApplication *>(QCoreApplication::instance());
    const int before = m_bed->cloud.requestCount(kSessionPath);
    Q_EMIT application->applicationStateChanged(Qt::ApplicationInactive);
    // Only the change from inactive to active checks; the repeated active state adds nothing, so
    // exactly one request is expected.
    Q_EMIT application->applicationStateChanged(Qt::ApplicationActive);
    Q_EMIT application->applicationStateChanged(Qt::ApplicationActive);
    QVERIFY(waitUntil([&] { return m_bed->cloud.requestCount(kSessionPath) == before + 1; }, 5s));
    test::spin(200ms);
    QCOMPARE(m_bed->cloud.requestCount(kSessionPath), before + 1);

    // A failed check shows the cloud failure's message; the user stays signed in.
    m_bed->cloud.injectFault(QJsonObject{
            {u"path"_s, kSessionPath}, {u"status"_s, 503}, {u"code"_s, u"maintenance"_s}});
    Q_EMIT application->applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT application->applicationStateChanged(Qt::ApplicationActive);
    QVERIFY(waitUntil([&] { return m_bed->session->error().has_value(); }, 5s));
    QCOMPARE(m_bed->session->error(),
             std::optional<QString>(
                     u"İşlem tamamlanamadı. Bilgilerinizi kontrol edip tekrar deneyin."_s));
    QVERIFY(m_bed->session->signedIn());
    QCOMPARE(w.gate->screen(), Screen::Desktop);
}

// Runs the tests under a QApplication, since the gate needs widgets.
ORVANE_TEST_MAIN_APP(QApplication, TestAccountGate)
#include "tst_accountgate.moc"
