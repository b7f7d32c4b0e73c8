/*
 * Implements keepFocusAround with a DialogFocus event filter parented to the dialog, so it is
 * destroyed with it. On Show, it records the widget that had the focus outside the dialog and
 * moves the focus in. WindowActivate and WindowDeactivate track whether the dialog holds the
 * keyboard. On Hide, if both the dialog and the application were active, it reactivates the
 * opener's window and restores the focus there.
 */
#include "dialogfocus.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>

namespace orvane {
namespace {

bool canTakeFocus(const QWidget *widget)
{
    return widget && widget->isVisible() && widget->isEnabled()
           && (widget->focusPolicy() & Qt::TabFocus);
}

// The first control of the dialog's Tab chain that can take the focus.
QWidget *firstControl(QDialog *dialog)
{
    // Walks the focus chain from the dialog back round to the dialog. isVisibleTo(dialog) accepts
    // controls that will show with the dialog even before it is visible, and the window() check
    // skips widgets that belong to other windows in the chain.
    for (QWidget *widget = dialog->nextInFocusChain(); widget && widget != dialog;
         widget = widget->nextInFocusChain()) {
        if (widget->isVisibleTo(dialog) && widget->isEnabled()
            && (widget->focusPolicy() & Qt::TabFocus) && widget->window() == dialog)
            return widget;
    }
    return nullptr;
}

class DialogFocus final : public QObject
{
public:
    DialogFocus(QDialog *dialog, QWidget *first)
        : QObject(dialog)
        , m_dialog(dialog)
        , m_first(first)
    {
        dialog->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_dialog) {
            switch (event->type()) {
            case QEvent::Show:
                taken();
                break;
            case QEvent::WindowActivate:
                m_active = true;
                break;
            case QEvent::WindowDeactivate:
                // Another window of the application took the keyboard. (A dialog being hidden
                // is deactivated first, with no window active.)
                if (QApplication::activeWindow() && QApplication::activeWindow() != m_dialog)
                    m_active = false;
                break;
            case QEvent::Hide:
                givenBack();
                m_active = false;
                break;
            default:
                break;
            }
        }
        // The filter only observes, so every event is passed on.
        return QObject::eventFilter(watched, event);
    }

private:
    bool inDialog(const QWidget *widget) const
    {
        return widget && (widget == m_dialog || m_dialog->isAncestorOf(widget));
    }

    void taken()
    {
        QWidget *focused = QApplication::focusWidget();
        // A focus already inside the dialog does not count as the opener; the focus widget of the
        // parent's window is used instead.
        if (focused && !inDialog(focused))
            m_opener = focused;
        else if (QWidget *parent = m_dialog->parentWidget())
            m_opener = parent->window()->focusWidget();
        // The dialog's own choice (a control focused while it was built) stays.
        QWidget *own = m_dialog->focusWidget();
        // An explicit `first` overrides the dialog's own choice.
        if (own && own != m_dialog && !m_first)
            return;
        // A `first` that is disabled, or deleted (the QPointer is null), falls back to the first
        // Tab control.
        QWidget *target = m_first && m_first->isEnabled() ? m_first.data() : firstControl(m_dialog);
        if (target)
            target->setFocus(Qt::OtherFocusReason);
    }

    void givenBack()
    {
        // Only a dialog that had the keyboard gives it back: another application may have it.
        if (!m_active || QGuiApplication::applicationState() != Qt::ApplicationActive)
            return;
        QWidget *window = m_opener                   ? m_opener->window()
                          : m_dialog->parentWidget() ? m_dialog->parentWidget()->window()
                                                     : nullptr;
        if (!window || !window->isVisible())
            return;
        QWidget *target = window->focusWidget();
        // The window's own focus widget wins if it can take the focus; only otherwise the opener,
        // and if neither can, only the window is activated.
        if (!canTakeFocus(target))
            target = canTakeFocus(m_opener) ? m_opener.data() : nullptr;
        window->activateWindow();
        if (target)
            target->setFocus(Qt::OtherFocusReason);
    }

    QDialog *m_dialog;
    QPointer<QWidget> m_first;
    QPointer<QWidget> m_opener;
    bool m_active = false;
};

} // namespace

void keepFocusAround(QDialog *dialog, QWidget *first)
{
    new DialogFocus(dialog, first);
}

} // namespace orvane
