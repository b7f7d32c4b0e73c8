// Download and verification of a large update artifact from the local cloud over loopback,
// next to curl fetching the same file in the same run; the artifact's SHA-256 next to
// `openssl dgst -sha256` on the same file; the process's resident memory during the download.
// Usage: bench_updatedownload [megabytes] [runs]   (defaults 200 and 3)
#include <cloud/orvaneapi.h>
#include <cloud/secureauthvault.h>
#include <cloud/sessionrepository.h>
#include <update/artifactverifier.h>
#include <update/desktopupdateservice.h>
#include <update/updatecloud.h>

#include "updatetesting.h"

#include <devcloudfixture.h>
#include <fakes/memorysecurestore.h>
#include <testsupport.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace orvane;

namespace {

// Turns Latin-1 C strings into QString; main uses it for its literal keys, paths and arguments.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// A platform stub. Every native signature check succeeds at once, and launching the installer
// reports false without doing anything, so the measurement includes no real signature tool or
// installer.
class AcceptingPlatform final : public DesktopUpdatePlatform
{
public:
    QCoro::Task<bool> verifyNativeSignature(QString, QString) override { co_return true; }
    QCoro::Task<bool> launchInstaller(QString, QString) override { co_return false; }
};

// Resident set size of this process in kilobytes.
qint64 residentKb()
{
    // Reads the kB value on the VmRSS line of the process status file. It returns -1 when the file
    // cannot be opened or has no such line.
    QFile status(key("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Takes the values by value and sorts the copy. For an even count it returns the upper middle
// element; for example, with 4 values it returns index 2.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The compile-time source and binary directories are used only when the environment leaves
    // these variables empty.
    if (qEnvironmentVariableIsEmpty("ORVANE_SOURCE_DIR"))
        qputenv("ORVANE_SOURCE_DIR", ORVANE_SOURCE_DIR);
    if (qEnvironmentVariableIsEmpty("ORVANE_BINARY_DIR"))
        qputenv("ORVANE_BINARY_DIR", ORVANE_BINARY_DIR);
    // The megabyte argument sets the package size. The default of 200 becomes 200 × 1024 × 1024
    // bytes.
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const int runs = argc > 2 ? QByteArray(argv[2]).toInt() : 3;

    QTemporaryDir dir;
    test::DevCloudFixture cloud;
    if (!cloud.start())
        return 1;
    test::UpdateCloudAdmin admin(cloud);
    const QString package = test::makeDebianPackage(
            dir.path(), key("9.0.0"), megabytes * 1024 * 1024);
    const QJsonObject artifact = admin.publish({{key("file"), package},
                                                {key("version"), key("9.0.0")},
                                                {key("architecture"), key("universal")}})
                                         .value(key("artifact"))
                                         .toObject();
    // All rates use the size the cloud reports for the published artifact. curl's output file must
    // match this size exactly.
    const double size = double(artifact.value(key("sizeBytes")).toInteger());
    const double mib = size / (1024.0 * 1024.0);
    std::printf("artifact: %.1f MiB (%s)\n", mib, qPrintable(package));

    QNetworkAccessManager network;
    OrvaneApi api(&network, cloud.baseUrl());
    test::MemorySecureStore store;
    SecureAuthVault vault(&store);
    SessionRepository session(&api, &vault);
    test::await(session.login(key("plain@test.local"), key("plain-password")));
    // The session above logs in for the service. This second login through the fixture's plain
    // call yields a bearer token for curl.
    const QString token = cloud.call("POST",
                                     key("/api/auth/login"),
                                     {{key("email"), key("plain@test.local")},
                                      {key("password"), key("plain-password")}})
                                  .value(key("body"))
                                  .toObject()
                                  .value(key("data"))
                                  .toObject()
                                  .value(key("accessToken"))
                                  .toString();
    SessionUpdateCloud updateCloud(&session);
    test::TestUpdateTriggers triggers;
    AcceptingPlatform platform;
    // curl fetches the same download endpoint the service uses, selected by the artifact's id.
    const QString url = cloud.baseUrl()
                        + QStringLiteral("/api/desktop/updates/download?artifactID=%1")
                                  .arg(artifact.value(key("id")).toInteger());

    std::vector<double> curlSeconds;
    std::vector<double> downloadSeconds;
    std::vector<double> verifySeconds;
    qint64 rssBefore = 0;
    qint64 rssPeak = 0;
    qint64 rssAfter = 0;
    for (int run = 0; run < runs; ++run) {
        // curl, to a file on the same file system.
        const QString curlTarget = dir.filePath(key("curl.bin"));
        // The target is removed before and after each fetch, so a file left over from an earlier
        // run cannot pass the size check.
        QFile::remove(curlTarget);
        QProcess curl;
        QElapsedTimer curlTimer;
        curlTimer.start();
        curl.start(key("curl"),
                   {key("-sS"),
                    key("-o"),
                    curlTarget,
                    key("-H"),
                    key("Authorization: Bearer ") + token,
                    url});
        curl.waitForFinished(600000);
        curlSeconds.push_back(seconds(curlTimer));
        if (QFileInfo(curlTarget).size() != qint64(size)) {
            std::printf("curl fetched %lld bytes\n", QFileInfo(curlTarget).size());
            return 1;
        }
        QFile::remove(curlTarget);

        // The service: check, download, verify.
        const QString updates = dir.filePath(QStringLiteral("updates-%1").arg(run));
        DesktopUpdateService::Options options;
        options.updatesDirectory = updates;
        options.currentVersion = key("1.0.0");
        options.platform = key("linux");
        options.quitApplication = [] {};
        DesktopUpdateService service(&updateCloud, &triggers, &platform, options);
        QElapsedTimer phase;
        rssBefore = residentKb();
        qint64 peak = rssBefore;
        // The handler splits the timing by phase. The phase timer starts at the first Downloading
        // notice (zero bytes received, or the timer not yet started). Verifying stores the
        // download time and restarts the timer, and Ready stores the verify time. Resident memory
        // is sampled only on Downloading notices.
        QObject::connect(&service, &DesktopUpdateService::changed, &service, [&] {
            switch (service.status().phase) {
            case DesktopUpdatePhase::Downloading:
                if (service.status().receivedBytes == 0 || !phase.isValid())
                    phase.start();
                peak = std::max(peak, residentKb());
                break;
            case DesktopUpdatePhase::Verifying:
                downloadSeconds.push_back(seconds(phase));
                phase.restart();
                break;
            case DesktopUpdatePhase::Ready:
                verifySeconds.push_back(seconds(phase));
                break;
            default:
                break;
            }
        });
        // checkNow(true) drives the check, download and verification. Any end phase other than
        // Ready aborts the run with the status message.
        test::await(service.checkNow(true), std::chrono::minutes(10));
        if (service.status().phase != DesktopUpdatePhase::Ready) {
            std::printf("the update did not become ready: %s\n",
                        qPrintable(service.status().message.value_or(QString())));
            return 1;
        }
        // rssPeak is the highest value across all runs, while rssBefore and rssAfter keep only the
        // last run's readings.
        rssPeak = std::max(rssPeak, peak);
        rssAfter = residentKb();
        QDir(updates).removeRecursively();
    }

    // Digest: openssl next to the verifier's streamed SHA-256, on the same (cached) file.
    std::vector<double> opensslSeconds;
    std::vector<double> ownSeconds;
    for (int run = 0; run < runs; ++run) {
        QProcess openssl;
        QElapsedTimer timer;
        timer.start();
        openssl.start(key("openssl"), {key("dgst"), key("-sha256"), package});
        openssl.waitForFinished(600000);
        opensslSeconds.push_back(seconds(timer));
        timer.restart();
        const auto digest = ArtifactVerifier::sha256OfFile(package);
        ownSeconds.push_back(seconds(timer));
        // The check passes when openssl's output contains the verifier's digest as Latin-1 text. A
        // missing digest or no match aborts the run.
        if (!digest || !openssl.readAllStandardOutput().contains(digest->toLatin1())) {
            std::printf("the digests differ\n");
            return 1;
        }
    }

    // Each rate is MiB divided by a median time. The combined rate divides by the sum of the
    // median download time and the median verify time.
    const double curlRate = mib / median(curlSeconds);
    const double downloadRate = mib / median(downloadSeconds);
    const double totalRate = mib / (median(downloadSeconds) + median(verifySeconds));
    const double opensslRate = mib / median(opensslSeconds);
    const double ownRate = mib / median(ownSeconds);
    std::printf("runs: %d (medians)\n", runs);
    std::printf("curl download            %8.1f MiB/s  (%.2f s)\n", curlRate, median(curlSeconds));
    std::printf("service download         %8.1f MiB/s  (%.2f s)   %.2fx curl (goal >= 0.8x)\n",
                downloadRate,
                median(downloadSeconds),
                downloadRate / curlRate);
    std::printf("service verify           %8.2f s (SHA-256 on a worker thread, Ed25519, move)\n",
                median(verifySeconds));
    std::printf("service download+verify  %8.1f MiB/s  %.2fx curl's download\n",
                totalRate,
                totalRate / curlRate);
    std::printf("openssl dgst -sha256     %8.1f MiB/s  (%.2f s, process start included)\n",
                opensslRate,
                median(opensslSeconds));
    std::printf("verifier SHA-256         %8.1f MiB/s  (%.2f s)   %.2fx openssl (goal >= 0.9x)\n",
                ownRate,
                median(ownSeconds),
                ownRate / opensslRate);
    // The increase shown is the peak across all runs minus the last run's reading taken before its
    // download.
    std::printf("resident memory          %lld KiB before, %lld KiB peak during, %lld KiB after "
                "(+%lld KiB)\n",
                rssBefore,
                rssPeak,
                rssAfter,
                rssPeak - rssBefore);
    return 0;
}
