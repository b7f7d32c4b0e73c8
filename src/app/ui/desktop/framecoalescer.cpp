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

void FrameCoalescer::flush()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    m_refresh();
}

} // namespace orvane
