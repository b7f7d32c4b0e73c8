#pragma once

#include <QMainWindow>

#include <QCoro/QCoroTask>

#include <functional>

namespace orvane {

// The program's single window. Closing is intercepted: a close request goes to the close
// handler (the account gate), and the window is destroyed only after that handler finished
// shutting the services down.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
public:
    using CloseHandler = std::function<QCoro::Task<void>()>;

    explicit MainWindow(QWidget *parent = nullptr);
    void setCloseHandler(CloseHandler handler) { m_closeHandler = std::move(handler); }
    bool isClosing() const { return m_closing; }

Q_SIGNALS:
    void closeRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QCoro::Task<void> shutDownAndDestroy();

    CloseHandler m_closeHandler;
    bool m_closing = false;
    bool m_mayClose = false;
};

} // namespace orvane
