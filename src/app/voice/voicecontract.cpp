/*
 * Translates between the host's loosely typed variant maps and the voice settings, events and
 * state names. A single table gives each state its text form in both directions. Readers accept a
 * value only when it has exactly the expected type and fall back to defaults otherwise. A
 * malformed host message therefore degrades to default settings or a partial event instead of
 * failing.
 */
#include "voicecontract.h"

#include <QVariantMap>

#include <array>

namespace orvane {
namespace {

constexpr std::array<std::pair<VoiceInteractionState, const char *>, 5> kStateNames{{
        {VoiceInteractionState::idle, "idle"},
        {VoiceInteractionState::wakeDetected, "wakeDetected"},
        {VoiceInteractionState::listening, "listening"},
        {VoiceInteractionState::processing, "processing"},
        {VoiceInteractionState::speaking, "speaking"},
}};

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

std::optional<QString> optionalText(const QVariantMap &map, const char *name)
{
    const QVariant value = map.value(key(name));
    // Only a real string counts; a number or bool under the name gives nothing instead of being
    // converted.
    if (value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

QString textOr(const QVariantMap &map, const char *name, const QString &fallback = {})
{
    return optionalText(map, name).value_or(fallback);
}

bool exactlyTrue(const QVariantMap &map, const char *name)
{
    const QVariant value = map.value(key(name));
    // Only a boolean true counts; the string "true" or the number 1 reads as false.
    return value.metaType().id() == QMetaType::Bool && value.toBool();
}

} // namespace

QString voiceStateName(VoiceInteractionState state)
{
    for (const auto &[value, name] : kStateNames) {
        if (value == state)
            return key(name);
    }
    // Reached only for a value outside the table, which then reads as idle.
    return key("idle");
}

std::optional<VoiceInteractionState> voiceStateFromName(const QString &name)
{
    for (const auto &[value, text] : kStateNames) {
        if (name == QLatin1String(text))
            return value;
    }
    return std::nullopt;
}

VoiceSettings VoiceSettings::fromValue(const QVariant &value)
{
    // A null or non-map value gives an empty map, so every member takes its default, with
    // permission "unknown".
    const QVariantMap map = value.toMap();
    VoiceSettings settings;
    settings.available = exactlyTrue(map, "available");
    settings.enabled = exactlyTrue(map, "enabled");
    settings.permission = textOr(map, "permission", key("unknown"));
    settings.message = optionalText(map, "message");
    for (const QVariant &entry : map.value(key("voices")).toList()) {
        // Entries that are not maps are skipped; a voice map missing a member gets an empty string
        // for it.
        if (entry.metaType().id() != QMetaType::QVariantMap)
            continue;
        const QVariantMap voice = entry.toMap();
        settings.voices.append(
                {textOr(voice, "identifier"), textOr(voice, "name"), textOr(voice, "language")});
    }
    settings.selectedVoiceIdentifier = textOr(map, "selectedVoiceIdentifier");
    settings.modelsFolder = textOr(map, "modelsFolder");
    settings.modelFolder = textOr(map, "modelFolder");
    return settings;
}

QVariantMap VoiceSettings::toMap() const
{
    QVariantList voiceList;
    for (const VoiceOption &voice : voices) {
        voiceList.append(QVariantMap{{key("identifier"), voice.identifier},
                                     {key("name"), voice.name},
                                     {key("language"), voice.language}});
    }
    QVariantMap map{{key("available"), available},
                    {key("enabled"), enabled},
                    {key("permission"), permission},
                    {key("voices"), voiceList},
                    {key("selectedVoiceIdentifier"), selectedVoiceIdentifier}};
    // message and the two folders are left out when absent or empty. fromValue reads each missing
    // member back as that same absent or empty value, so a map round-trips.
    if (message)
        map.insert(key("message"), *message);
    if (!modelsFolder.isEmpty())
        map.insert(key("modelsFolder"), modelsFolder);
    if (!modelFolder.isEmpty())
        map.insert(key("modelFolder"), modelFolder);
    return map;
}

VoiceSettings VoiceSettings::refused(const QString &code, const QString &message)
{
    VoiceSettings settings;
    // enabled stays false, so the switch shows off while the permission field carries the error
    // code.
    settings.available = true;
    settings.permission = code;
    settings.message = message;
    return settings;
}

VoiceSettings VoiceSettings::unsupported()
{
    VoiceSettings settings;
    // available stays false here, unlike in refused settings.
    settings.permission = key("unsupported");
    settings.message = QStringLiteral("Yerel ses servisi bu derlemede kullanılamıyor.");
    return settings;
}

std::optional<VoiceEvent> VoiceEvent::fromValue(const QVariant &value)
{
    if (value.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    VoiceEvent event;
    event.type = textOr(map, "type", key("unknown"));
    // A state name outside the table leaves state empty rather than rejecting the event.
    if (const std::optional<QString> state = optionalText(map, "state"))
        event.state = voiceStateFromName(*state);
    event.transcript = optionalText(map, "transcript");
    event.message = optionalText(map, "message");
    return event;
}

} // namespace orvane
