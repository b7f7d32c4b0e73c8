#pragma once

#include <QMainWindow>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

namespace orvane {

// The program's single window. Every way out of the program ends in one shutdown: a close
// request of the window, a quit request of the application (it closes the windows first), a
// termination signal (through requestShutdown) and an exit that skipped all of these (the
// application's aboutToQuit). The shutdown runs the close handler (the account gate) once; the
// window is destroyed when the handler finished, or after kShutdownTimeout when it hangs.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
public:
    using CloseHandler = std::function<QCoro::Task<void>()>;

    static constexpr std::chrono::milliseconds kShutdownTimeout{10000};

    explicit MainWindow(QWidget *parent = nullptr);
    void setCloseHandler(CloseHandler handler) { m_closeHandler = std::move(handler); }
    // Tests shorten the bound.
    void setShutdownTimeout(std::chrono::milliseconds timeout) { m_shutdownTimeout = timeout; }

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

private:
    QCoro::Task<void> shutDownAndDestroy();
    void finishBeforeExit();

    CloseHandler m_closeHandler;
    std::chrono::milliseconds m_shutdownTimeout = kShutdownTimeout;
    bool m_closing = false;
    bool m_shutDown = false;
};

} // namespace orvane
