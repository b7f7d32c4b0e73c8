/*
 * Builds the settings dialog's widgets once and keeps them in sync with a
 * VoiceInteractionController. Each changed signal runs refresh, which rewrites the switch, model
 * line, voice list, message, transcript and stop button from the controller's current values. User
 * actions go the other way: each starts a detached controller coroutine, and its result comes back
 * only through a later changed signal. The voice list is rebuilt only when the offered voices or
 * the selection differ from what was last shown, with its signals blocked during the rebuild.
 */
#include "voicesettingsdialog.h"

#include "voiceicons.h"
#include "voiceinteractioncontroller.h"

#include <core/async.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvane {
namespace {

// Bold plain-text heading used by every section.
QLabel *title(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// Word-wrapped secondary line in the placeholder colour. Without text it starts empty and refresh
// fills it later.
QLabel *subtitle(const QString &text = {})
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Stacks the heading over the detail with no margins and 2 px between them, so each row's text
// block lines up with its control.
QWidget *titled(QLabel *heading, QLabel *detail)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(heading);
    layout->addWidget(detail);
    return box;
}

} // namespace

// Text of the combo entry whose item data is an empty identifier; only the wording depends on the
// platform.
QString VoiceSettingsDialog::systemDefaultVoiceText()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("macOS sistem varsayılanı");
#else
    return QStringLiteral("Sistem varsayılanı");
#endif
}

VoiceSettingsDialog::VoiceSettingsDialog(VoiceInteractionController *controller, QWidget *parent)
    : QDialog(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("voiceSettingsDialog"));
    setWindowTitle(QStringLiteral("Hey Wren"));
    setFixedWidth(kWidth);
    // The palette's text colour is read once here to tint the dialog's icons, so a later palette
    // change does not recolour them.
    const QColor text = palette().color(QPalette::WindowText);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(14);

    // The wake-phrase switch.
    auto *switchRow = new QHBoxLayout;
    // Stretch factor 1 gives the text block all spare width, pushing the switch to the right edge.
    switchRow->addWidget(titled(title(QStringLiteral("Hey Wren")),
                                subtitle(QStringLiteral("Uyandırma ve konuşma tanıma cihazda çalışır."))),
                         1);
    m_switch = new QCheckBox;
    m_switch->setObjectName(QStringLiteral("voiceEnabledSwitch"));
    m_switch->setAccessibleName(QStringLiteral("Hey Wren"));
    // clicked fires only on user interaction, so refresh's setChecked never sends setEnabled back
    // to the host.
    connect(m_switch, &QCheckBox::clicked, this, [this](bool on) {
        if (m_controller)
            runDetached(m_controller->setEnabled(on), m_controller, QStringLiteral("Orvane voice switch"));
    });
    switchRow->addWidget(m_switch, 0, Qt::AlignTop);
    layout->addLayout(switchRow);

    // The microphone: always the system's default input.
    auto *micRow = new QHBoxLayout;
    auto *micIcon = new QLabel;
    micIcon->setPixmap(voiceicons::microphone(text, false, 20, devicePixelRatioF()));
    micRow->addWidget(micIcon, 0, Qt::AlignTop);
    micRow->addWidget(titled(title(QStringLiteral("Mikrofon")),
                             subtitle(QStringLiteral("Sistem varsayılanı"))),
                      1);
    layout->addLayout(micRow);

    // Where the speech-recognition model is looked for (hosts with user-installed models).
    m_modelTitle = title(QStringLiteral("Konuşma tanıma modeli"));
    m_model = subtitle();
    m_model->setObjectName(QStringLiteral("voiceModelLine"));
    // Selectable so that the folder path can be copied.
    m_model->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(titled(m_modelTitle, m_model));

    // The speaking voice.
    layout->addWidget(title(QStringLiteral("Konuşma sesi")));
    m_voices = new QComboBox;
    m_voices->setObjectName(QStringLiteral("voiceChoice"));
    // activated fires only on a user choice, so programmatic index changes never call selectVoice.
    // Index 0 sends an empty identifier, the data of the system-default entry.
    connect(m_voices, &QComboBox::activated, this, [this](int index) {
        if (m_controller && index >= 0)
            runDetached(m_controller->selectVoice(m_voices->itemData(index).toString()),
                        m_controller,
                        QStringLiteral("Orvane voice choice"));
    });
    layout->addWidget(m_voices);

    auto *managerRow = new QHBoxLayout;
    // Both tool icons take the dialog's text colour read above.
    m_manager = new QPushButton(voiceicons::download(text), QStringLiteral("Sesleri yönet / indir"));
    m_manager->setObjectName(QStringLiteral("voiceManagerButton"));
    m_manager->setFlat(true);
    connect(m_manager, &QPushButton::clicked, this, [this] {
        // A failure shows nothing here; it goes to the developer log.
        if (m_controller)
            runDetached(m_controller->openVoiceManager(), m_controller,
                        QStringLiteral("Orvane voice manager"));
    });
    managerRow->addWidget(m_manager);
    managerRow->addStretch(1);
    m_refresh = new QToolButton;
    m_refresh->setObjectName(QStringLiteral("voiceRefreshButton"));
    m_refresh->setIcon(voiceicons::refresh(text));
    m_refresh->setToolTip(QStringLiteral("Ses listesini yenile"));
    m_refresh->setAutoRaise(true);
    connect(m_refresh, &QToolButton::clicked, this, [this] {
        if (m_controller)
            runDetached(m_controller->refreshVoiceSettings(), m_controller,
                        QStringLiteral("Orvane voice refresh"));
    });
    managerRow->addWidget(m_refresh);
    layout->addLayout(managerRow);

    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("voiceMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    // The style sheet is scoped by object name, so it does not reach the other labels.
    m_message->setStyleSheet(QStringLiteral("#voiceMessage { background: #fdecea; color: #b3261e;"
                                            " border-radius: 8px; padding: 8px 10px; }"));
    layout->addWidget(m_message);

    m_transcript = new QLabel;
    m_transcript->setObjectName(QStringLiteral("voiceTranscript"));
    m_transcript->setTextFormat(Qt::PlainText);
    m_transcript->setWordWrap(true);
    m_transcript->setForegroundRole(QPalette::PlaceholderText);
    // Capped at two lines plus 2 px, for example 2 × 17 + 2 = 36 px at a 17 px line spacing, so a
    // long transcript is clipped instead of growing the dialog.
    m_transcript->setMaximumHeight(m_transcript->fontMetrics().lineSpacing() * 2 + 2);
    layout->addWidget(m_transcript);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_stopSpeech = new QPushButton(QStringLiteral("Sesi durdur"));
    m_stopSpeech->setObjectName(QStringLiteral("voiceStopButton"));
    connect(m_stopSpeech, &QPushButton::clicked, this, [this] {
        if (m_controller)
            runDetached(m_controller->interruptSpeech(), m_controller,
                        QStringLiteral("Orvane voice stop"));
    });
    buttons->addWidget(m_stopSpeech);
    m_close = new QPushButton(QStringLiteral("Kapat"));
    m_close->setObjectName(QStringLiteral("voiceCloseButton"));
    // As the default button it is the one Enter presses.
    m_close->setDefault(true);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);

    // Without a controller nothing is connected, and the refresh below returns at once.
    if (m_controller)
        connect(m_controller, &VoiceInteractionController::changed, this, &VoiceSettingsDialog::refresh);
    refresh();
}

