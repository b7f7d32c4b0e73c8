#include <mainwindow.h>
#include <orvaneapp.h>
#include <startview.h>
#include <terminationsignals.h>

#include <core/async.h>

#include <testsupport.h>

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <csignal>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

QCoro::Task<void> waitFor(Promise<void> gate, int *calls)
{
    ++*calls;
    co_await gate;
}

// A window whose close handler counts its calls and finishes when `gate` is resolved.
QPointer<MainWindow> windowWaitingFor(const Promise<void> &gate, int *calls)
{
    QApplication::setQuitOnLastWindowClosed(false);
    auto *window = new MainWindow;
    window->setCentralWidget(new OrvaneApp(new StartView));
    window->setCloseHandler([gate, calls] { return waitFor(gate, calls); });
    window->show();
    return window;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void windowOptions();
    void closeWaitsForTheShutdownBeforeDestroying();
    void closeWithNothingToShutDownDestroysTheWindow();
    void hungShutdownIsGivenUpAfterTheBound();
    void quitRequestTakesTheSameWayOut();
    void quitShortcutTakesTheSameWayOut();
    void terminationSignalTakesTheSameWayOut();
    void exitWithoutClosingStillShutsDownFirst();
};

void TestMainWindow::windowOptions()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Orvane AI"));
    QCOMPARE(window.size(), QSize(1500, 900));
    QCOMPARE(window.minimumSize(), QSize(850, 600));
    QCOMPARE(MainWindow::kShutdownTimeout, 10s);
}

void TestMainWindow::closeWaitsForTheShutdownBeforeDestroying()
{
    Promise<void> shutdownDone;
    int calls = 0;
    QPointer<MainWindow> window = windowWaitingFor(shutdownDone, &calls);

    window->close();
    window->close(); // a second request while closing starts nothing new
    test::spin(50ms);
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(calls, 1);

    shutdownDone.resolve();
    QVERIFY(test::waitUntil([&] { return window.isNull(); }, 5s));
}

void TestMainWindow::closeWithNothingToShutDownDestroysTheWindow()
{
    QApplication::setQuitOnLastWindowClosed(false);
    QPointer<MainWindow> window = new MainWindow;
    auto *root = new OrvaneApp(new StartView);
    window->setCentralWidget(root);
    window->setCloseHandler([root] { return root->onWindowClose(); });
    window->show();
    window->close();
    QVERIFY(test::waitUntil([&] { return window.isNull(); }, 5s));
}

void TestMainWindow::hungShutdownIsGivenUpAfterTheBound()
{
    Promise<void> never;
    int calls = 0;
    QPointer<MainWindow> window = windowWaitingFor(never, &calls);
    window->setShutdownTimeout(300ms);
    test::DiagnosticCapture log;
    window->close();
    QVERIFY(test::waitUntil([&] { return window.isNull(); }, 5s));
    QCOMPARE(calls, 1);
    QVERIFY(log.contains(
            QStringLiteral("the shutdown did not finish within 300 ms; closing anyway")));
}

void TestMainWindow::quitRequestTakesTheSameWayOut()
{
    // What the application menu's "Quit" delivers: the quit is refused while the window shuts
    // down, and the window goes once the shutdown finished.
    Promise<void> shutdownDone;
    int calls = 0;
    QPointer<MainWindow> window = windowWaitingFor(shutdownDone, &calls);
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(qApp, &quit);
    QVERIFY(!quit.isAccepted());
    test::spin(50ms);
    QCOMPARE(calls, 1);
    QVERIFY(window);

    shutdownDone.resolve();
    QVERIFY(test::waitUntil([&] { return window.isNull(); }, 5s));
}

void TestMainWindow::quitShortcutTakesTheSameWayOut()
{
    // Ctrl+Q here, the application menu's Quit on macOS.
    Promise<void> shutdownDone;
    int calls = 0;
    QPointer<MainWindow> window = windowWaitingFor(shutdownDone, &calls);
    QAction *quit = nullptr;
    for (QAction *action : window->actions()) {
        if (action->shortcut() == QKeySequence(QKeySequence::Quit))
            quit = action;
    }
    QVERIFY(quit);
    QCOMPARE(quit->menuRole(), QAction::QuitRole);
    quit->trigger();
    quit->trigger();
    QVERIFY(window->isClosing());
    QCOMPARE(calls, 1);
    QVERIFY(window);

    shutdownDone.resolve();
    QVERIFY(test::waitUntil([&] { return window.isNull(); }, 5s));
}

void TestMainWindow::terminationSignalTakesTheSameWayOut()
{
    Promise<void> shutdownDone;
    int calls = 0;
    QPointer<MainWindow> window = windowWaitingFor(shutdownDone, &calls);
    TerminationSignals termination;
    QVERIFY(termination.isActive());
    connect(&termination, &TerminationSignals::terminationRequested, window, [&] {
        window->requestShutdown();
    });

    for (const int signalNumber : {SIGTERM, SIGINT}) // the second one finds the shutdown running
        QCOMPARE(::raise(signalNumber), 0);
    QVERIFY(test::waitUntil([&] { return calls == 1; }, 5s));
    QVERIFY(window);
    QVERIFY(window->isClosing());

    shutdownDone.resolve();
    QVERIFY(test::waitUntil([&] { return window.isNull(); }, 5s));
    QCOMPARE(calls, 1);
}

void TestMainWindow::exitWithoutClosingStillShutsDownFirst()
{
    // QCoreApplication::exit() ends the loop without a close request; the window's answer to
    // aboutToQuit must run the shutdown to its end (or its bound) before returning.
    Promise<void> shutdownDone;
    int calls = 0;
    QPointer<MainWindow> window = windowWaitingFor(shutdownDone, &calls);
    QTimer::singleShot(200ms, [shutdownDone]() mutable { shutdownDone.resolve(); });
    QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    QCOMPARE(calls, 1);
    QVERIFY(shutdownDone.isSettled());
    QVERIFY(window->isShutDown());
    delete window;

    Promise<void> never;
    window = windowWaitingFor(never, &calls);
    window->setShutdownTimeout(300ms);
    test::DiagnosticCapture log;
    QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    QCOMPARE(calls, 2);
    QVERIFY(window->isShutDown());
    QVERIFY(log.contains(QStringLiteral("closing anyway")));
    delete window;
}

ORVANE_TEST_MAIN_APP(QApplication, TestMainWindow)
#include "tst_mainwindow.moc"
