#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace orvane {

// A pending one-shot timer; destroying the handle cancels it (also from inside its callback).
class VoiceTimer
{
public:
    virtual ~VoiceTimer();
};

// The voice plugin's timers (the pause after the wake phrase, the silence and maximum bounds of
// a request, the follow-up window, retries). Tests drive them with a clock of their own.
class VoiceClock
{
public:
    virtual ~VoiceClock();
    // Calls `callback` once after `delay`, on the thread of the plugin, unless cancelled first.
    virtual std::unique_ptr<VoiceTimer> start(std::chrono::milliseconds delay,
                                              std::function<void()> callback) = 0;
};

// Timers of the event loop.
class EventLoopVoiceClock final : public VoiceClock
{
public:
    std::unique_ptr<VoiceTimer> start(std::chrono::milliseconds delay,
                                      std::function<void()> callback) override;
};

} // namespace orvane
