/*
 * Turns a dialog into a coroutine that resolves to whether the dialog was accepted. The dialog and
 * the scope are watched through QPointers, and the destruction of either ends the wait with false.
 * Whatever the answer, the dialog is then hidden and deleted later.
 */
#include "dialogwait.h"

#include <core/signalwait.h>

#include <QDialog>
#include <QPointer>

namespace orvane {
namespace {

QCoro::Task<bool> ask(QPointer<QDialog> dialog, QPointer<QObject> scope, bool hadScope)
{
    bool accepted = false;
    // With a null scope passed in, hadScope is false, so the dialog is never opened; it is only
    // cleaned up and the result is false.
    if (dialog && hadScope && scope) {
        SignalWait<bool> answer(std::nullopt, false);
        answer.on(dialog.data(), &QDialog::accepted, true);
        answer.on(dialog.data(), &QDialog::rejected, false);
        answer.onDestroyed(dialog.data(), false);
        answer.onDestroyed(scope.data(), false);
        dialog->open();
        accepted = co_await answer;
    }
    // An answer that came after the scope was gone is no answer.
    if (!scope)
        accepted = false;
    if (dialog) {
        dialog->hide();
        dialog->deleteLater();
    }
    co_return accepted;
}

} // namespace

QCoro::Task<bool> askWithDialog(QDialog *dialog, QObject *scope)
{
    const QPointer<QDialog> watchedDialog(dialog);
    const QPointer<QObject> watchedScope(scope);
    // hadScope records whether a scope was given at all, because the QPointer alone cannot tell a
    // null argument from a scope that was destroyed.
    return ask(watchedDialog, watchedScope, scope != nullptr);
}

} // namespace orvane
