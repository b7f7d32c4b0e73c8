// A program that signs in to the local cloud and runs one update check to its end, printing
// its progress; the resumption test kills it with SIGKILL at random points.
// Usage: update_download_child <cloud base URL> <updates directory>
#include <cloud/orvaneapi.h>
#include <cloud/secureauthvault.h>
#include <cloud/sessionrepository.h>
#include <update/desktopupdateservice.h>
#include <update/updatecloud.h>

#include "updatetesting.h"

#include <fakes/memorysecurestore.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <cstdio>

using namespace orvane;

namespace {

// The package check of the host is tested elsewhere; here every complete download passes it.
class AcceptingPlatform final : public DesktopUpdatePlatform
{
public:
    QCoro::Task<bool> verifyNativeSignature(QString, QString) override { co_return true; }
    QCoro::Task<bool> launchInstaller(QString, QString) override { co_return false; }
};

QCoro::Task<void> run(SessionRepository *session,
                      DesktopUpdateService *service,
                      test::TestUpdateTriggers *triggers)
{
    co_await session->login(QStringLiteral("plain@test.local"), QStringLiteral("plain-password"));
    if (!session->signedIn()) {
        std::printf("failed sign-in\n");
        QCoreApplication::exit(2);
        co_return;
    }
    const std::optional<qint64> node = triggers->node;
    triggers->node.reset();
    co_await service->initialize();
    triggers->node = node;
    co_await service->checkNow(true);
    const DesktopUpdateStatus &status = service->status();
    std::printf("done %d %s\n", int(status.phase), qPrintable(status.message.value_or(QString())));
    std::fflush(stdout);
    QCoreApplication::exit(status.phase == DesktopUpdatePhase::Ready ? 0 : 3);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3)
        return 64;
    QNetworkAccessManager network;
    OrvaneApi api(&network, arguments.at(1));
    test::MemorySecureStore store;
    SecureAuthVault vault(&store);
    SessionRepository session(&api, &vault);
    SessionUpdateCloud cloud(&session);
    test::TestUpdateTriggers triggers;
    AcceptingPlatform platform;
    DesktopUpdateService::Options options;
    options.updatesDirectory = arguments.at(2);
    options.currentVersion = QStringLiteral("1.0.0");
    options.platform = QStringLiteral("linux");
    options.quitApplication = [] {};
    DesktopUpdateService service(&cloud, &triggers, &platform, options);
    QObject::connect(&service, &DesktopUpdateService::changed, &service, [&service] {
        if (service.status().phase == DesktopUpdatePhase::Downloading) {
            std::printf("progress %lld %lld\n",
                        service.status().receivedBytes,
                        service.status().totalBytes);
            std::fflush(stdout);
        }
    });
    auto task = run(&session, &service, &triggers);
    return app.exec();
}
