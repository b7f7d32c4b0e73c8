/*
 * Draws the header's voice status, a tinted circle with a microphone icon and an elided label, all
 * derived from a VoiceInteractionController. The controller's changed signal drives refresh, which
 * recomputes the colour, the crossed and idle flags and the label text, starts or stops the
 * looping pulse animation, and schedules a repaint. paintEvent reads only those cached fields. A
 * left-button release inside the widget runs openSettings detached, and openSettings awaits a
 * settings refresh before building the dialog.
 */
#include "voiceindicator.h"

#include "voiceicons.h"
#include "voiceinteractioncontroller.h"
#include "voicesettingsdialog.h"

#include <core/async.h>
#include <core/diagnostics.h>
#include <core/failure.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace orvane {

VoiceIndicator::VoiceIndicator(VoiceInteractionController *controller, QWidget *parent)
    : QWidget(parent)
    , m_pulse(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("voiceIndicator"));
    setToolTip(QStringLiteral("Yerel ses ayarları"));
    setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(this);
    // The left margin reserves the circle's width plus an 8 px gap, so the label starts beside the
    // circle that paintEvent draws at x = 0 rather than under it.
    layout->setContentsMargins(kCircleSize + 8, 0, 0, 0);
    layout->setSpacing(0);
    m_label = new QLabel;
    m_label->setObjectName(QStringLiteral("voiceIndicatorLabel"));
    m_label->setTextFormat(Qt::PlainText);
    // Capped at kLabelWidth, and refresh elides to the same width, so longer text is shown in full
    // only in the tooltip.
    m_label->setMaximumWidth(kLabelWidth);
    layout->addWidget(m_label);
    setMinimumHeight(kCircleSize);

    // 0.25 → 1.0 in 900 ms and back, for as long as it runs.
    m_pulse->setDuration(1800);
    m_pulse->setStartValue(kPulseLow);
    m_pulse->setKeyValueAt(0.5, 1.0);
    m_pulse->setEndValue(kPulseLow);
    // A loop count of -1 repeats without end, so only refresh's explicit stop ends the pulse.
    m_pulse->setLoopCount(-1);
    // Each animation tick stores the value and repaints, and paintEvent turns that value into the
    // circle's alpha.
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_pulseValue = value.toReal();
        update();
    });
    // Called last so that the first refresh finds the label and the animation already set up.
    setController(controller);
}

VoiceIndicator::~VoiceIndicator()
{
    m_pulse->stop();
}

void VoiceIndicator::setController(VoiceInteractionController *controller)
{
    // Drops every connection from the old controller to this widget, so only one controller drives
    // refresh at a time. A null controller leaves the idle, crossed-out look.
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    m_controller = controller;
    if (m_controller)
        connect(m_controller, &VoiceInteractionController::changed, this, &VoiceIndicator::refresh);
    refresh();
}

QColor VoiceIndicator::stateColor(VoiceInteractionState state)
{
    switch (state) {
    case VoiceInteractionState::wakeDetected:
    // Both listening states share one colour, matching refresh, which pulses for both.
    case VoiceInteractionState::listening: return QColor(0x82, 0xD5, 0xBD);
    case VoiceInteractionState::processing: return QColor(0xFF, 0xC8, 0x57);
    case VoiceInteractionState::speaking: return QColor(0x8C, 0xB4, 0xFF);
    case VoiceInteractionState::idle: break;
    }
    // idle and any value outside the cases fall through to the neutral colour.
    return QColor(0x9E, 0x9E, 0x9E);
}

QString VoiceIndicator::stateLabel(VoiceInteractionState state)
{
    switch (state) {
    case VoiceInteractionState::wakeDetected: return QStringLiteral("Wren uyandı");
    case VoiceInteractionState::listening: return QStringLiteral("Dinliyor…");
    case VoiceInteractionState::processing: return QStringLiteral("İşliyor…");
    case VoiceInteractionState::speaking: return QStringLiteral("Konuşuyor…");
    case VoiceInteractionState::idle: break;
    }
    return QStringLiteral("Hey Wren");
}

