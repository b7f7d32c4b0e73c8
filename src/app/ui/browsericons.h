#pragma once

#include <QColor>
#include <QIcon>

namespace orvane {

// The browser screens' icons, drawn in code so they follow the theme's colours and stay sharp
// at any scale.
class BrowserIcons final
{
public:
    enum class Kind {
        Globe,          // a site without a ready session, the preview's title
        VerifiedShield, // a site whose session is ready
        Delete,
        Add,
        BringToFront,
        TakeControl,
        GiveBack,
        Stop,
        Close,
        Error,
        CheckCircle,
    };

    static QIcon icon(Kind kind, const QColor &color, int size = 20);
};

} // namespace orvane
