#pragma once

#include <browser/browserwebview.h>

#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace orvane {

class BrowserWorkspaceService;

// The open tab, live, inside the activity panel: its title and origin, the site's web view
// (which takes pointer and keyboard input only while the user has control), the last activity
// line, and the buttons to bring the browser forward, take or give back control, stop the run
// and close the tab. It shows the service's web view but never owns it: the view goes back to
// the service when the preview shows another one or goes away.
class BrowserPreview final : public QWidget
{
    Q_OBJECT
public:
    explicit BrowserPreview(BrowserWorkspaceService *service, QWidget *parent = nullptr);
    ~BrowserPreview() override;

    // For tests and screenshots.
    QToolButton *button(const QString &toolTip) const;
    BrowserWebView *shownView() const { return m_view; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void showView(BrowserWebView *view);
    void releaseView();
    void updateTitle();
    void roundCorners();

    QPointer<BrowserWorkspaceService> m_service;
    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_origin;
    QWidget *m_frame;
    QVBoxLayout *m_frameLayout;
    QLabel *m_activity;
    QToolButton *m_focus;
    QToolButton *m_take;
    QToolButton *m_giveBack;
    QToolButton *m_stop;
    QToolButton *m_close;
    QPointer<BrowserWebView> m_view;
    QString m_fullTitle;
};

} // namespace orvane
