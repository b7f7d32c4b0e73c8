#pragma once

class QDialog;
class QWidget;

namespace orvane {

// The keyboard focus around a dialog. When the dialog shows, the focus goes into it: onto
// `first`, or onto the first control of its Tab chain. When it closes while it held the focus,
// the window it was opened from becomes active again with the focus where it was — on the
// control that opened the dialog, or wherever that window put its focus meanwhile (the control
// was disabled, or the screen moved the focus on purpose). Window managers mostly do the second
// half themselves; some do not, and neither does a bare display. Installed once per dialog; it
// lives as long as the dialog.
void keepFocusAround(QDialog *dialog, QWidget *first = nullptr);

} // namespace orvane
