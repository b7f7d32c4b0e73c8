// Syncs one workspace's mirror from devcloud and can kill itself (SIGKILL) at a chosen moment
// of a schema rebuild. Driven by tst_mirrorrebuildkill: arguments are devcloud's address, the
// mirror directory, the workspace id and the rebuild point to die at (-1: none). Prints one
// line per progress report ("progress <phase> <title>") and "done" or "failed <message>".
#include <cloud/orvaneapi.h>
#include <cloud/secureauthvault.h>
#include <cloud/sessionrepository.h>
#include <core/securestore.h>
#include <mirror/mirrorsyncservice.h>

#include <fakes/memorysecurestore.h>
#include <testsupport.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace orvane;
using namespace orvane::test;

namespace {

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(
                stderr,
                "usage: mirrorsyncchild <devcloud url> <mirror dir> <workspace> <kill point>\n");
        return 2;
    }
    QNetworkAccessManager network;
    OrvaneApi api(&network, args.at(1));
    MemorySecureStore authStore;
    SecureAuthVault vault(&authStore);
    SessionRepository session(&api, &vault);
    await(session.login(QStringLiteral("plain@test.local"), QStringLiteral("plain-password")));
    if (!session.signedIn()) {
        say(QStringLiteral("failed sign-in"));
        return 1;
    }
    KeychainSecureStore keychain;
    MirrorSyncService service(args.at(2), &session, 1, &keychain);
    MirrorSyncTimings timings;
    timings.background = std::chrono::hours(1);
    timings.heartbeat = std::chrono::hours(1);
    timings.snapshotPoll = std::chrono::milliseconds(2);
    service.setTimings(timings);
    const int killAt = args.at(4).toInt();
    service.setRebuildProbe([killAt](MirrorRebuildPoint point) {
        if (int(point) == killAt) {
            say(QStringLiteral("kill %1").arg(killAt));
            ::kill(::getpid(), SIGKILL);
        }
    });
    QObject::connect(&service, &MirrorSyncService::progressChanged, &service, [&service] {
        say(QStringLiteral("progress %1 %2")
                    .arg(int(service.progress().phase))
                    .arg(service.progress().title));
    });
    try {
        await(service.selectWorkspace(args.at(3).toLongLong()), std::chrono::minutes(2));
    } catch (const std::exception &e) {
        say(QStringLiteral("failed ") + QString::fromUtf8(e.what()));
        return 1;
    }
    say(QStringLiteral("done"));
    return 0;
}
