/*
 * Test doubles for the voice code. ManualVoiceClock fires timer callbacks only when the test
 * advances its virtual time, in due order. ScriptedRecognizer and FakeSynthesizer emit their
 * signals when the test asks and count starts and stops. FakeVoiceProvider records every call as
 * "method" or "method:argument" in calls, and throws for the method named in failing. voiceEvent
 * builds events to feed in through the provider.
 */
#include "voicefakes.h"

#include <core/channels.h>

#include <algorithm>

namespace orvane::test {

// The timer handed to callers; destroying it marks the shared entry dead, so advance skips it and
// later erases it.
class ManualVoiceClock::Handle final : public VoiceTimer
{
public:
    explicit Handle(std::shared_ptr<Entry> entry)
        : m_entry(std::move(entry))
    {}
    ~Handle() override { m_entry->alive = false; }

private:
    std::shared_ptr<Entry> m_entry;
};

std::unique_ptr<VoiceTimer> ManualVoiceClock::start(std::chrono::milliseconds delay,
                                                    std::function<void()> callback)
{
    // The sequence breaks ties: timers due at the same instant fire in the order they were
    // started.
    auto entry = std::make_shared<Entry>(Entry{m_now + delay, m_sequence++, std::move(callback)});
    m_entries.push_back(entry);
    return std::make_unique<Handle>(entry);
}

void ManualVoiceClock::advance(std::chrono::milliseconds step)
{
    const std::chrono::milliseconds target = m_now + step;
    // The list is rescanned after each callback, because a callback may start timers due before
    // the target or drop handles. Example: at 0, A and B both at 100, advance(150) fires A then B
    // and ends at 150.
    for (;;) {
        std::shared_ptr<Entry> next;
        for (const std::shared_ptr<Entry> &entry : m_entries) {
            if (!entry->alive || entry->due > target)
                continue;
            if (!next || entry->due < next->due
                || (entry->due == next->due && entry->sequence < next->sequence))
                next = entry;
        }
        if (!next)
            break;
        // Time is moved to the due instant before the callback, so timers it starts count from
        // there.
        m_now = next->due;
        // Marked dead before the call, so the timer cannot fire twice even if the callback
        // advances the clock again.
        next->alive = false;
        const std::function<void()> callback = next->callback;
        callback();
    }
    m_now = target;
    // Dead entries are pruned once at the end, never while the list is being scanned.
    std::erase_if(m_entries, [](const std::shared_ptr<Entry> &entry) { return !entry->alive; });
}

int ManualVoiceClock::pendingTimers() const
{
    // Only live entries count; dropped or fired ones still in the list do not.
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const auto &entry) {
        return entry->alive;
    }));
}

VoiceRecognizer::StartResult ScriptedRecognizer::start(RecognitionMode mode, quint64 generation)
{
    // When noDevice is set, start fails without changing the counters, mode or generation.
    if (noDevice)
        return StartResult::noDevice;
    ++starts;
    m_capturing = true;
    m_mode = mode;
    // hear and fail tag their signals with the generation of the most recent start.
    m_generation = generation;
    return StartResult::started;
}

void ScriptedRecognizer::hear(const QString &text, bool final)
{
    Q_EMIT recognized(m_generation, text, final);
}

void ScriptedRecognizer::fail(FailureKind kind)
{
    Q_EMIT failed(m_generation, kind, QStringLiteral("scripted failure"));
}

bool FakeSynthesizer::speak(const QString &text)
{
    // One text at a time: speak returns false while a text is active, and also when it is refused
    // or unreachable.
    if (refuse || active || !reachable)
        return false;
    spoken.append(text);
    active = true;
    return true;
}

void FakeSynthesizer::stop()
{
    // A stop with nothing active is counted apart, in strayStops.
    if (!active) {
        ++strayStops;
        return;
    }
    active = false;
    ++stops;
}

void FakeSynthesizer::finishCurrent(bool successful)
{
    active = false;
    // Clears active even if nothing was active, then emits the given outcome.
    Q_EMIT finished(successful);
}

QCoro::Task<void> FakeVoiceProvider::record(QString call)
{
    // The method is the part before the first colon, so a failing "speak" matches every
    // "speak:..." call.
    const QString method = call.section(QLatin1Char(':'), 0, 0);
    calls.append(std::move(call));
    // The call is recorded before throwing, so failed calls still appear in calls.
    if (!failing.isEmpty() && failing == method)
        throw ChannelError(QStringLiteral("fake"), QStringLiteral("fake_error"),
                           QStringLiteral("Sahte hata."));
    co_return;
}

QCoro::Task<VoiceSettings> FakeVoiceProvider::initialize()
{
    co_await record(QStringLiteral("initialize"));
    co_return VoiceSettings(settings); // a copy: QCoro moves from what it is given
}

QCoro::Task<VoiceSettings> FakeVoiceProvider::refreshSettings()
{
    co_await record(QStringLiteral("getSettings"));
    co_return VoiceSettings(settings); // a copy: QCoro moves from what it is given
}

QCoro::Task<VoiceSettings> FakeVoiceProvider::setEnabled(bool enabled)
{
    co_await record(QStringLiteral("setEnabled:") + (enabled ? u"true" : u"false"));
    // Settings change only after record succeeds; a throwing call leaves them as they were.
    settings.enabled = enabled;
    co_return VoiceSettings(settings); // a copy: QCoro moves from what it is given
}

QCoro::Task<VoiceSettings> FakeVoiceProvider::selectVoice(QString identifier)
{
    co_await record(QStringLiteral("setVoice:") + identifier);
    settings.selectedVoiceIdentifier = identifier;
    co_return VoiceSettings(settings); // a copy: QCoro moves from what it is given
}

QCoro::Task<void> FakeVoiceProvider::openVoiceManager()
{
    // The non-coroutine methods return record's task as it is.
    return record(QStringLiteral("openVoiceManager"));
}

QCoro::Task<void> FakeVoiceProvider::beginFollowUp(int milliseconds)
{
    return record(QStringLiteral("beginFollowUp:") + QString::number(milliseconds));
}

QCoro::Task<void> FakeVoiceProvider::resumeWakeWord()
{
    return record(QStringLiteral("resumeWakeWord"));
}

QCoro::Task<void> FakeVoiceProvider::speak(QString text)
{
    return record(QStringLiteral("speak:") + text);
}

QCoro::Task<void> FakeVoiceProvider::stopSpeaking()
{
    return record(QStringLiteral("stopSpeaking"));
}

QCoro::Task<void> FakeVoiceProvider::dispose()
{
    return record(QStringLiteral("dispose"));
}

VoiceEvent voiceEvent(const QString &type,
                      std::optional<VoiceInteractionState> state,
                      std::optional<QString> transcript,
                      std::optional<QString> message)
{
    VoiceEvent event;
    event.type = type;
    event.state = state;
    // Each optional passes through unchanged, so an omitted field stays absent on the event.
    event.transcript = std::move(transcript);
    event.message = std::move(message);
    return event;
}

} // namespace orvane::test
