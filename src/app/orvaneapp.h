#pragma once

#include "theme.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

namespace orvane {

// The root view of the application: applies the theme and shows the home screen, the account
// gate. The host puts it into the main window and hands the window's close request to
// `onWindowClose`, which finishes once everything running has shut down.
class OrvaneApp final : public QWidget
{
    Q_OBJECT
public:
    explicit OrvaneApp(QWidget *home, QWidget *parent = nullptr);

    static QString title() { return QStringLiteral("Orvane AI"); }
    const Theme &theme() const { return m_theme; }
    QWidget *home() const { return m_home; }

    // Installs the theme on the whole application.
    static Theme applyTheme(const QColor &accent = Theme::defaultAccent());

    // The account gate's close handler; nothing to wait for with another home screen.
    QCoro::Task<void> onWindowClose();

private:
    Theme m_theme;
    QPointer<QWidget> m_home;
};

} // namespace orvane
