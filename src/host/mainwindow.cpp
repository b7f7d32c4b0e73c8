#include "mainwindow.h"

#include <core/async.h>
#include <core/diagnostics.h>

#include <QCloseEvent>
#include <QPointer>

namespace orvane {

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Orvane AI"));
    setMinimumSize(850, 600);
    resize(1500, 900);
    setAttribute(Qt::WA_DeleteOnClose);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_mayClose) {
        event->accept();
        return;
    }
    event->ignore();
    if (m_closing)
        return;
    m_closing = true;
    Q_EMIT closeRequested();
    runDetached(shutDownAndDestroy(), this, QStringLiteral("Orvane window close"));
}

QCoro::Task<void> MainWindow::shutDownAndDestroy()
{
    QPointer<MainWindow> self(this);
    if (m_closeHandler) {
        try {
            co_await m_closeHandler();
        } catch (const std::exception &e) {
            diag(QStringLiteral("Orvane window close: shutdown failed: ")
                 + QString::fromUtf8(e.what()));
        }
    }
    if (!self)
        co_return;
    m_mayClose = true;
    // The handler may have finished without waiting, i.e. still inside closeEvent; a close
    // request made there would be dropped, so it is made from the event loop.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

} // namespace orvane
