/*
 * Builds the Wren activity side panel and refreshes it from three services. Changed signals of the
 * Codex and browser services and presence changes of the mirror service all go to m_frames, whose
 * callback is refresh(). refresh() chooses between two bodies inside m_body: a BrowserPreview,
 * created on demand and deleted when no tab should show, or m_runPart, which holds the status
 * line, the steps list and the stop button filled from the service's run view. After each refresh
 * it compares hasContent() with the last value and emits contentChanged only when it differs.
 * setWindowWidth() sets the width that sizeHint() and the maximum width use.
 */
#include "wrenactivitypanel.h"

#include "desktopicons.h"
#include "framecoalescer.h"

#include <browser/browserworkspaceservice.h>
#include <codex/codexservice.h>
#include <core/async.h>
#include <mirror/mirrorsyncservice.h>
#include <ui/browserpreview.h>
#include <ui/runstepslist.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace orvane {
namespace {

// Status colour used when the desktop cannot accept a remote run; the linked state uses the
// palette's highlight colour instead.
const QColor kAmber(0xff, 0xb7, 0x4d);
// Width in pixels of the shadow gradient painted along the left edge.
constexpr int kShadowWidth = 10;

} // namespace

int WrenActivityPanel::panelWidth(int windowWidth)
{
    // For example, a 1200 px window gives lround(552.0) = 552; an 800 px window gives 368, raised
    // to kMinWidth 460; a 2000 px window gives 920, cut to kMaxWidth 720.
    return qBound(kMinWidth, int(std::lround(windowWidth * 0.46)), kMaxWidth);
}

WrenActivityPanel::WrenActivityPanel(CodexService *service,
                                     BrowserWorkspaceService *browser,
                                     MirrorSyncService *mirror,
                                     std::function<void()> close,
                                     QWidget *parent)
    : QWidget(parent)
    , m_service(service)
    , m_browser(browser)
    , m_mirror(mirror)
    , m_closeCallback(std::move(close))
    , m_close(new QToolButton)
    , m_runPart(new QWidget)
    , m_status(new QLabel)
    , m_steps(new RunStepsList)
    , m_stop(new QPushButton(QStringLiteral("Çalışmayı durdur")))
    , m_body(new QVBoxLayout)
    , m_frames(new FrameCoalescer([this] { refresh(); }, this))
{
    setObjectName(QStringLiteral("wrenActivityPanel"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // m_width stays kMinWidth until setWindowWidth() is first called.
    setMaximumWidth(m_width);
    // A plain QWidget subclass paints a style-sheet background only with WA_StyledBackground set.
    setAttribute(Qt::WA_StyledBackground, true);
    setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 16, 16);
    layout->setSpacing(12);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Wren etkinliği"));
    title->setObjectName(QStringLiteral("activityTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    title->setFont(bold);
    header->addWidget(title, 1);
    m_close->setToolTip(QStringLiteral("Paneli kapat"));
    m_close->setAccessibleName(m_close->toolTip());
    m_close->setIcon(DesktopIcons::icon(
            DesktopIcons::Kind::Close, palette().color(QPalette::WindowText), 18));
    m_close->setAutoRaise(true);
    header->addWidget(m_close);
    layout->addLayout(header);

    auto *runLayout = new QVBoxLayout(m_runPart);
    runLayout->setContentsMargins(0, 0, 0, 0);
    runLayout->setSpacing(12);
    m_status->setObjectName(QStringLiteral("activityStatus"));
    m_status->setTextFormat(Qt::PlainText);
    runLayout->addWidget(m_status);
    runLayout->addWidget(m_steps, 1);
    m_stop->setObjectName(QStringLiteral("stopRunButton"));
    m_stop->setIcon(DesktopIcons::icon(
            DesktopIcons::Kind::Stop, palette().color(QPalette::WindowText), 18));
    m_stop->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    runLayout->addWidget(m_stop);
    m_body->setContentsMargins(0, 0, 0, 0);
    // Both the run part and a later preview get stretch 1 in m_body; refresh() never shows the two
    // at the same time.
    m_body->addWidget(m_runPart, 1);
    layout->addLayout(m_body, 1);

    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_closeCallback)
            m_closeCallback();
    });
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_service)
            runDetached(m_service->interrupt(), m_service, QStringLiteral("Codex interrupt"));
    });
    if (m_service)
        connect(m_service, &CodexService::changed, m_frames, &FrameCoalescer::request);
    if (m_browser)
        connect(m_browser, &BrowserWorkspaceService::changed, m_frames, &FrameCoalescer::request);
    if (m_mirror)
        connect(m_mirror,
                &MirrorSyncService::desktopPresenceChanged,
                m_frames,
                &FrameCoalescer::request);
    // Sets up the body from the services' current state; a contentChanged emitted here has no
    // receiver yet, so an owner has to read hasContent() after construction.
    refresh();
}