void VoiceSettingsDialog::refresh()
{
    if (!m_controller)
        return;
    const VoiceSettings &settings = m_controller->settings();
    m_switch->setChecked(settings.enabled);
    // The switch is usable only after initialize has loaded settings and the host reports voice as
    // available.
    m_switch->setEnabled(m_controller->initialized() && settings.available);

    // An empty models folder means the host reports no user-installed models, so the title and the
    // line are hidden.
    const bool reportsModels = !settings.modelsFolder.isEmpty();
    m_modelTitle->setVisible(reportsModels);
    m_model->setVisible(reportsModels);
    if (reportsModels) {
        // With a models folder but no model folder, the line says where to put a model; with both
        // set, it names the model in use.
        m_model->setText(settings.modelFolder.isEmpty()
                                 ? QStringLiteral("Bulunamadı. Türkçe modeli şu klasöre koyun: ")
                                           + settings.modelsFolder
                                 : QStringLiteral("Kullanılan: ") + settings.modelFolder);
    }

    refreshVoices();

    const std::optional<QString> &message = m_controller->message();
    m_message->setText(message.value_or(QString()));
    // Visible exactly when a message exists, so even an empty-string message shows the box.
    m_message->setVisible(message.has_value());

    const std::optional<QString> &heard = m_controller->transcript();
    // A transcript the controller still holds is hidden once the state returns to idle.
    const bool showHeard = heard && m_controller->state() != VoiceInteractionState::idle;
    m_transcript->setText(showHeard ? QStringLiteral("“") + *heard + QStringLiteral("”") : QString());
    m_transcript->setVisible(showHeard);

    m_stopSpeech->setVisible(m_controller->state() == VoiceInteractionState::speaking);
}

void VoiceSettingsDialog::refreshVoices()
{
    const VoiceSettings &settings = m_controller->settings();
    QStringList shown;
    for (const VoiceOption &voice : settings.voices)
        shown.append(voice.identifier + QLatin1Char('\n') + voice.name + QLatin1Char('\n') + voice.language);
    // The first call always builds. After that, an unchanged list and selection skip the rebuild,
    // which would otherwise clear and refill the combo on every changed signal, such as each
    // partial transcript.
    if (m_voicesBuilt && shown == m_shownVoices && settings.selectedVoiceIdentifier == m_shownSelection)
        return;
    m_voicesBuilt = true;
    m_shownVoices = shown;
    m_shownSelection = settings.selectedVoiceIdentifier;

    // Blocks the combo's signals so that clearing and re-selecting emit no index-change signals.
    const QSignalBlocker quiet(m_voices);
    m_voices->clear();
    m_voices->addItem(systemDefaultVoiceText(), QString());
    for (const VoiceOption &voice : settings.voices)
        m_voices->addItem(voice.name + QStringLiteral(" · ") + voice.language, voice.identifier);
    const int selected = m_voices->findData(settings.selectedVoiceIdentifier);
    // findData returns -1 for an identifier the list does not offer, which falls back to the
    // system-default entry at index 0. An empty identifier matches that entry's data directly.
    m_voices->setCurrentIndex(selected >= 0 ? selected : 0);
}

} // namespace orvane
