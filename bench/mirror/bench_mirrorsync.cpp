// Figures for the mirror sync against the local cloud stand-in over loopback HTTP, all in one
// run (devcloud is started here, quiet, with its test seed):
//  1. the first sync of N rows (default 100,000, about 300 bytes each over 4 tables) end to
//     end: manifest, snapshot pages, store writes, sync-state record; rows per second next to
//     the store's own replaceSnapshotPage rate on the same rows read with the exact reader;
//  2. the replay of 10,000 events, one record request at a time and with requests issued
//     ahead (the default), events per second each;
//  3. the peak memory (VmHWM, reset before each sync) of a first sync at 10,000 and at N rows.
// Usage: scripts/lib/test-session build/ci/bench/mirror/bench_mirrorsync [rows]
#include <fakes/memorysecurestore.h>
#include <testsupport.h>

#include <cloud/orvaneapi.h>
#include <cloud/secureauthvault.h>
#include <cloud/sessionrepository.h>
#include <core/diagnostics.h>
#include <core/json.h>
#include <core/securestore.h>
#include <mirror/mirrorschema.h>
#include <mirror/mirrorstore.h>
#include <mirror/mirrorsyncservice.h>
#include <mirror/securemirrorkeyvault.h>

#include <QCborArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/resource.h>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kAccount = 1;
constexpr int kEvents = 10000;

// CPU seconds this process used so far, all threads.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process's peak resident set since the last reset, in MiB.
double peakMiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

void resetPeak()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

class Cloud
{
public:
    bool start(const QString &dir)
    {
        const QString portFile = dir + u"/port"_s;
        m_process.start(binaryPath(u"bin/orvane-devcloud"_s),
                        {u"--quiet"_s,
                         u"--port"_s,
                         u"0"_s,
                         u"--port-file"_s,
                         portFile,
                         u"--seed"_s,
                         sourcePath(u"tests/support/cloud/test-seed.json"_s)});
        waitUntil([&] { return QFile(portFile).size() > 0; }, 10s);
        QFile file(portFile);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        m_url = u"http://127.0.0.1:"_s + QString::fromLatin1(file.readAll().trimmed());
        return true;
    }
    ~Cloud()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString url() const { return m_url; }

    QCborMap admin(const QByteArray &method, const QString &path, const QByteArray &body = {})
    {
        QNetworkRequest request(QUrl(m_url + u"/__admin/"_s + path));
        request.setRawHeader("Content-Type", "application/json");
        QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
        waitUntil([reply] { return reply->isFinished(); }, 300s);
        reply->deleteLater();
        return json::parseExact(reply->readAll()).toMap().value(u"data"_s).toMap();
    }

private:
    QProcess m_process;
    QNetworkAccessManager m_network;
    QString m_url;
};

struct Account
{
    QNetworkAccessManager network;
    std::unique_ptr<OrvaneApi> api;
    test::MemorySecureStore authStore;
    std::unique_ptr<SecureAuthVault> vault;
    std::unique_ptr<SessionRepository> session;

    explicit Account(const QString &url)
    {
        api = std::make_unique<OrvaneApi>(&network, url);
        vault = std::make_unique<SecureAuthVault>(&authStore);
        session = std::make_unique<SessionRepository>(api.get(), vault.get());
        await(session->login(u"plain@test.local"_s, u"plain-password"_s));
    }
};

std::unique_ptr<MirrorSyncService> makeService(const QString &dir,
                                               Account &account,
                                               SecureStore *keychain,
                                               int fetchAhead)
{
    auto service = std::make_unique<MirrorSyncService>(
            dir, account.session.get(), kAccount, keychain);
    MirrorSyncTimings timings;
    timings.background = std::chrono::hours(1);
    timings.heartbeat = std::chrono::hours(1);
    timings.snapshotPoll = 5ms;
    timings.replayFetchAhead = fetchAhead;
    service->setTimings(timings);
    return service;
}

void seed(Cloud &cloud, qint64 workspace, qint64 rows)
{
    cloud.admin("POST",
                u"mirror/seed"_s,
                "{\"accessID\":" + QByteArray::number(workspace)
                        + ",\"rows\":" + QByteArray::number(rows) + '}');
    cloud.admin("POST",
                u"mirror/settings"_s,
                "{\"accessID\":" + QByteArray::number(workspace)
                        + R"(,"snapshotBuildingAnswers":0,"policy":{"remoteJobsEnabled":false}})");
}

