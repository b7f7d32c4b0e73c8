#include "hostchannels.h"
#include "mainwindow.h"
#include "terminationsignals.h"

#include <account/accountservices.h>
#include <account/apppaths.h>
#include <core/channels.h>
#include <core/diagnostics.h>
#include <desktoppagefactory.h>
#include <orvaneapp.h>
#include <programcontext.h>
#include <ui/accountgate.h>

#include <QApplication>
#include <QFileInfo>
#include <QTimer>

using namespace orvane;

int main(int argc, char *argv[])
{
    QApplication::setApplicationName(QStringLiteral("Orvane AI"));
    QApplication::setOrganizationDomain(QStringLiteral("orvane.ai"));
    QApplication::setApplicationVersion(QStringLiteral(ORVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("orvane-ai"));
    QApplication app(argc, argv);

    // The host owns the window and answers the named channels; the application reaches it
    // only through this messenger.
    ChannelMessenger messenger;

    // The program-wide objects: data layout, HTTP client, cloud client and cloud session.
    ProgramContext context(AppPaths::fromPlatform());

    // The home screen: the account gate with the per-account factory and the page factory.
    AccountServicesEnvironment environment;
    environment.paths = context.paths();
    environment.session = context.sessionRepository();
    environment.keychain = context.keychain();
    environment.messenger = &messenger;
    auto *gate = new AccountGate(context.sessionRepository(),
                                 accountServiceFactory(environment),
                                 desktopPageFactory(context.sessionRepository(), &messenger));

    auto *window = new MainWindow;
    auto *root = new OrvaneApp(gate);
    window->setCentralWidget(root);
    window->setCloseHandler([root] { return root->onWindowClose(); });
    registerHostChannels(&messenger, window);
    const QString bridge = environment.toolBridge;
    diag(QStringLiteral("Orvane start: version=%1 data=%2 tool bridge=%3 (%4)")
                 .arg(QApplication::applicationVersion(),
                      context.paths().base(),
                      bridge,
                      QFileInfo(bridge).isExecutable() ? QStringLiteral("found")
                                                       : QStringLiteral("missing")));
    if (!qEnvironmentVariableIsEmpty("ORVANE_DEMO_AGENT")) {
        diag(QStringLiteral("Orvane start: DEMO AGENT — the agent talks to a local scripted model "
                            "and a demo ChatGPT account, not to the vendor (scripts/run "
                            "--demo-agent)"));
    }

    // SIGTERM and SIGINT take the same way out as closing the window.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, window, [window] {
        window->requestShutdown();
    });

    // Show once the event loop runs, then give the window focus.
    QTimer::singleShot(0, window, [window] {
        window->show();
        window->raise();
        window->activateWindow();
    });
    // Development aid: ORVANE_SCREENSHOT=<file.png> saves a picture of the window after
    // ORVANE_SCREENSHOT_DELAY_MS (default 1500) and quits.
    const QString screenshot = qEnvironmentVariable("ORVANE_SCREENSHOT");
    if (!screenshot.isEmpty()) {
        const int delay = qEnvironmentVariableIntValue("ORVANE_SCREENSHOT_DELAY_MS");
        QTimer::singleShot(delay > 0 ? delay : 1500, window, [window, screenshot] {
            window->grab().save(screenshot);
            QCoreApplication::quit();
        });
    }
    return app.exec();
}
