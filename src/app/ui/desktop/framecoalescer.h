#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace orvane {

// Runs a refresh at most once per frame however often it is asked for. A screen asks on
// every change notification of a service (a streamed answer notifies once per delta) and
// rebuilds from the service's state when the frame comes.
class FrameCoalescer final : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFrameMs = 16;

    FrameCoalescer(std::function<void()> refresh, QObject *parent);

    // Schedules the refresh for the next frame unless one is scheduled already.
    void request()
    {
        if (!m_timer.isActive())
            m_timer.start();
    }
    bool pending() const { return m_timer.isActive(); }
    // Runs a scheduled refresh now.
    void flush();

    // Paces the frames by what the last one cost (its refresh and what it drew): the next comes
    // after five times that, at least one frame and at most four, so drawing a fast stream
    // takes a bounded share of the time instead of one frame's work per 16 ms.
    void setLastFrameCost(qint64 nanoseconds);
    int interval() const { return m_timer.interval(); }

private:
    QTimer m_timer;
    std::function<void()> m_refresh;
};

} // namespace orvane
