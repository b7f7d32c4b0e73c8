#include "mainwindow.h"

#include <apppaths.h>
#include <core/channels.h>
#include <orvaneapp.h>

#include <QApplication>
#include <QTimer>

using namespace orvane;

int main(int argc, char *argv[])
{
    QApplication::setApplicationName(QStringLiteral("Orvane AI"));
    QApplication::setOrganizationDomain(QStringLiteral("orvane.ai"));
    QApplication::setApplicationVersion(QStringLiteral(ORVANE_VERSION));
    QApplication app(argc, argv);

    // The host owns the window and answers the named channels; the application reaches it
    // only through this messenger.
    ChannelMessenger messenger;

    auto *window = new MainWindow;
    auto *root = new OrvaneApp(new StartView);
    window->setCentralWidget(root);
    window->setCloseHandler([root] { return root->onWindowClose(); });

    // Show once the event loop runs, then give the window focus.
    QTimer::singleShot(0, window, [window] {
        window->show();
        window->raise();
        window->activateWindow();
    });
    return app.exec();
}
