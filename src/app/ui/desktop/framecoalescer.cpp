/*
 * Runs the refresh from one single-shot precise timer: request starts it, flush runs a pending
 * refresh early, and the cost of the last frame stretches the interval.
 */
#include "framecoalescer.h"

namespace orvane {

FrameCoalescer::FrameCoalescer(std::function<void()> refresh, QObject *parent)
    : QObject(parent)
    , m_refresh(std::move(refresh))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kFrameMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_refresh(); });
}

void FrameCoalescer::setLastFrameCost(qint64 nanoseconds)
{
    // For example, 5 ms of work gives 25 ms. 1 ms gives 5, which is raised to 16. 20 ms gives 100,
    // which is capped at 64.
    const qint64 paced = nanoseconds * 5 / 1'000'000;
    m_timer.setInterval(int(qBound(qint64(kFrameMs), paced, qint64(4 * kFrameMs))));
}

void FrameCoalescer::flush()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    m_refresh();
}

} // namespace orvane
