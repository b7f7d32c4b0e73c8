/*
 * Tests MainWindow's first size and its single way out. close(), a Quit event, the Quit shortcut,
 * an X11 close request while a modal dialog is open, SIGTERM and SIGINT, and aboutToQuit must each
 * call the close handler exactly once. The window must stay alive until the handler's task ends or
 * the shutdown timeout passes, and only then go. windowWaitingFor builds windows whose handler
 * counts its calls and waits on a Promise that the test resolves, so each test decides when the
 * shutdown finishes.
 */
#include <mainwindow.h>
#include <orvaneapp.h>
#include <startview.h>
#include <terminationsignals.h>

#include <core/async.h>

#include <testsupport.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// Counts before the first suspension, so the call shows even when the gate never resolves.
QCoro::Task<void> waitFor(Promise<void> gate, int *calls)
{
    ++*calls;
    co_await gate;
}

// A window whose close handler counts its calls and finishes when `gate` is resolved.
QPointer<MainWindow> windowWaitingFor(const Promise<void> &gate, int *calls)
{
    // Otherwise closing the last window would quit the test application between test functions.
    QApplication::setQuitOnLastWindowClosed(false);
    auto *window = new MainWindow;
    window->setCentralWidget(new OrvaneApp(new StartView));
    // The window waits for the task this handler returns before it goes.
    window->setCloseHandler([gate, calls] { return waitFor(gate, calls); });
    window->show();
    return window;
}

// A window-modal question on the window, as the approval and sign-out dialogs are shown.
QDialog *openQuestion(QWidget *window)
{
    auto *dialog = new QDialog(window);
    // open() shows the dialog window-modal and returns at once, unlike exec(), so the test keeps
    // running while the dialog blocks the window.
    dialog->open();
    return dialog;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    // only_if_exists is 0 here, so the server creates the atom if it lacks one; a failed reply
    // yields XCB_ATOM_NONE, and free(nullptr) does nothing.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, quint16(qstrlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstSizeFitsTheScreen_data();
    void firstSizeFitsTheScreen();
    void windowOptions();
    void closeWaitsForTheShutdownBeforeDestroying();
    void closeWithNothingToShutDownDestroysTheWindow();
    void hungShutdownIsGivenUpAfterTheBound();
    void quitRequestTakesTheSameWayOut();
    void quitShortcutTakesTheSameWayOut();
    void quitShortcutInAModalDialogTakesTheSameWayOut();
    void closeButtonWhileAModalDialogIsUpTakesTheSameWayOut();
    void terminationSignalTakesTheSameWayOut();
    void exitWithoutClosingStillShutsDownFirst();
};

void TestMainWindow::firstSizeFitsTheScreen_data()
{
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("size");
    // Screens with room get 1500 × 900; smaller ones get their whole available area, but never
    // less than the 850 × 600 minimum, as the last row shows.
    QTest::newRow("large screen") << QSize(1920, 1040) << QSize(1500, 900);
    QTest::newRow("1440 × 900 with a panel") << QSize(1440, 868) << QSize(1440, 868);
    QTest::newRow("1366 × 768 laptop") << QSize(1366, 728) << QSize(1366, 728);
    QTest::newRow("below the minimum") << QSize(800, 560) << QSize(850, 600);
}

void TestMainWindow::firstSizeFitsTheScreen()
{
    QFETCH(QSize, available);
    QFETCH(QSize, size);
    QCOMPARE(MainWindow::firstSize(available), size);
}

void TestMainWindow::windowOptions()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Orvane AI"));
    // The first size follows the screen's available area, not the preferred size alone.
    QCOMPARE(window.size(), MainWindow::firstSize(window.screen()->availableGeometry().size()));
    QCOMPARE(MainWindow::kPreferredSize, QSize(1500, 900));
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
    // Spins the event loop so any early destruction or second handler call would have happened
    // before the checks.
    test::spin(50ms);
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(calls, 1);

    shutdownDone.resolve();
    // Resolving the gate ends the handler's task, after which the window deletes itself and the
    // QPointer turns null.
    QVERIFY(test::waitUntil([&] { return window.isNull(); }, 5s));
}

