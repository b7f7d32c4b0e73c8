#pragma once

#include <QDialog>

class QPushButton;

namespace orvane {

// Asks before the cloud account is signed out, which stops the account's agent and services.
// Accepted means "sign out"; Esc and "Vazgeç" keep the session.
class SignOutConfirmDialog final : public QDialog
{
    Q_OBJECT
public:
    explicit SignOutConfirmDialog(QWidget *parent = nullptr);

    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *signOutButton() const { return m_signOut; }

private:
    QPushButton *m_cancel;
    QPushButton *m_signOut;
};

} // namespace orvane
