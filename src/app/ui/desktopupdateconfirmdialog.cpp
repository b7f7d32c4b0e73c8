/*
 * Builds the dialog that asks before the update installer opens: a heading, a text naming the
 * version, a flat cancel button and a primary default button, placed by layOutConfirmDialog. No
 * clicked connections are made in this file.
 */
#include "desktopupdateconfirmdialog.h"

#include "confirmdialoglayout.h"
#include "dialogfocus.h"

#include <QLabel>
#include <QPushButton>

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
    // As the default button, it is the one Enter presses while no other push button has the focus.
    m_open->setDefault(true);
    layOutConfirmDialog(this, heading, text, m_cancel, m_open);
    // When the dialog shows, the focus starts on the cancel button; when it closes, the focus goes
    // back to the control that opened it.
    keepFocusAround(this, m_cancel);
}

} // namespace orvane
