#include "theme.h"

// The theme's images live in this static library; its resources must be registered by hand.
static void registerThemeResources()
{
    Q_INIT_RESOURCE(theme);
}

namespace orvane {
namespace {

// Mixes two colours; t = 0 gives a, t = 1 gives b.
QColor mix(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                            a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

} // namespace

QColor Theme::defaultAccent()
{
    return QColor(0x4f, 0xb3, 0x8a);
}

Theme Theme::dark(const QColor &accent)
{
    registerThemeResources();
    // Surfaces are near-black tinted slightly towards the accent, as a tonal scheme would be.
    const QColor black(0x10, 0x12, 0x14);
    const QColor surface = mix(black, accent, 0.06);
    const QColor surfaceHigh = mix(black, accent, 0.12);
    const QColor onSurface(0xe6, 0xe8, 0xea);
    const QColor onSurfaceMuted = mix(onSurface, surface, 0.4);
    const QColor onAccent = accent.lightnessF() > 0.55 ? QColor(0x0b, 0x0d, 0x0f) : QColor(Qt::white);
    const QColor error(0xf2, 0xb8, 0xb5);

    Theme theme;
    theme.accent = accent;
    QPalette &p = theme.palette;
    p.setColor(QPalette::Window, surface);
    p.setColor(QPalette::WindowText, onSurface);
    p.setColor(QPalette::Base, surfaceHigh);
    p.setColor(QPalette::AlternateBase, mix(surfaceHigh, accent, 0.05));
    p.setColor(QPalette::ToolTipBase, surfaceHigh);
    p.setColor(QPalette::ToolTipText, onSurface);
    p.setColor(QPalette::PlaceholderText, onSurfaceMuted);
    p.setColor(QPalette::Text, onSurface);
    p.setColor(QPalette::Button, surfaceHigh);
    p.setColor(QPalette::ButtonText, onSurface);
    p.setColor(QPalette::BrightText, error);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, onAccent);
    p.setColor(QPalette::Link, accent.lighter(120));
    p.setColor(QPalette::Disabled, QPalette::Text, onSurfaceMuted);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, onSurfaceMuted);
    p.setColor(QPalette::Disabled, QPalette::WindowText, onSurfaceMuted);

    theme.styleSheet = QStringLiteral(
            "QPushButton[primary=\"true\"] { background: %1; color: %2; border: none;"
            " border-radius: 18px; padding: 8px 20px; font-weight: 600; }"
            "QPushButton[primary=\"true\"]:disabled { background: %3; color: %4; }"
            // The keyboard's focus on the accent: a ring in the text colour (the style's focus
            // frame, in the accent, would not show), the padding giving way to keep the size.
            "QPushButton[primary=\"true\"]:focus { border: 2px solid %7; padding: 6px 18px; }"
            "QPushButton { border-radius: 18px; padding: 8px 20px; border: 1px solid %5; }"
            "QLabel[role=\"heading\"] { font-size: 28px; font-weight: 600; }"
            "QLabel[role=\"error\"] { color: %6; }"
            "QProgressBar { border: none; background: %3; max-height: 4px; }"
            "QProgressBar::chunk { background: %1; }")
            .arg(accent.name(), onAccent.name(), surfaceHigh.name(), onSurfaceMuted.name(),
                 mix(surfaceHigh, onSurface, 0.25).name(), error.name(), onSurface.name());
    // Dialogs stand out from the page behind them even where no window manager frames them
    // (or frames them flatly): a raised surface with an outline.
    theme.styleSheet += QStringLiteral("QDialog { background: %1; border: 1px solid %2; }")
                                .arg(mix(surface, surfaceHigh, 0.6).name(),
                                     mix(surfaceHigh, onSurface, 0.3).name());
    // Text buttons, secondary labels and input fields.
    theme.styleSheet += QStringLiteral(
            "QPushButton[role=\"text\"] { border: none; color: %1; padding: 6px 10px; }"
            "QPushButton[role=\"text\"]:hover { background: %2; }"
            "QPushButton[role=\"text\"]:disabled { color: %3; }"
            "QLabel[role=\"subheading\"] { font-size: 16px; }"
            "QLabel[role=\"hint\"], QLabel[role=\"caption\"] { color: %4; }"
            "QLabel[role=\"dialogTitle\"] { font-size: 20px; font-weight: 600; }"
            "QLineEdit { border: 1px solid %5; border-radius: 6px; padding: 7px 8px; background: %2; }"
            "QLineEdit:focus { border-color: %6; }"
            "QPushButton { min-height: 20px; }"
            "QCheckBox { spacing: 10px; }"
            "QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid %5; border-radius: 4px; background: %2; }"
            "QCheckBox::indicator:checked { background: %6; border-color: %6; image: url(:/orvane/icons/check-%7.svg); }"
            "QCheckBox::indicator:disabled { border-color: %3; }"
            "QComboBox { border: 1px solid %5; border-radius: 6px; padding: 7px 8px; background: %2; }"
            "QComboBox:focus { border-color: %6; }"
            "QComboBox::drop-down { border: none; width: 28px; }"
            "QComboBox::down-arrow { image: url(:/orvane/icons/chevron-down.svg); width: 12px; height: 12px; }"
            "QComboBox QAbstractItemView { background: %2; border: 1px solid %5; selection-background-color: %6; }")
            .arg(accent.lighter(125).name(), surfaceHigh.name(), onSurfaceMuted.name(),
                 mix(onSurface, surface, 0.3).name(), mix(surfaceHigh, onSurface, 0.25).name(),
                 accent.name(),
                 onAccent == QColor(Qt::white) ? QStringLiteral("light") : QStringLiteral("dark"));
    return theme;
}

} // namespace orvane
