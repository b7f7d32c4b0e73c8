#pragma once

#include <QDialog>

namespace orvane {

class BrowserWorkspaceService;
class CodexService;
class MirrorSyncService;
class WrenActivityPanel;

// The activity panel on a narrow window: a dialog over the window's right edge, its full height,
// as wide as the panel would be. The panel's close button closes it; the owner learns of any
// close through finished(). Follows the window while it moves or resizes.
class ActivityPanelDialog final : public QDialog
{
    Q_OBJECT
public:
    ActivityPanelDialog(CodexService *service,
                        BrowserWorkspaceService *browser,
                        MirrorSyncService *mirror,
                        QWidget *window);

    WrenActivityPanel *panel() const { return m_panel; }
    // Aligns the dialog with the window's right edge, over its full height.
    void place();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *m_window;
    WrenActivityPanel *m_panel;
};

} // namespace orvane
