#include <mainwindow.h>
#include <orvaneapp.h>

#include <core/async.h>

#include <testsupport.h>

#include <QApplication>
#include <QPointer>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

QCoro::Task<void> waitFor(Promise<void> gate, int *calls)
{
    ++*calls;
    co_await gate;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void windowOptions();
    void closeWaitsForTheShutdownBeforeDestroying();
    void closeWithNothingToShutDownDestroysTheWindow();
};

void TestMainWindow::windowOptions()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Orvane AI"));
    QCOMPARE(window.size(), QSize(1500, 900));
    QCOMPARE(window.minimumSize(), QSize(850, 600));
}

void TestMainWindow::closeWaitsForTheShutdownBeforeDestroying()
{
    QApplication::setQuitOnLastWindowClosed(false);
    QPointer<MainWindow> window = new MainWindow;
    window->setCentralWidget(new OrvaneApp(new StartView));
    Promise<void> shutdownDone;
    int calls = 0;
    window->setCloseHandler([&] { return waitFor(shutdownDone, &calls); });
    window->show();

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

ORVANE_TEST_MAIN_APP(QApplication, TestMainWindow)
#include "tst_mainwindow.moc"
