#pragma once

#include <QCoro/QCoroTask>

class QDialog;
class QObject;

namespace orvane {

// Shows `dialog` window-modally with QDialog::open() — never exec(), so no event loop nests
// under a running agent turn — and completes with true once the user accepted it. It completes
// with false ("declined") when the dialog is rejected (Esc, its close button), when it is
// destroyed, and when `scope` goes away: the account graph the question belongs to was shut
// down, and the dialog is closed with it. A null `scope` declines at once. The dialog is
// deleted afterwards.
QCoro::Task<bool> askWithDialog(QDialog *dialog, QObject *scope);

} // namespace orvane
