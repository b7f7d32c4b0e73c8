#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace orvane {

class DesktopUpdateConfirmDialog;
class DesktopUpdateService;

// Offers a verified update: "Orvane AI <version> hazır" with the release notes, "Daha sonra"
// (defer) and "Yükle", which asks for confirmation before the installer is opened. Rebuilt on
// every status change of the service; in any phase but ready it is hidden and takes no space.
class DesktopUpdatePanel final : public QWidget
{
    Q_OBJECT
public:
    explicit DesktopUpdatePanel(DesktopUpdateService *service, QWidget *parent = nullptr);

    // The open confirmation dialog, if any.
    DesktopUpdateConfirmDialog *confirmation() const { return m_confirmation; }
    QPushButton *deferButton() const { return m_defer; }
    QPushButton *installButton() const { return m_install; }

private:
    void rebuild();
    void confirmInstall();

    QPointer<DesktopUpdateService> m_service;
    QLabel *m_title;
    QLabel *m_message;
    QLabel *m_notes;
    QPushButton *m_defer;
    QPushButton *m_install;
    QPointer<DesktopUpdateConfirmDialog> m_confirmation;
};

} // namespace orvane
