#pragma once

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace orvane {

class VoiceInteractionController;

// The voice settings: the wake-phrase switch, the microphone in use, where the speech model is
// looked for, the speaking voice, the voice manager, a refresh of the voice list and a stop of
// speech. Keeps no state of its own: it shows the controller as it changes.
class VoiceSettingsDialog final : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kWidth = 420;

    explicit VoiceSettingsDialog(VoiceInteractionController *controller, QWidget *parent = nullptr);

    // The parts tests look at.
    QCheckBox *enabledSwitch() const { return m_switch; }
    QComboBox *voiceChoice() const { return m_voices; }
    QPushButton *voiceManagerButton() const { return m_manager; }
    QToolButton *refreshButton() const { return m_refresh; }
    QLabel *modelLine() const { return m_model; }
    QLabel *messageBox() const { return m_message; }
    QLabel *transcriptLine() const { return m_transcript; }
    QPushButton *stopSpeechButton() const { return m_stopSpeech; }
    QPushButton *closeButton() const { return m_close; }

    // The first entry of the voice list: the system's default voice.
    static QString systemDefaultVoiceText();

private:
    void refresh();
    void refreshVoices();

    QPointer<VoiceInteractionController> m_controller;
    QCheckBox *m_switch = nullptr;
    QLabel *m_modelTitle = nullptr;
    QLabel *m_model = nullptr;
    QComboBox *m_voices = nullptr;
    QPushButton *m_manager = nullptr;
    QToolButton *m_refresh = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_transcript = nullptr;
    QPushButton *m_stopSpeech = nullptr;
    QPushButton *m_close = nullptr;
    // What the voice list was built from; it is rebuilt when either changes.
    QString m_shownSelection;
    QStringList m_shownVoices;
    bool m_voicesBuilt = false;
};

} // namespace orvane
