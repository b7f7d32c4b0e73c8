/*
 * Builds the sign-out confirmation: the title string serves as both window title and heading, the
 * cancel and sign-out buttons are created in the initialiser list so the accessors return them
 * from construction on, and heading, text and both buttons are handed to layOutConfirmDialog. The
 * "role" and "primary" properties and the object names give the widgets names to be found and
 * styled by. Focus is finally handed to keepFocusAround with the cancel button.
 */
#include "signoutconfirmdialog.h"

#include "confirmdialoglayout.h"
#include "dialogfocus.h"

#include <QLabel>
#include <QPushButton>

namespace orvane {

SignOutConfirmDialog::SignOutConfirmDialog(QWidget *parent)
    : QDialog(parent)
    , m_cancel(new QPushButton(QStringLiteral("Vazgeç"), this))
    , m_signOut(new QPushButton(QStringLiteral("Çıkış yap"), this))
{
    const QString title = QStringLiteral("Orvane hesabından çıkılsın mı?");
    setWindowTitle(title);
    setObjectName(QStringLiteral("signOutConfirmDialog"));

    auto *heading = new QLabel(title, this);
    heading->setProperty("role", QStringLiteral("dialogTitle"));
    auto *text = new QLabel(QStringLiteral("Codex bağlantısı ve bu hesabın hizmetleri "
                                           "durdurulacak. Devam etmek için yeniden giriş yapmanız "
                                           "gerekecek."),
                            this);
    // Without word wrap the long warning would widen the dialog to its full length on one line.
    text->setWordWrap(true);

    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setProperty("role", QStringLiteral("text"));
    m_cancel->setFlat(true);
    m_signOut->setObjectName(QStringLiteral("signOut"));
    m_signOut->setProperty("primary", true);
    // Enter must not sign out by accident: the safe answer is the default.
    m_cancel->setDefault(true);
    // Auto-default on cancel and off on sign-out keeps Enter tied to cancel even while the
    // sign-out button has focus.
    m_cancel->setAutoDefault(true);
    m_signOut->setAutoDefault(false);
    layOutConfirmDialog(this, heading, text, m_cancel, m_signOut);
    // Runs after the layout call, once all widgets are in place.
    keepFocusAround(this, m_cancel);
}

} // namespace orvane
