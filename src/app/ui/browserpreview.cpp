/*
 * Shows the browser workspace service's current page: a header with an icon and an elided title,
 * the origin, the service's web view set into a round-cornered frame, an activity line and the
 * control buttons. Each change signal from the service reruns rebuild. rebuild reads the page
 * state, controller and activity, updates the labels, swaps the embedded view and shows or hides
 * the two control buttons. The web view is only borrowed: showView puts it into the frame, and
 * releaseView hands it back without a parent, both on a swap and in the destructor. The buttons
 * pass their clicks to the service while the service pointer is set.
 */
#include "browserpreview.h"

#include "browsericons.h"

#include <browser/browserwebview.h>
#include <browser/browserworkspaceservice.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvane {
namespace {

constexpr int kCornerRadius = 10;

QToolButton *iconButton(BrowserIcons::Kind kind, const QString &toolTip, const QColor &color)
{
    // The tool tip also serves as the accessible name, and button() finds buttons by that same
    // text.
    auto *button = new QToolButton;
    button->setIcon(BrowserIcons::icon(kind, color));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setAutoRaise(true);
    return button;
}

void makeSmallGrey(QLabel *label)
{
    QFont small = label->font();
    // The font drops to 85 %, so 10 points become 8.5; plain text keeps origins and activity
    // messages from being read as rich text.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label->setFont(small);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setTextFormat(Qt::PlainText);
}

} // namespace

BrowserPreview::BrowserPreview(BrowserWorkspaceService *service, QWidget *parent)
    : QWidget(parent)
    , m_service(service)
    , m_icon(new QLabel)
    , m_title(new QLabel)
    , m_origin(new QLabel)
    , m_frame(new QWidget)
    , m_frameLayout(new QVBoxLayout(m_frame))
    , m_activity(new QLabel)
{
    const QColor text = palette().color(QPalette::WindowText);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_icon->setPixmap(BrowserIcons::icon(BrowserIcons::Kind::Globe, text, 18).pixmap(18, 18));
    header->addWidget(m_icon);
    QFont bold = m_title->font();
    bold.setWeight(QFont::DemiBold);
    m_title->setFont(bold);
    m_title->setTextFormat(Qt::PlainText);
    // The Ignored horizontal policy lets the title shrink below its text width, which updateTitle
    // then fills with an elided text; the origin gets the same policy.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(m_title, 1);
    layout->addLayout(header);

    makeSmallGrey(m_origin);
    m_origin->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_origin);

    m_frame->setObjectName(QStringLiteral("browserFrame"));
    m_frameLayout->setContentsMargins(0, 0, 0, 0);
    // The frame takes stretch 1, so any spare height goes to the web view.
    layout->addWidget(m_frame, 1);

    makeSmallGrey(m_activity);
    m_activity->setWordWrap(true);
    layout->addWidget(m_activity);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    m_focus = iconButton(
            BrowserIcons::Kind::BringToFront, QStringLiteral("Tarayıcıyı öne getir"), text);
    m_take = iconButton(BrowserIcons::Kind::TakeControl, QStringLiteral("Kontrolü al"), text);
    m_giveBack = iconButton(
            BrowserIcons::Kind::GiveBack, QStringLiteral("Kontrolü Codex’e ver"), text);
    m_stop = iconButton(BrowserIcons::Kind::Stop, QStringLiteral("Çalışmayı durdur"), text);
    m_close = iconButton(BrowserIcons::Kind::Close, QStringLiteral("Sekmeyi kapat"), text);
    for (QToolButton *button : {m_focus, m_take, m_giveBack, m_stop, m_close})
        buttons->addWidget(button);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // Keyboard focus moves to the view only when it accepts user input; the service is asked to
    // bring the browser forward in either case.
    connect(m_focus, &QToolButton::clicked, this, [this] {
        if (m_view && m_view->acceptsUserInput())
            m_view->setFocus();
        if (m_service)
            m_service->focusBrowser();
    });
    connect(m_take, &QToolButton::clicked, this, [this] {
        if (m_service)
            m_service->takeControl();
    });
    connect(m_giveBack, &QToolButton::clicked, this, [this] {
        if (m_service)
            m_service->returnControl();
    });
    connect(m_stop, &QToolButton::clicked, this, [this] {
        if (m_service)
            m_service->stop();
    });
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_service)
            m_service->closeTab();
    });
    // With no service the preview stays empty: rebuild runs once, finds no page, and hides both
    // control buttons.
    if (m_service)
        connect(m_service, &BrowserWorkspaceService::changed, this, &BrowserPreview::rebuild);
    rebuild();
}

