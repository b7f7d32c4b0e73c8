/*
 * Pins a frameless, window-modal dialog holding the activity panel to the right edge of its
 * window. The constructor wraps the panel in a layout with no margins and watches the window;
 * place() then recomputes the geometry from the window's size and screen position on every resize
 * or move of the window, and again when the dialog is shown.
 */
#include "activitypaneldialog.h"

#include "wrenactivitypanel.h"

#include <ui/dialogfocus.h>

#include <QEvent>
#include <QVBoxLayout>

namespace orvane {

ActivityPanelDialog::ActivityPanelDialog(CodexService *service,
                                         BrowserWorkspaceService *browser,
                                         MirrorSyncService *mirror,
                                         QWidget *window)
    : QDialog(window, Qt::Dialog | Qt::FramelessWindowHint)
    , m_window(window)
    , m_panel(new WrenActivityPanel(service, browser, mirror, [this] { close(); }))
{
    setObjectName(QStringLiteral("activityPanelDialog"));
    setWindowTitle(QStringLiteral("Wren etkinliği"));
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_panel);
    // Without a window no filter is installed and place() returns at once, so the dialog keeps
    // whatever geometry Qt gives it.
    if (m_window)
        m_window->installEventFilter(this);
    keepFocusAround(this);
    place();
}

void ActivityPanelDialog::place()
{
    if (!m_window)
        return;
    const int width = WrenActivityPanel::panelWidth(m_window->width());
    m_panel->setWindowWidth(m_window->width());
    // The window-local x is the window width minus the panel width, mapped to screen coordinates:
    // a panel 360 wide on a 1000-wide window starts at local x 640.
    const QPoint topRight = m_window->mapToGlobal(QPoint(m_window->width() - width, 0));
    setGeometry(QRect(topRight, QSize(width, m_window->height())));
}

bool ActivityPanelDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        place();
    return QDialog::eventFilter(watched, event);
}

void ActivityPanelDialog::showEvent(QShowEvent *event)
{
    place();
    QDialog::showEvent(event);
}

} // namespace orvane
