/*
 * Wires cancel to reject and confirm to accept, then stacks heading, text and a button row in one
 * column whose width is kept between 420 and 560 pixels.
 */
#include "confirmdialoglayout.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvane {

void layOutConfirmDialog(
        QDialog *dialog, QLabel *heading, QLabel *text, QPushButton *cancel, QPushButton *confirm)
{
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);

    // The leading stretch takes the spare width, so both answers sit at the right edge, with
    // cancel to the left of confirm.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);

    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    layout->addWidget(heading);
    layout->addWidget(text);
    layout->addLayout(buttons);
    dialog->setMinimumWidth(420);
    dialog->setMaximumWidth(560);
}

} // namespace orvane
