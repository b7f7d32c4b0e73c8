#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvane {

class BrowserPreview;
class BrowserWorkspaceService;
class CodexService;
class FrameCoalescer;
class MirrorSyncService;
class RunStepsList;

// "Wren etkinliği": the steps of the current run of the agent, or the open browser tab while
// the browser panel is shown. Its status line says whether this desktop is linked as the
// workspace's agent node; while the run is active, "Çalışmayı durdur" interrupts the turn. Its
// close button calls the close callback. Without a run view and without a browser tab to show
// it is empty (hasContent() is false) and its owner hides it.
class WrenActivityPanel final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinWidth = 460;
    static constexpr int kMaxWidth = 720;

    // The panel's width in a window `windowWidth` wide: 46 % of it, within 460 and 720.
    static int panelWidth(int windowWidth);

    // `browser` and `mirror` may be absent (no preview, no linked-desktop status).
    WrenActivityPanel(CodexService *service,
                      BrowserWorkspaceService *browser,
                      MirrorSyncService *mirror,
                      std::function<void()> close,
                      QWidget *parent = nullptr);

    // Sizes the panel for a window of this width. It asks for that width but may be squeezed:
    // a narrowing window must not be held wide by it before its owner hides it.
    void setWindowWidth(int windowWidth);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    bool hasContent() const;
    bool showsBrowserPreview() const;

    QToolButton *closeButton() const { return m_close; }
    QPushButton *stopButton() const { return m_stop; }
    QLabel *statusLine() const { return m_status; }
    RunStepsList *steps() const { return m_steps; }
    BrowserPreview *preview() const { return m_preview; }

    void refresh();

Q_SIGNALS:
    // hasContent() may have changed.
    void contentChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<CodexService> m_service;
    QPointer<BrowserWorkspaceService> m_browser;
    QPointer<MirrorSyncService> m_mirror;
    std::function<void()> m_closeCallback;
    QToolButton *m_close;
    QWidget *m_runPart;
    QLabel *m_status;
    RunStepsList *m_steps;
    QPushButton *m_stop;
    QVBoxLayout *m_body;
    BrowserPreview *m_preview = nullptr;
    FrameCoalescer *m_frames;
    bool m_hadContent = false;
    int m_width = kMinWidth;
};

} // namespace orvane
