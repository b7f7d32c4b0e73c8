// A program run of its own for the restart test: opens the browser workspace of a directory,
// and either signs in on the test site's form ("signin <name>") or prints what the account page
// says ("check"). Usage: browserrestartchild <browser directory> <site origin> signin <name> | check
// Exit code 0 on success; the page text of "check" goes to standard output.

#include <browser/browserwebview.h>
#include <browser/browserworkspaceservice.h>

#include <testsupport.h>

#include <QApplication>
#include <QJsonObject>

#include <cstdio>

using namespace orvane;
using namespace std::chrono_literals;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 4)
        return 2;
    const QString directory = arguments.at(1);
    const QString origin = arguments.at(2);
    const QString mode = arguments.at(3);
    try {
        auto service = std::make_unique<BrowserWorkspaceService>(directory,
                                                                 QStringLiteral("account-1"));
        test::await(service->initialize());
        if (service->sites().isEmpty())
            test::await(service->addSite(
                    QStringLiteral("Test Mağazası"), 42, origin + QStringLiteral("/")));
        const QString siteID = service->sites().first().siteID;
        const QString path = mode == u"signin" ? QStringLiteral("/login")
                                               : QStringLiteral("/account");
        const QJsonObject page = test::await(service->execute(QStringLiteral("browser.open"),
                                                              {{QStringLiteral("siteID"), siteID},
                                                               {QStringLiteral("url"),
                                                                QString(origin + path)}}),
                                             60s)
                                         .toJsonObject();
        if (mode == u"signin") {
            // The user's own typing, as it happens in the preview under user control.
            const QString name = arguments.value(4);
            test::await(service->currentController()->evaluate(
                    QStringLiteral("document.getElementById('username').value = '") + name
                            + QStringLiteral(
                                    "'; document.getElementById('password').value = 'gizli';"
                                    "document.getElementById('signin').click(); true"),
                    10s));
            if (!test::waitUntil(
                        [&] {
                            return service->currentPage()->url.endsWith(QStringLiteral("/account"));
                        },
                        30s))
                return 3;
            test::await(service->markReady(siteID));
        } else {
            const QJsonObject inspection = test::await(
                                                   service->execute(
                                                           QStringLiteral("browser.inspect"),
                                                           {{QStringLiteral("tabID"),
                                                             page.value(QStringLiteral("tabID"))},
                                                            {QStringLiteral("maxChars"), 500}}))
                                                   .toJsonObject();
            std::fputs(inspection.value(QStringLiteral("text")).toString().toUtf8().constData(),
                       stdout);
        }
        test::await(service->disposeService());
        service.reset();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "browserrestartchild: %s\n", error.what());
        return 1;
    }
    return 0;
}
