#pragma once

#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QToolButton;

namespace orvane {

class ApprovalModeControl;
class CodexService;

// The top of the desktop page's middle column: the open conversation's title with the icon
// buttons of the page, and the row of the model, reasoning-effort and permission-mode choices.
// The page decides which buttons show (HeaderState) and does what they ask; the choices go
// straight to the session service.
class ConversationHeader final : public QWidget
{
    Q_OBJECT
public:
    struct State
    {
        QString title;
        bool memoryShown = false;
        bool sitesShown = false;
        bool browserShown = false;
        bool browserEnabled = false;
        bool browserPanelVisible = false;
        bool activityShown = false;
        bool usageShown = false;
        bool archiveShown = false;
        bool archiveEnabled = false;
        bool permissionShown = false;
    };

    explicit ConversationHeader(CodexService *service, QWidget *parent = nullptr);

    void refresh(const State &state);

    // The effort's Turkish name ("medium" → "Orta"); unknown efforts keep their own name.
    static QString effortName(const QString &effort);

    QLabel *title() const { return m_title; }
    // The icon button with this tooltip (the browser button answers to both of its tooltips).
    QToolButton *button(const QString &toolTip) const;
    QComboBox *modelChoice() const { return m_model; }
    QComboBox *effortChoice() const { return m_effort; }
    ApprovalModeControl *permissionChoice() const { return m_permission; }

Q_SIGNALS:
    void memoryRequested();
    void sitesRequested();
    void browserToggleRequested();
    void activityRequested();
    void usageRequested();
    void archiveRequested();

private:
    QToolButton *iconButton(int kind, const QString &toolTip);
    void refreshChoices();

    QPointer<CodexService> m_service;
    QLabel *m_title;
    QString m_fullTitle;
    QToolButton *m_memory;
    QToolButton *m_sites;
    QToolButton *m_browser;
    QToolButton *m_activity;
    QToolButton *m_usage;
    QToolButton *m_archive;
    QComboBox *m_model;
    QComboBox *m_effort;
    ApprovalModeControl *m_permission;
};

} // namespace orvane