bool VoiceIndicator::pulsing() const
{
    return m_pulse->state() == QAbstractAnimation::Running;
}

QString VoiceIndicator::labelText() const
{
    const VoiceInteractionState state = m_controller ? m_controller->state()
                                                     : VoiceInteractionState::idle;
    // While listening, a transcript replaces the state label and is wrapped in typographic quotes.
    // wakeDetected keeps its own label because the controller resets the transcript on that event.
    if (m_controller && state == VoiceInteractionState::listening && m_controller->transcript())
        return QStringLiteral("“") + *m_controller->transcript() + QStringLiteral("”");
    return stateLabel(state);
}

void VoiceIndicator::refresh()
{
    const VoiceInteractionState state = m_controller ? m_controller->state()
                                                     : VoiceInteractionState::idle;
    const bool listening = state == VoiceInteractionState::wakeDetected
                           || state == VoiceInteractionState::listening;
    if (listening) {
        // Starting only when it is not running keeps repeated changed signals during listening
        // from restarting the cycle at kPulseLow.
        if (!pulsing())
            m_pulse->start();
    } else if (pulsing()) {
        m_pulse->stop();
        // Resetting the value matters because paintEvent still uses it outside idle. processing
        // and speaking get 0.16 + 0.24 × 0.25 = 0.22 alpha, not whatever value the pulse stopped
        // at.
        m_pulseValue = kPulseLow;
    }
    m_idle = state == VoiceInteractionState::idle;
    m_color = stateColor(state);
    // Crossed whenever there is no controller or the wake phrase is disabled in its settings,
    // whatever the state is.
    m_crossed = !m_controller || !m_controller->settings().enabled;

    const QString text = labelText();
    // Elided in the label's own font to kLabelWidth, and the unelided text is kept as the tooltip.
    m_label->setText(m_label->fontMetrics().elidedText(text, Qt::ElideRight, kLabelWidth));
    m_label->setToolTip(text);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, m_color);
    m_label->setPalette(palette);
    update();
}

void VoiceIndicator::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0, (height() - kCircleSize) / 2.0, kCircleSize, kCircleSize);
    QColor fill = m_color;
    // Idle gets a fixed 0.12. Otherwise the alpha runs from 0.16 + 0.24 × 0.25 = 0.22 at kPulseLow
    // up to 0.40 at the pulse peak of 1.0.
    fill.setAlphaF(m_idle ? 0.12 : 0.16 + 0.24 * m_pulseValue);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    const int icon = 16;
    // The 16 px icon is centred on the circle, and the widget's device pixel ratio is passed on to
    // the icon function.
    painter.drawPixmap(QPointF(circle.center().x() - icon / 2.0, circle.center().y() - icon / 2.0),
                       voiceicons::microphone(m_color, m_crossed, icon, devicePixelRatioF()));
}

void VoiceIndicator::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    // Acts only when the release lands inside the widget, so pressing and then dragging out does
    // nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        runDetached(openSettings(), this, QStringLiteral("Orvane voice settings"));
}

QCoro::Task<void> VoiceIndicator::openSettings()
{
    // m_opening blocks a second click while the settings refresh is still being awaited.
    if (m_opening || !m_controller)
        co_return;
    // m_dialog is a QPointer, so a dialog closed and deleted through WA_DeleteOnClose reads as
    // null and a new one gets built.
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        co_return;
    }
    QPointer self(this);
    m_opening = true;
    try {
        co_await m_controller->refreshVoiceSettings();
    } catch (...) {
        // The dialog shows what is known; its refresh button tries again.
        diag(QStringLiteral("Orvane voice: refreshing the settings failed: ")
             + failureDetail(std::current_exception()));
    }
    // If the widget was destroyed during the await, its members, m_opening included, must not be
    // touched.
    if (!self)
        co_return;
    m_opening = false;
    // The controller can also vanish during the await, and the dialog needs it.
    if (!m_controller)
        co_return;
    auto *dialog = new VoiceSettingsDialog(m_controller, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dialog;
    // open() shows the dialog window-modal over the parent window and returns at once.
    dialog->open();
    Q_EMIT settingsDialogOpened(dialog);
}

} // namespace orvane
