#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

namespace orvane {

// The message table of the two voice channels, shared by the application and the host so that
// both name methods, events and values the same way.
namespace voicechannel {
inline QString methods() { return QStringLiteral("com.orvane.ai/voice"); }
inline QString events() { return QStringLiteral("com.orvane.ai/voice/events"); }
// The event type of speech stopped on request ("stopSpeaking" or a change of voice).
inline QString speechInterruptedEvent() { return QStringLiteral("ttsInterrupted"); }
// How long a follow-up request may take to begin after an answer was spoken.
constexpr int kFollowUpMilliseconds = 8000;
} // namespace voicechannel

// Where the voice feature stands, in this order (the indicator relies on it). The text form is
// the value name, which is how the host names states too.
enum class VoiceInteractionState { idle, wakeDetected, listening, processing, speaking };

QString voiceStateName(VoiceInteractionState state);
std::optional<VoiceInteractionState> voiceStateFromName(const QString &name);

// One installed voice the assistant can speak with.
struct VoiceOption
{
    QString identifier;
    QString name;
    QString language;
    bool operator==(const VoiceOption &) const = default;
};

// What the host reports about voice: whether on-device recognition is possible, the wake-phrase
// switch, the permission state, the installed voices and the chosen one. Replaced as a whole.
struct VoiceSettings
{
    bool available = false;
    bool enabled = false;
    // "authorized", "denied", "restricted", "notDetermined", "unknown", "unsupported" or the
    // code of a refused call.
    QString permission = QStringLiteral("unknown");
    std::optional<QString> message;
    QList<VoiceOption> voices;
    // Empty: the system's default voice.
    QString selectedVoiceIdentifier;
    // Where the host looks for a speech-recognition model, and the model it found (empty when
    // none). Only hosts with user-installed models report these.
    QString modelsFolder;
    QString modelFolder;

    bool operator==(const VoiceSettings &) const = default;

    // Reads a settings map as the host sends it; a null value reads as an empty map.
    static VoiceSettings fromValue(const QVariant &value);
    QVariantMap toMap() const;
    // A call the host refused with an error code and message.
    static VoiceSettings refused(const QString &code, const QString &message);
    // No host plugin answers the voice channel.
    static VoiceSettings unsupported();
};

// One event of the host's voice event channel.
struct VoiceEvent
{
    QString type = QStringLiteral("unknown");
    std::optional<VoiceInteractionState> state;
    std::optional<QString> transcript;
    std::optional<QString> message;

    // Values that are not maps are no events.
    static std::optional<VoiceEvent> fromValue(const QVariant &value);
};

} // namespace orvane
