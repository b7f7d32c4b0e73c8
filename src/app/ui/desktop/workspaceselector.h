#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QMenu;
class QProgressBar;
class QToolButton;

namespace orvane {

class FaceButton;
class FrameCoalescer;
class WorkspaceRepository;

// The workspace picker of the desktop page: the heading "Çalışma alanı" with a refresh button,
// a thin progress bar while the list loads or a switch runs, a button whose menu lists the
// account's workspaces (the active one ticked) and the repository's error below. Choosing a
// workspace switches it at the service through the repository.
class WorkspaceSelector final : public QWidget
{
    Q_OBJECT
public:
    // `enabled`: whether the user may act now (the desktop page passes the session service's
    // canAct); the repository's own state decides the rest.
    WorkspaceSelector(WorkspaceRepository *repository, bool enabled, QWidget *parent = nullptr);

    void setSelectorEnabled(bool enabled);
    bool selectorEnabled() const { return m_enabled; }

    QToolButton *refreshButton() const { return m_refresh; }
    FaceButton *pickButton() const { return m_pick; }
    // The menu the pick button pops up, rebuilt with every change of the repository. Its
    // entries' texts escape "&" ("&&").
    QMenu *menu() const { return m_menu; }
    QProgressBar *progress() const { return m_progress; }
    // The error shown, empty when none.
    QString errorText() const;

    void refresh();
    // Pops the menu up below the pick button (the button's click); returns at once.
    void openMenu();

private:
    void rebuildMenu();

    QPointer<WorkspaceRepository> m_repository;
    bool m_enabled;
    QToolButton *m_refresh;
    QProgressBar *m_progress;
    FaceButton *m_pick;
    QMenu *m_menu;
    QLabel *m_error;
    FrameCoalescer *m_frames;
};

} // namespace orvane
