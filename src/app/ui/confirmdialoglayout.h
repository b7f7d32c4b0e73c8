#pragma once

class QDialog;
class QLabel;
class QPushButton;

namespace orvane {

// The house layout of a yes/no question: heading, text, and the two answers at the bottom
// right (cancel rejects, confirm accepts); 420–560 px wide. The caller styles the buttons and
// chooses the default answer.
void layOutConfirmDialog(
        QDialog *dialog, QLabel *heading, QLabel *text, QPushButton *cancel, QPushButton *confirm);

} // namespace orvane
