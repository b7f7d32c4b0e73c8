#pragma once

#include <QMainWindow>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class QAbstractNativeEventFilter;

namespace orvane {

// The program's single window. Every way out of the program ends in one shutdown: a close
// request of the window, a quit request of the application (it closes the windows first), a
// termination signal (through requestShutdown) and an exit that skipped all of these (the
// application's aboutToQuit). The shutdown runs the close handler (the account gate) once; the
// window is destroyed when the handler finished, or after kShutdownTimeout when it hangs.
//
// A window-modal dialog (an approval, a question) blocks the window's input, but not the ways
// out: Ctrl+Q pressed in the dialog and the window manager's close request for the window (Qt
// drops the latter for a blocked window; on X11 the window takes it from the event stream)
// start the shutdown too, and the shutdown rejects the window's open modal dialogs, so each
// settles as declined.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
public:
    using CloseHandler = std::function<QCoro::Task<void>()>;

    static constexpr std::chrono::milliseconds kShutdownTimeout{10000};
    static constexpr QSize kPreferredSize{1500, 900};
    static constexpr QSize kMinimumSize{850, 600};

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;
    void setCloseHandler(CloseHandler handler) { m_closeHandler = std::move(handler); }
    // Tests shorten the bound.
    void setShutdownTimeout(std::chrono::milliseconds timeout) { m_shutdownTimeout = timeout; }

    // The window's first size on a screen whose available area is `available`: the preferred
    // size, clamped to that area, but never below the minimum size.
    static QSize firstSize(const QSize &available);

    bool isClosing() const { return m_closing; }
    bool isShutDown() const { return m_shutDown; }

    // Starts the shutdown unless it already runs; the window closes when it finished.
    void requestShutdown();

Q_SIGNALS:
    void closeRequested();
    // The close handler finished or was given up on; the window closes next.
    void shutdownFinished();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<void> shutDownAndDestroy();
    void finishBeforeExit();
    // Whether `widget` is in this window or in one of its dialogs.
    bool owns(const QWidget *widget) const;
    void rejectModalDialogs();
    // Once the window manager framed the window: the frame too inside the available area.
    void fitFrameToScreen();

    CloseHandler m_closeHandler;
    std::chrono::milliseconds m_shutdownTimeout = kShutdownTimeout;
    bool m_closing = false;
    bool m_shutDown = false;
    bool m_fitted = false;
    std::unique_ptr<QAbstractNativeEventFilter> m_closeRequests;
};

} // namespace orvane
