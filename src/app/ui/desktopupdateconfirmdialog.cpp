#include "desktopupdateconfirmdialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvane {

DesktopUpdateConfirmDialog::DesktopUpdateConfirmDialog(const QString &version, QWidget *parent)
    : QDialog(parent)
    , m_cancel(new QPushButton(QStringLiteral("Vazgeç"), this))
    , m_open(new QPushButton(QStringLiteral("Yükleyiciyi aç"), this))
{
    const QString title = QStringLiteral("Güncelleme yüklensin mi?");
    setWindowTitle(title);
    setObjectName(QStringLiteral("desktopUpdateConfirmDialog"));

    auto *heading = new QLabel(title, this);
    heading->setProperty("role", QStringLiteral("dialogTitle"));
    heading->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    auto *text = new QLabel(
            QStringLiteral("Orvane AI ") + version
                    + QStringLiteral(
                            " için doğrulanmış yükleyici açılacak. Uygulama daha sonra kapanacak."),
            this);
    text->setWordWrap(true);
    text->setObjectName(QStringLiteral("confirmText"));

    m_cancel->setFlat(true);
    m_cancel->setStyleSheet(QStringLiteral("QPushButton { border: none; }"));
    m_open->setProperty("primary", true);
    m_open->setDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_open, &QPushButton::clicked, this, &QDialog::accept);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_open);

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
