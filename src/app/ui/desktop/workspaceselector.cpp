/*
 * Builds the workspace picker and keeps it in step with a WorkspaceRepository. Each changed signal
 * of the repository goes to m_frames, whose callback is refresh(). refresh() sets the enabled
 * state of the refresh and pick buttons, the progress bar, the pick button's face and the error
 * label from the repository's state, then rebuilds the menu from its workspace list. Clicks only
 * start work: the refresh button starts load() and a menu entry starts select(id), each through
 * runDetached. New state comes back through changed, and because the repository is held in a
 * QPointer, every step checks that it still exists.
 */
#include "workspaceselector.h"

#include "desktopicons.h"
#include "facebutton.h"
#include "framecoalescer.h"

#include <cloud/workspacerepository.h>
#include <core/async.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvane {

// m_menu and m_frames are parented to this widget; the other widgets get their parent when they
// are added to the layout below.
WorkspaceSelector::WorkspaceSelector(WorkspaceRepository *repository, bool enabled, QWidget *parent)
    : QWidget(parent)
    , m_repository(repository)
    , m_enabled(enabled)
    , m_refresh(new QToolButton)
    , m_progress(new QProgressBar)
    , m_pick(new FaceButton(2))
    , m_menu(new QMenu(this))
    , m_error(new QLabel)
    , m_frames(new FrameCoalescer([this] { refresh(); }, this))
{
    setObjectName(QStringLiteral("workspaceSelector"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->setSpacing(4);
    auto *caption = new QLabel(QStringLiteral("Çalışma alanı"));
    QFont small = caption->font();
    // The caption uses 90 % of the default point size, so a 10 pt font becomes 9 pt.
    small.setPointSizeF(small.pointSizeF() * 0.9);
    caption->setFont(small);
    caption->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(caption, 1);
    m_refresh->setToolTip(QStringLiteral("Çalışma alanlarını yenile"));
    m_refresh->setAccessibleName(m_refresh->toolTip());
    m_refresh->setIcon(DesktopIcons::icon(
            DesktopIcons::Kind::Refresh, palette().color(QPalette::WindowText), 16));
    m_refresh->setAutoRaise(true);
    header->addWidget(m_refresh);
    layout->addLayout(header);

    // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a percentage;
    // refresh() shows it only while the repository is loading.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(3);
    layout->addWidget(m_progress);

    m_pick->setToolTip(QStringLiteral("Çalışma alanı seç"));
    m_menu->setAccessibleName(m_pick->toolTip());
    m_pick->setObjectName(QStringLiteral("workspacePick"));
    // The rule is appended rather than assigned, so any style sheet the button already has stays;
    // it matches the object name set just above.
    m_pick->setStyleSheet(m_pick->styleSheet()
                          + QStringLiteral(" #workspacePick { background: palette(base);"
                                           " border-radius: 10px; }"));
    layout->addWidget(m_pick);

    m_error->setProperty("role", QStringLiteral("error"));
    m_error->setWordWrap(true);
    // Plain text, so the repository's error message is never read as rich-text markup.
    m_error->setTextFormat(Qt::PlainText);
    layout->addWidget(m_error);

    // The menu pops up and the click returns: QPushButton::setMenu would run it in a nested
    // event loop (QMenu::exec) under whatever the agent is doing.
    connect(m_pick, &QPushButton::clicked, this, &WorkspaceSelector::openMenu);
    connect(m_refresh, &QToolButton::clicked, this, [this] {
        // The load's result is not handled here; it arrives through the repository's changed
        // signal.
        if (m_repository)
            runDetached(
                    m_repository->load(), m_repository, QStringLiteral("Orvane workspace load"));
    });
    if (m_repository)
        connect(m_repository, &WorkspaceRepository::changed, m_frames, &FrameCoalescer::request);
    // Fills every part from the repository's current state at once, without waiting for a changed
    // signal.
    refresh();
}

void WorkspaceSelector::setSelectorEnabled(bool enabled)
{
    // An unchanged flag returns early and skips a rebuild of the menu.
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    refresh();
}

void WorkspaceSelector::openMenu()
{
    // A click while the menu is already open does nothing, and an empty menu (no repository, or no
    // workspaces) never pops up.
    if (m_menu->isVisible() || m_menu->isEmpty())
        return;
    // The menu is at least as wide as the button and opens at the button's bottom-left corner,
    // mapped to global coordinates.
    m_menu->setMinimumWidth(m_pick->width());
    m_menu->popup(m_pick->mapToGlobal(QPoint(0, m_pick->height())));
}

QString WorkspaceSelector::errorText() const
{
    // The text is reported only while the label is shown, that is, while the repository reports an
    // error.
    return m_error->isHidden() ? QString() : m_error->text();
}

void WorkspaceSelector::refresh()
{
    // Without a repository, loading is false, and the m_repository terms below keep both buttons
    // disabled.
    const bool loading = m_repository && m_repository->loading();
    m_refresh->setEnabled(m_enabled && m_repository && !loading);
    m_progress->setVisible(loading);

    // The cases are tried in order: the active workspace's title; the "no workspaces" text, but
    // only once a load has finished with an empty list; otherwise the "choose" prompt, which also
    // covers still loading and no repository.
    QString face;
    if (m_repository && m_repository->activeWorkspace())
        face = m_repository->activeWorkspace()->title;
    else if (m_repository && m_repository->loaded() && m_repository->workspaces().isEmpty())
        face = QStringLiteral("Çalışma alanınız yok");
    else
        face = QStringLiteral("Çalışma alanı seçin");
    const QColor text = palette().color(QPalette::WindowText);
    m_pick->setFace(DesktopIcons::icon(DesktopIcons::Kind::Workspaces, text),
                    face,
                    DesktopIcons::icon(DesktopIcons::Kind::Expand, text));
    // Read with the heading above it (its tooltip, "Çalışma alanı seç", is its description).
    m_pick->setAccessibleName(QStringLiteral("Çalışma alanı: ") + face);
    // The pick button also needs a non-empty list, since with zero workspaces its menu would be
    // empty.
    m_pick->setEnabled(m_enabled && m_repository && !loading
                       && !m_repository->workspaces().isEmpty());
    rebuildMenu();

    // Visibility follows has_value(), not the text, so an error that is present but empty still
    // shows the label.
    const std::optional<QString> error = m_repository ? m_repository->error() : std::nullopt;
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
}

void WorkspaceSelector::rebuildMenu()
{
    // clear() deletes the old actions, and their triggered connections go with them.
    m_menu->clear();
    if (!m_repository)
        return;
    const std::optional<Workspace> &active = m_repository->activeWorkspace();
    const QIcon tick = DesktopIcons::icon(
            DesktopIcons::Kind::Check, palette().color(QPalette::Highlight), 16);
    for (const Workspace &workspace : m_repository->workspaces()) {
        // Entries are matched by accessId, not by title, so two workspaces with the same title are
        // still told apart.
        const bool isActive = active && active->accessId == workspace.accessId;
        // A title is the cloud's text: an "&" in it is shown, not taken as a shortcut mark.
        QAction *action = m_menu->addAction(
                isActive ? tick : QIcon(),
                QString(workspace.title).replace(QLatin1Char('&'), QStringLiteral("&&")));
        action->setData(workspace.accessId);
        action->setCheckable(false);
        action->setProperty("active", isActive);
        // Only the id is captured, so the slot does not hold on to the Workspace entry of the
        // repository's list.
        const qint64 id = workspace.accessId;
        connect(action, &QAction::triggered, this, [this, id] {
            // Both conditions are checked again when the entry is chosen, because the repository
            // may have been destroyed since the menu was built.
            if (m_repository && m_enabled)
                runDetached(m_repository->select(id),
                            m_repository,
                            QStringLiteral("Orvane workspace switch"));
        });
    }
}

} // namespace orvane
