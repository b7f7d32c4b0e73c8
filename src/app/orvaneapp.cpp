#include "orvaneapp.h"

#include <ui/accountgate.h>

#include <QApplication>
#include <QLocale>
#include <QVBoxLayout>

namespace orvane {

OrvaneApp::OrvaneApp(QWidget *home, QWidget *parent)
    : QWidget(parent)
    , m_theme(applyTheme())
    , m_home(home)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(home);
}

Theme OrvaneApp::applyTheme(const QColor &accent)
{
    Theme theme = Theme::dark(accent);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(theme.palette);
    qApp->setStyleSheet(theme.styleSheet);
    // The interface texts are Turkish literals; the locale only fixes number and date formats.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return theme;
}

QCoro::Task<void> OrvaneApp::onWindowClose()
{
    // The account gate owns the services; other home screens have nothing to shut down.
    QPointer<AccountGate> gate = qobject_cast<AccountGate *>(m_home.data());
    if (gate)
        co_await gate->onWindowClose();
}

} // namespace orvane