void TestMainWindow::closeWithNothingToShutDownDestroysTheWindow()
{
    QApplication::setQuitOnLastWindowClosed(false);
    QPointer<MainWindow> window = new MainWindow;
    auto *root = new OrvaneApp(new StartView);
    window->setCentralWidget(root);
    // With nothing started, the application's own handler has nothing to wait for, so the window
    // goes without a gate.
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
    // The gate never settles, so only the 300 ms bound can end the shutdown; the log message names
    // that bound.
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
    // sendEvent delivers synchronously, so the accepted flag is final when it returns: the quit is
    // refused and the window's shutdown starts instead.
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
    // The action is found by its standard shortcut; QuitRole is what moves it into the application
    // menu on macOS.
    for (QAction *action : window->actions()) {
        if (action->shortcut() == QKeySequence(QKeySequence::Quit))
            quit = action;
    }
    QVERIFY(quit);
    QCOMPARE(quit->menuRole(), QAction::QuitRole);
    quit->trigger();
    // The second trigger arrives during the shutdown and must not call the handler again.
    quit->trigger();
    QVERIFY(window->isClosing());
    QCOMPARE(calls, 1);
    QVERIFY(window);

    shutdownDone.resolve();
    QVERIFY(test::waitUntil([&] { return window.isNull(); }, 5s));
}

void TestMainWindow::quitShortcutInAModalDialogTakesTheSameWayOut()
{
    // The dialog blocks the window and its shortcut; Ctrl+Q reaches the dialog instead.
    const QKeySequence quit(QKeySequence::Quit);
    // QKeySequence::Quit is empty on platforms with no standard binding, and then there is no key
    // to send.
    if (quit.isEmpty())
        QSKIP("this platform binds no Quit key: run by tst_mainwindow_x11");
    Promise<void> shutdownDone;
    int calls = 0;
    QPointer<MainWindow> window = windowWaitingFor(shutdownDone, &calls);
    QDialog *dialog = openQuestion(window);
    QSignalSpy declined(dialog, &QDialog::rejected);
    // The keys go to the dialog because it blocks the window; they must still start the window's
    // shutdown and reject the dialog.
    QTest::keySequence(dialog, quit);
    QVERIFY(window->isClosing());
    QCOMPARE(calls, 1);
    // The question settles as declined.
    QCOMPARE(declined.count(), 1);
    QVERIFY(!dialog->isVisible());

    shutdownDone.resolve();
    QVERIFY(test::waitUntil([&] { return window.isNull(); }, 5s));
}

void TestMainWindow::closeButtonWhileAModalDialogIsUpTakesTheSameWayOut()
{
    // What the window manager sends for the title bar's close button, on a real X server (the
    // ctest entry tst_mainwindow_x11 runs this under Xvfb).
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        QSKIP("needs X11: run by tst_mainwindow_x11");
    Promise<void> shutdownDone;
    int calls = 0;
    QPointer<MainWindow> window = windowWaitingFor(shutdownDone, &calls);
    // Both windows must be mapped, so the X server has a real window to address and the dialog
    // really blocks it.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QDialog *dialog = openQuestion(window);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QSignalSpy declined(dialog, &QDialog::rejected);

    xcb_connection_t *connection = x11->connection();
    // Value-initialised, so the sequence number and unused data words are zero.
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = xcb_window_t(window->winId());
    request.type = atom(connection, "WM_PROTOCOLS");
    request.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    // The second data word is the request's timestamp; no real event time exists here.
    request.data.data32[1] = XCB_CURRENT_TIME;
    // With propagate 0 and an empty event mask, the server delivers the message to the client that
    // created the window, which is this process.
    xcb_send_event(connection,
                   0,
                   request.window,
                   XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&request));
    xcb_flush(connection);
    // The message arrives through the event loop, so the test waits for the closing state rather
    // than checking it at once.
    QVERIFY(test::waitUntil([&] { return window->isClosing(); }, 5s));
    QCOMPARE(calls, 1);
    QCOMPARE(declined.count(), 1);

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
        // TerminationSignals only emits terminationRequested; requestShutdown is what starts the
        // window's way out.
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
    // The gate settles from a timer, so it can only resolve if the aboutToQuit handling runs the
    // event loop while it waits.
    QTimer::singleShot(200ms, [shutdownDone]() mutable { shutdownDone.resolve(); });
    // Emitted directly, as QCoreApplication::exit() sends no close request; the call returns only
    // after the shutdown ended.
    QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    QCOMPARE(calls, 1);
    QVERIFY(shutdownDone.isSettled());
    QVERIFY(window->isShutDown());
    // This path leaves the window in place, so the test deletes it.
    delete window;

    Promise<void> never;
    // calls keeps counting across both windows, so this window's handler makes it 2.
    window = windowWaitingFor(never, &calls);
    window->setShutdownTimeout(300ms);
    test::DiagnosticCapture log;
    // With a gate that never settles, the same emission returns once the 300 ms bound runs out.
    QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    QCOMPARE(calls, 2);
    QVERIFY(window->isShutDown());
    QVERIFY(log.contains(QStringLiteral("closing anyway")));
    delete window;
}

ORVANE_TEST_MAIN_APP(QApplication, TestMainWindow)
#include "tst_mainwindow.moc"
