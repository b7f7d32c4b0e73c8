/*
 * Implements the voice clock on the Qt event loop. Each `start` creates a single-shot QTimer held
 * by the returned handle, and destroying the handle stops the timer and releases it.
 */
#include "voiceclock.h"

#include <QTimer>

namespace orvane {
namespace {

class EventLoopTimer final : public VoiceTimer
{
public:
    EventLoopTimer(std::chrono::milliseconds delay, std::function<void()> callback)
        : m_timer(new QTimer)
    {
        m_timer->setSingleShot(true);
        // The timer is the connection's context, so the callback runs on the timer's thread and is
        // disconnected once the timer is deleted.
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(callback));
        m_timer->start(delay);
    }
    ~EventLoopTimer() override
    {
        // Later: the handle may go while its own callback runs.
        m_timer->stop();
        m_timer->deleteLater();
    }

private:
    QTimer *m_timer;
};

} // namespace

VoiceTimer::~VoiceTimer() = default;
VoiceClock::~VoiceClock() = default;

std::unique_ptr<VoiceTimer> EventLoopVoiceClock::start(std::chrono::milliseconds delay,
                                                       std::function<void()> callback)
{
    return std::make_unique<EventLoopTimer>(delay, std::move(callback));
}

} // namespace orvane
