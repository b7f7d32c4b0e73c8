#pragma once

#include <QDialog>
#include <QString>

class QPushButton;

namespace orvane {

// Asks whether the verified installer of `version` may be opened. Accepted means "open it".
class DesktopUpdateConfirmDialog final : public QDialog
{
    Q_OBJECT
public:
    explicit DesktopUpdateConfirmDialog(const QString &version, QWidget *parent = nullptr);

    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *openButton() const { return m_open; }

private:
    QPushButton *m_cancel;
    QPushButton *m_open;
};

} // namespace orvane
