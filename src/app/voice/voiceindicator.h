#pragma once

#include "voicecontract.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

class QLabel;
class QVariantAnimation;

namespace orvane {

class VoiceInteractionController;
class VoiceSettingsDialog;

// The voice status in the page's header: a circle with a microphone in the colour of the
// controller's state (pulsing while the assistant listens; crossed out while the wake phrase
// is off) and a short label, or what is being heard. A click refreshes the voice settings and
// opens the settings dialog.
class VoiceIndicator final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCircleSize = 26;
    static constexpr int kLabelWidth = 190;
    static constexpr qreal kPulseLow = 0.25;

    explicit VoiceIndicator(VoiceInteractionController *controller, QWidget *parent = nullptr);
    ~VoiceIndicator() override;

    // Moves the subscription to another controller and shows it at once.
    void setController(VoiceInteractionController *controller);
    VoiceInteractionController *controller() const { return m_controller; }

    static QColor stateColor(VoiceInteractionState state);
    static QString stateLabel(VoiceInteractionState state);

    // What is shown, for tests and screenshots.
    QString labelText() const;
    QColor color() const { return m_color; }
    bool microphoneCrossed() const { return m_crossed; }
    bool pulsing() const;
    qreal pulse() const { return m_pulseValue; }
    VoiceSettingsDialog *settingsDialog() const { return m_dialog; }

    // The click: refresh the settings, then open the dialog (also when the refresh failed).
    QCoro::Task<void> openSettings();

Q_SIGNALS:
    void settingsDialogOpened(orvane::VoiceSettingsDialog *dialog);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void refresh();

    QPointer<VoiceInteractionController> m_controller;
    QLabel *m_label = nullptr;
    QVariantAnimation *m_pulse = nullptr;
    QPointer<VoiceSettingsDialog> m_dialog;
    QColor m_color;
    bool m_crossed = true;
    bool m_idle = true;
    qreal m_pulseValue = kPulseLow;
    bool m_opening = false;
};

} // namespace orvane
