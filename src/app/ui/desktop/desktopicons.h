#pragma once

#include <QColor>
#include <QIcon>

namespace orvane {

// The desktop page's icons, drawn in code so they follow the theme's colours and stay sharp at
// any scale (the browser screens' own icons are in BrowserIcons).
class DesktopIcons final
{
public:
    enum class Kind {
        Plus,     // "Yeni konuşma"
        Terminal, // the Codex half of the account bar
        ArrowUp,  // an account menu opens upwards
        Archive,  // "Konuşmayı arşivle"
        Activity, // "Wren etkinliği"
        Memory,   // "Wren hafızası"
        Usage,    // "Kullanım limitleri"
        Sites,    // "Bağlı siteler"
        BrowserShow,
        BrowserHide,
        Refresh,    // "Çalışma alanlarını yenile"
        Workspaces, // the workspace picker's face
        Expand,     // the workspace picker opens
        Warning,    // a "Durum" notice
        Chat,       // the empty conversation's placeholder
        Stop,       // "Durdur", "Çalışmayı durdur"
        Close,      // "Paneli kapat"
        Check,      // the active workspace in the menu
        Send,       // "Gönder"
        SignOut,
    };

    static QIcon icon(Kind kind, const QColor &color, int size = 20);
};

} // namespace orvane
