#include "signoutconfirmdialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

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
    text->setWordWrap(true);

    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setProperty("role", QStringLiteral("text"));
    m_cancel->setFlat(true);
    m_signOut->setObjectName(QStringLiteral("signOut"));
    m_signOut->setProperty("primary", true);
    // Enter must not sign out by accident: the safe answer is the default.
    m_cancel->setDefault(true);
    m_cancel->setAutoDefault(true);
    m_signOut->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_signOut, &QPushButton::clicked, this, &QDialog::accept);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_signOut);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    layout->addWidget(heading);
    layout->addWidget(text);
    layout->addLayout(buttons);
    setMinimumWidth(420);
    setMaximumWidth(560);
}

} // namespace orvane
