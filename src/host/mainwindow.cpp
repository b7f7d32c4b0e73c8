#include "mainwindow.h"

#include "x11closerequests.h"

#include <core/async.h>
#include <core/diagnostics.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace orvane {
namespace {

// Runs the close handler to its end, whether or not the window still waits for it.
QCoro::Task<void> runCloseHandler(MainWindow::CloseHandler handler, Promise<bool> finished)
{
    try {
        co_await handler();
    } catch (...) {
        diag(QStringLiteral("Orvane window close: shutdown failed: ")
             + failureDetail(std::current_exception()));
    }
    finished.resolve(true);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Orvane AI"));
    setMinimumSize(kMinimumSize);
    // A screen smaller than the preferred size (a 1366 × 768 laptop) gets a window that fits.
    const QScreen *shownOn = screen();
    resize(shownOn ? firstSize(shownOn->availableGeometry().size()) : kPreferredSize);
    setAttribute(Qt::WA_DeleteOnClose);
    // The application's Quit (Ctrl+Q; the application menu's Quit on macOS) is a close request.
    auto *quit = new QAction(this);
    quit->setShortcut(QKeySequence::Quit);
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &MainWindow::requestShutdown);
    addAction(quit);
    // QCoreApplication::exit() ends the event loop without closing any window.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::finishBeforeExit);
    // While a modal dialog blocks the window, Ctrl+Q reaches the dialog as a key press (the
    // window's shortcut is blocked with it), and the window manager's close request is dropped.
    qApp->installEventFilter(this);
    m_closeRequests = X11CloseRequests::create([this](WId window) {
        if (window != internalWinId() || !QApplication::activeModalWidget())
            return false; // not blocked: Qt delivers it as this window's close event
        requestShutdown();
        return true;
    });
    if (m_closeRequests)
        qApp->installNativeEventFilter(m_closeRequests.get());
}

MainWindow::~MainWindow()
{
    if (m_closeRequests)
        qApp->removeNativeEventFilter(m_closeRequests.get());
}

QSize MainWindow::firstSize(const QSize &available)
{
    return kPreferredSize.boundedTo(available).expandedTo(kMinimumSize);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_fitted)
        return;
    m_fitted = true;
    // The title bar and borders are known only after the window manager framed the window.
    QTimer::singleShot(0, this, &MainWindow::fitFrameToScreen);
}

void MainWindow::fitFrameToScreen()
{
    const QScreen *shownOn = screen();
    if (!shownOn || isMaximized() || isFullScreen())
        return;
    const QRect available = shownOn->availableGeometry();
    const QRect frame = frameGeometry();
    if (available.contains(frame))
        return;
    const QSize decorations = frame.size() - size();
    const QSize fitted = firstSize(available.size() - decorations).boundedTo(size());
    if (fitted != size())
        resize(fitted);
    const QSize outer = fitted + decorations;
    const int right = qMax(available.left(), available.right() + 1 - outer.width());
    const int bottom = qMax(available.top(), available.bottom() + 1 - outer.height());
    move(qBound(available.left(), frame.left(), right),
         qBound(available.top(), frame.top(), bottom));
}

bool MainWindow::owns(const QWidget *widget) const
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w == this)
            return true;
    }
    return false;
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && !m_closing
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Quit)) {
        const auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && widget->window() != this && owns(widget)) {
            requestShutdown();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::rejectModalDialogs()
{
    // A question still open is declined: nobody is there to answer it any more.
    QList<QPointer<QDialog>> open;
    for (QDialog *dialog : findChildren<QDialog *>()) {
        if (dialog->isVisible() && dialog->isModal())
            open.append(dialog);
    }
    for (const QPointer<QDialog> &dialog : std::as_const(open)) {
        if (dialog && dialog->isVisible())
            dialog->reject();
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_shutDown) {
        event->accept();
        return;
    }
    event->ignore();
    requestShutdown();
}

void MainWindow::requestShutdown()
{
    if (m_closing)
        return;
    m_closing = true;
    rejectModalDialogs();
    Q_EMIT closeRequested();
    runDetached(shutDownAndDestroy(), this, QStringLiteral("Orvane window close"));
}

QCoro::Task<void> MainWindow::shutDownAndDestroy()
{
    QPointer<MainWindow> self(this);
    const std::chrono::milliseconds timeout = m_shutdownTimeout;
    bool finished = true;
    if (m_closeHandler) {
        Promise<bool> done;
        runDetached(runCloseHandler(m_closeHandler, done),
                    nullptr,
                    QStringLiteral("Orvane window close"));
        // A shutdown that hangs must not keep the program alive for ever.
        QTimer bound;
        bound.setSingleShot(true);
        connect(&bound, &QTimer::timeout, &bound, [done]() mutable { done.resolve(false); });
        bound.start(timeout);
        finished = co_await done;
    }
    if (!self)
        co_return;
    if (!finished) {
        diag(QStringLiteral("Orvane window close: the shutdown did not finish within %1 ms; "
                            "closing anyway")
                     .arg(timeout.count()));
    }
    m_shutDown = true;
    Q_EMIT shutdownFinished();
    // The handler may have finished without waiting, i.e. still inside closeEvent; a close
    // request made there would be dropped, so it is made from the event loop.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void MainWindow::finishBeforeExit()
{
    if (m_shutDown)
        return;
    diag(QStringLiteral("Orvane window: the program is exiting; shutting the services down first"));
    requestShutdown();
    if (m_shutDown)
        return;
    // The program's event loop has already ended, so this loop nests in nothing: it only lets
    // the shutdown finish, which its own time-out bounds.
    QEventLoop loop;
    connect(this, &MainWindow::shutdownFinished, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace orvane