// The store alone: the cloud's rows for the workspace, read with the exact reader, written in
// pages of 500 through replaceSnapshotPage into a fresh store with the same schema.
double storeRate(Cloud &cloud,
                 Account &account,
                 SecureStore *keychain,
                 const QString &dir,
                 qint64 workspace,
                 qint64 *rows)
{
    const QCborMap manifest = await(account.session->authenticatedExact(
            AuthEndpoint::get(u"/api/desktop/ai-agent/mirror/manifest"_s),
            RequestBody{{u"accessID"_s, workspace}}));
    MirrorSchema schema = MirrorSchema::parseNow(manifest.value(u"localSchema"_s));
    const QCborMap tables = cloud.admin("GET",
                                        u"mirror/rows?accessID="_s + QString::number(workspace))
                                    .value(u"tables"_s)
                                    .toMap();
    SecureMirrorKeyVault vault(keychain);
    MirrorStore::OpenOptions options;
    options.fileName = u"store_only.db"_s;
    options.schema = std::move(schema);
    auto store = await(MirrorStore::open(
            dir, &vault, QString::number(kAccount), workspace, std::move(options)));
    QElapsedTimer timer;
    timer.start();
    *rows = 0;
    for (auto table = tables.constBegin(); table != tables.constEnd(); ++table) {
        const QCborArray records = table.value().toArray();
        for (qsizetype at = 0; at < records.size(); at += 500) {
            QCborArray page;
            for (qsizetype i = at; i < std::min(at + 500, records.size()); ++i)
                page.append(records.at(i));
            store->replaceSnapshotPage(table.key().toString(), page);
        }
        *rows += records.size();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    store->close();
    return double(*rows) / seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Where devcloud and its seed are, unless the caller says otherwise.
    if (!qEnvironmentVariableIsSet("ORVANE_SOURCE_DIR"))
        qputenv("ORVANE_SOURCE_DIR", ORVANE_BENCH_SOURCE_DIR);
    if (!qEnvironmentVariableIsSet("ORVANE_BINARY_DIR"))
        qputenv("ORVANE_BINARY_DIR", ORVANE_BENCH_BINARY_DIR);
    setDiagnosticSink([](const QString &) {}, true); // the log's lines would be timed too
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100000;
    QTemporaryDir dir;
    Cloud cloud;
    if (!cloud.start(dir.path())) {
        std::fprintf(stderr, "devcloud did not start\n");
        return 1;
    }
    Account account(cloud.url());
    if (!account.session->signedIn()) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    KeychainSecureStore keychain;

    // 1 and 3: first syncs of 10,000 and N rows (workspaces 12 and 11), peak memory each.
    std::printf("first sync over loopback HTTP (devcloud, 4 tables)\n");
    for (const auto &[workspace, count] :
         {std::pair<qint64, qint64>{12, 10000}, std::pair<qint64, qint64>{11, rows}}) {
        seed(cloud, workspace, count);
        auto service = makeService(dir.filePath(u"mirror"_s), account, &keychain, 6);
        const double before = peakMiB();
        resetPeak();
        QElapsedTimer timer;
        timer.start();
        await(service->selectWorkspace(workspace), std::chrono::minutes(20));
        const double seconds = timer.nsecsElapsed() / 1e9;
        const double peak = peakMiB();
        std::printf("  %7lld rows: %6.2f s  %8.0f rows/s  peak RSS %.1f MiB (before %.1f MiB)\n",
                    static_cast<long long>(count),
                    seconds,
                    double(count) / seconds,
                    peak,
                    before);
    }
    qint64 stored = 0;
    const double alone = storeRate(
            cloud, account, &keychain, dir.filePath(u"mirror"_s), 11, &stored);
    std::printf("  store alone (replaceSnapshotPage, same %lld rows): %8.0f rows/s\n",
                static_cast<long long>(stored),
                alone);

    // 2: replay of 10,000 events, one fetch at a time and with fetches ahead.
    std::printf("event replay, %d events (updates, inserts, deletions)\n", kEvents);
    for (const int ahead : {1, 3, 6}) {
        auto service = makeService(dir.filePath(u"mirror"_s), account, &keychain, ahead);
        await(service->selectWorkspace(12), std::chrono::minutes(5));
        const qint64 last = cloud.admin("POST",
                                        u"mirror/mutate"_s,
                                        "{\"accessID\":12,\"count\":" + QByteArray::number(kEvents)
                                                + ",\"seed\":" + QByteArray::number(ahead) + '}')
                                    .value(u"lastEventID"_s)
                                    .toInteger();
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = cpuSeconds();
        await(service->synchronizeThrough(last), std::chrono::minutes(10));
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("  %d in flight: %6.2f s  %8.0f events/s  (this process: %.2f s CPU)\n", ahead, seconds,
                    kEvents / seconds, cpuSeconds() - cpuBefore);
    }
    return 0;
}