void WrenActivityPanel::setWindowWidth(int windowWidth)
{
    const int width = panelWidth(windowWidth);
    // Returns early only when both the stored width and the actual maximum already match, so a
    // maximum changed elsewhere is put back.
    if (width == m_width && maximumWidth() == width)
        return;
    m_width = width;
    setMaximumWidth(width);
    // Tells the layout that sizeHint() has changed.
    updateGeometry();
}

QSize WrenActivityPanel::sizeHint() const
{
    return QSize(m_width, QWidget::sizeHint().height());
}

QSize WrenActivityPanel::minimumSizeHint() const
{
    // A minimum width of 0 lets the layout squeeze the panel down to nothing on a narrow window.
    return QSize(0, QWidget::minimumSizeHint().height());
}

bool WrenActivityPanel::showsBrowserPreview() const
{
    // All of these must hold: the service wants the browser panel, the browser service exists, its
    // run is active and it has a current page.
    return m_service && m_service->browserPanelVisible() && m_browser && m_browser->runActive()
           && m_browser->currentPage().has_value();
}

bool WrenActivityPanel::hasContent() const
{
    return (m_service && m_service->runView()) || showsBrowserPreview();
}

void WrenActivityPanel::refresh()
{
    const bool preview = showsBrowserPreview();
    // The preview is created only when preview mode starts and is kept across refreshes, so it is
    // not rebuilt on every signal.
    if (preview && !m_preview) {
        m_preview = new BrowserPreview(m_browser);
        m_body->addWidget(m_preview, 1);
    } else if (!preview && m_preview) {
        // The preview gives the web view back to the service as it goes.
        delete m_preview;
        m_preview = nullptr;
    }
    const std::optional<WrenRunView> view = m_service ? m_service->runView() : std::nullopt;
    // When both a run view and a preview apply, the preview wins and the run part is hidden.
    m_runPart->setVisible(!preview && view.has_value());
    if (view && !preview) {
        // Without a mirror service, a default-constructed DesktopPresenceStatus decides the text
        // and the colour.
        const DesktopPresenceStatus presence = m_mirror ? m_mirror->desktopPresence()
                                                        : DesktopPresenceStatus();
        const QString link = presence.connectionState == u"connected"
                                     ? QStringLiteral("Masaüstü bağlı · ")
                                     : QStringLiteral("Bağlantı bekleniyor · ");
        // For run 42 with a connected desktop, this gives "Masaüstü bağlı · Çalışma #42".
        m_status->setText(link + QStringLiteral("Çalışma #") + QString::number(view->runID));
        // (A style sheet: the application's style sheet resets a palette set here.)
        const QColor colour = presence.canAcceptRemoteRun ? palette().color(QPalette::Highlight)
                                                          : kAmber;
        m_status->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
        m_status->setProperty("linked", presence.canAcceptRemoteRun);
        QList<RunStepsList::Step> steps;
        for (const WrenActivityStep &step : view->steps)
            steps.append(RunStepsList::Step{step.status, step.title, step.detail});
        // setSteps() runs only when the count or any step's status, title or detail differs, so an
        // unchanged list is left alone. The size test comes first because three-iterator
        // std::equal reads as many elements of the stored list as the new one has.
        if (steps.size() != m_steps->steps().size()
            || !std::equal(steps.cbegin(),
                           steps.cend(),
                           m_steps->steps().cbegin(),
                           [](const RunStepsList::Step &a, const RunStepsList::Step &b) {
                               return a.status == b.status && a.title == b.title
                                      && a.detail == b.detail;
                           }))
            m_steps->setSteps(steps);
        // Stop shows only while the run is active, and it is enabled only while the service
        // reports a current turn id.
        m_stop->setVisible(view->isActive());
        m_stop->setEnabled(m_service->currentTurnId().has_value());
    }
    const bool content = hasContent();
    // Emits only on a change of hasContent(), so the owner reacts once per change rather than on
    // every refresh.
    if (content != m_hadContent) {
        m_hadContent = content;
        Q_EMIT contentChanged();
    }
}

void WrenActivityPanel::paintEvent(QPaintEvent *event)
{
    // The base class paints first, so the style-sheet background lies under the shadow and the
    // line.
    QWidget::paintEvent(event);
    // The left border with a soft shadow. (Drawn here: a graphics effect would also have to
    // render the browser preview's web view, which it cannot.)
    QPainter painter(this);
    // The gradient runs from left to right over kShadowWidth pixels, from black at alpha 90 to
    // fully transparent.
    QLinearGradient shadow(0, 0, kShadowWidth, 0);
    shadow.setColorAt(0, QColor(0, 0, 0, 90));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(QRect(0, 0, kShadowWidth, height()), shadow);
    QColor line = palette().color(QPalette::WindowText);
    // A 1 px line in the text colour at 18 % opacity marks the edge itself, drawn over the shadow.
    line.setAlphaF(0.18);
    painter.fillRect(QRect(0, 0, 1, height()), line);
}

} // namespace orvane