BrowserPreview::~BrowserPreview()
{
    // The view is released first so that deleting the preview does not delete a view the service
    // owns.
    releaseView();
}

QToolButton *BrowserPreview::button(const QString &toolTip) const
{
    // Returns the first button whose tool tip equals the text exactly, or null when none does.
    for (QToolButton *button : {m_focus, m_take, m_giveBack, m_stop, m_close}) {
        if (button->toolTip() == toolTip)
            return button;
    }
    return nullptr;
}

void BrowserPreview::rebuild()
{
    const BrowserWorkspaceService *service = m_service.data();
    const std::optional<BrowserPageState> page = service ? service->currentPage() : std::nullopt;
    m_fullTitle = page ? page->title : QString();
    updateTitle();
    m_origin->setText(page ? page->origin : QString());
    showView(service ? service->currentController() : nullptr);
    const QString activity = service ? service->activity() : QString();
    m_activity->setText(activity);
    m_activity->setVisible(!activity.isEmpty());
    // No page counts as Stopped, which hides both buttons; take is offered only while the agent
    // controls the page, give-back only while the user does.
    const BrowserControl control = page ? page->controlState : BrowserControl::Stopped;
    m_take->setVisible(page && control == BrowserControl::Agent);
    m_giveBack->setVisible(page && control == BrowserControl::User);
}

void BrowserPreview::showView(BrowserWebView *view)
{
    // The same view leads to no work, so a change signal does not remove the view and add it
    // again.
    if (view == m_view)
        return;
    releaseView();
    m_view = view;
    if (!view)
        return;
    m_frameLayout->addWidget(view);
    // The filter watches the view's own resizes, because the frame layout can resize it without
    // resizing the preview.
    view->installEventFilter(this);
    view->show();
    roundCorners();
}

void BrowserPreview::releaseView()
{
    if (!m_view)
        return;
    // The service owns its web views: hand this one back instead of deleting it with the preview.
    m_frameLayout->removeWidget(m_view);
    m_view->removeEventFilter(this);
    // The mask is cleared so the view does not keep this preview's rounded shape once it is handed
    // back.
    m_view->clearMask();
    m_view->hide();
    // Without a parent the view is no longer a child of the frame, so deleting the preview cannot
    // delete it.
    m_view->setParent(nullptr);
    m_view.clear();
}

void BrowserPreview::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Eliding depends on the label's width, so the title is elided again on every resize.
    updateTitle();
    roundCorners();
}

bool BrowserPreview::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::Resize)
        roundCorners();
    // The base result is returned, so the view still receives its resize event.
    return QWidget::eventFilter(watched, event);
}

void BrowserPreview::updateTitle()
{
    const int width = std::max(0, m_title->width());
    m_title->setText(m_title->fontMetrics().elidedText(m_fullTitle, Qt::ElideRight, width));
    // The full title stays in the tool tip, so a cut-off title can still be read on hover.
    m_title->setToolTip(m_fullTitle);
}

void BrowserPreview::roundCorners()
{
    // Nothing is masked while the view has no size yet; the view's resize event calls this again
    // once it has one.
    if (!m_view || m_view->size().isEmpty())
        return;
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), m_view->size()), kCornerRadius, kCornerRadius);
    // The rounded path becomes a polygon and then a region, so the corners are stepped pixel edges
    // with no anti-aliasing.
    m_view->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

} // namespace orvane
