// Round trip of one query_orvane_data call from an MCP client (this program, speaking JSON-RPC
// on the bridge's stdin/stdout) through the bridge and the tool server's local socket to an indexed
// point query on an encrypted mirror, and back; next to it, in the same run, the bare
// MirrorStore::queryReadOnly time of the same queries (awaited from the event loop, as the tool
// server does). Also the bridge's start-up time (spawn
// to the answer of "initialize").
// Usage: bench_toolroundtrip [calls] [rows]   (defaults 1000 and 10000)
#include "fakes/memorysecurestore.h"
#include <testsupport.h>

#include <mirror/mirrorstore.h>
#include <mirror/mirrortoolserver.h>
#include <mirror/toolserverstorebackend.h>

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// Summary of one series of timings in microseconds, filled by figures() and printed by print().
struct Figures
{
    double p50 = 0, p95 = 0, mean = 0, max = 0;
};

// Takes the series by value, so sorting it leaves the caller's vector in its recorded order. Each
// series passed in here has at least 10 entries, because calls is clamped to 10 or more and
// start-up always has 20.
Figures figures(std::vector<double> micros)
{
    std::sort(micros.begin(), micros.end());
    Figures f;
    // A percentile is the sorted element at floor(q × n), clamped to n − 1 so q near 1 stays in
    // range; with 1000 samples, p50 is element 500 and p95 is element 950.
    const auto at = [&](double q) { return micros[std::min(micros.size() - 1, size_t(q * double(micros.size())))]; };
    f.p50 = at(0.50);
    f.p95 = at(0.95);
    f.max = micros.back();
    for (double m : micros)
        f.mean += m;
    // Plain arithmetic mean: the sum of all samples divided by their count.
    f.mean /= double(micros.size());
    return f;
}

void print(const char *label, const Figures &f)
{
    std::printf("%-38s p50 %8.1f us  p95 %8.1f us  mean %8.1f us  max %8.1f us\n", label, f.p50, f.p95, f.mean, f.max);
}

QString pointQuery(int id)
{
    // The id is formatted as an integer literal, so each query matches one customer by sourceID
    // and reads the name out of the stored JSON.
    return u"SELECT sourceID, sourceVersion, json_extract(dataJson, '$.name') AS name FROM customers WHERE sourceID = "_s
           + QString::number(id);
}

// A minimal MCP client on the bridge's standard streams.
class BridgeSession
{
public:
    // The handler is connected before start() so no early output is lost. It appends to m_buffer
    // and hands each complete newline-terminated line to m_onLine. A partial last line waits in
    // m_buffer for the rest. Lines that arrive while no call is waiting are dropped.
    explicit BridgeSession(const QStringList &arguments)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_buffer.append(m_process.readAllStandardOutput());
            for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
                const QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                if (m_onLine)
                    m_onLine(line);
            }
        });
        // The bridge's stderr goes straight to this process's stderr, so only stdout lines reach
        // the JSON-RPC parser.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(ORVANE_BRIDGE_PATH), arguments);
    }
    ~BridgeSession()
    {
        // Closing stdin lets the bridge end on its own; after 5 s it is killed and awaited once
        // more.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Sends one request and runs the loop until its answer arrived.
    QJsonObject call(qint64 id, const QString &method, const QJsonObject &params)
    {
        // Holds the last parsed line; if the 30 s guard fires first, this may be another message
        // or an empty object.
        QJsonObject answer;
        QEventLoop loop;
        // The handler is installed before the write so a fast reply cannot slip past it. It
        // captures the local loop and answer by reference.
        m_onLine = [&](const QByteArray &line) {
            answer = QJsonDocument::fromJson(line).object();
            // Only the reply with this id ends the wait; notifications and other replies are
            // simply overwritten by later lines.
            if (answer.value(u"id"_s).toInteger() == id)
                loop.quit();
        };
        const QJsonObject message{{u"jsonrpc"_s, u"2.0"_s}, {u"id"_s, id}, {u"method"_s, method}, {u"params"_s, params}};
        // One compact JSON object per line, matching the line splitting done in the constructor.
        m_process.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        // Without this reset, later output would call into the destroyed loop and answer.
        m_onLine = nullptr;
        return answer;
    }

private:
    QProcess m_process;
    QByteArray m_buffer;
    std::function<void(const QByteArray &)> m_onLine;
};

QJsonObject initializeParams()
{
    return {{u"protocolVersion"_s, u"2025-06-18"_s},
            {u"capabilities"_s, QJsonObject{}},
            {u"clientInfo"_s, QJsonObject{{u"name"_s, u"bench"_s}, {u"version"_s, u"1"_s}}}};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // At least 10 calls and 100 rows; a non-numeric argument parses as 0 and is raised to the
    // minimum.
    const int calls = argc > 1 ? std::max(10, QByteArray(argv[1]).toInt()) : 1000;
    const int rows = argc > 2 ? std::max(100, QByteArray(argv[2]).toInt()) : 10000;

    QTemporaryDir directory;
    test::MemorySecureStore keychain;
    SecureMirrorKeyVault vault(&keychain);
    std::unique_ptr<MirrorStore> store = test::await(
            MirrorStore::open(directory.path(), &vault, u"bench"_s, 1));
    // Rows go in pages of at most 500, and the last page may be short; rows = 1250 gives pages
    // 1–500, 501–1000 and 1001–1250.
    for (int first = 1; first <= rows; first += 500) {
        QCborArray page;
        for (int id = first; id < first + 500 && id <= rows; ++id) {
            page.append(
                    QCborMap{{u"sourceID"_s, id},
                             {u"sourceVersion"_s, u"1"_s},
                             {u"sourceUpdatedAt"_s, u"2026-01-01T00:00:00.000Z"_s},
                             {u"syncedAt"_s, u"2026-01-01T00:00:01.000Z"_s},
                             {u"isDeleted"_s, false},
                             {u"data"_s,
                              QCborMap{{u"name"_s, QString(u"Müşteri "_s + QString::number(id))},
                                       {u"phone"_s,
                                        QString(u"+90555"_s + QString::number(1000000 + id))}}}});
        }
        store->replaceSnapshotPage(u"customers"_s, page);
    }
    store->setMeta(u"freshness"_s, u"synced"_s);
    std::printf("mirror: %d customer rows, %d calls per figure\n", rows, calls);

    // The server must be started before any bridge is spawned, because each spawn takes
    // server.bridgeArguments().
    StoreMirrorToolBackend backend(store.get());
    MirrorToolServer server(&backend, nullptr);
    test::await(server.start());

    // Start-up: spawn until the answer of "initialize".
    std::vector<double> startups;
    // Each of the 20 samples spawns a fresh bridge. The time is taken before the session is
    // destroyed, so shutdown is not counted.
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer timer;
        timer.start();
        BridgeSession session(server.bridgeArguments());
        const QJsonObject answer = session.call(1, u"initialize"_s, initializeParams());
        startups.push_back(double(timer.nsecsElapsed()) / 1000.0);
        if (!answer.contains(u"result"_s)) {
            std::fprintf(stderr, "initialize failed\n");
            return 1;
        }
    }

    // Steps through ids by 7919 modulo rows, plus one to stay in 1..rows. With rows = 10000: i = 0
    // gives 1, i = 1 gives 7920, i = 2 gives 5839.
    const auto idOf = [rows](int i) { return 1 + (i * 7919) % rows; };
    std::vector<double> bare;
    // The first 50 iterations are warm-up and are not recorded, so the series holds exactly calls
    // samples.
    for (int i = 0; i < calls + 50; ++i) {
        const QString sql = pointQuery(idOf(i));
        QElapsedTimer timer;
        timer.start();
        const MirrorQueryResult result = test::await(store->queryReadOnly(sql));
        if (i >= 50)
            bare.push_back(double(timer.nsecsElapsed()) / 1000.0);
        // A point query on an existing id must yield one row; anything else aborts the run.
        if (result.rows.size() != 1) {
            std::fprintf(stderr, "unexpected row count\n");
            return 1;
        }
    }

    // One session serves every timed call, so spawning is not part of the round trip.
    BridgeSession session(server.bridgeArguments());
    session.call(1, u"initialize"_s, initializeParams());
    std::vector<double> roundTrips;
    for (int i = 0; i < calls + 50; ++i) {
        const QJsonObject params{{u"name"_s, u"query_orvane_data"_s},
                                 {u"arguments"_s, QJsonObject{{u"sql"_s, pointQuery(idOf(i))}}}};
        QElapsedTimer timer;
        timer.start();
        // Ids start at 100, clear of the initialize request's id 1.
        const QJsonObject answer = session.call(100 + i, u"tools/call"_s, params);
        if (i >= 50)
            roundTrips.push_back(double(timer.nsecsElapsed()) / 1000.0);
        const QJsonObject result = answer.value(u"result"_s).toObject();
        // The default of true makes a missing isError count as a failure, as does any row count
        // other than one.
        if (result.value(u"isError"_s).toBool(true)
            || result.value(u"structuredContent"_s)[u"rows"_s].toArray().size() != 1) {
            std::fprintf(stderr, "call failed: %s\n", QJsonDocument(answer).toJson(QJsonDocument::Compact).constData());
            return 1;
        }
    }

    const Figures bareFigures = figures(bare);
    const Figures tripFigures = figures(roundTrips);
    print("bridge start-up (spawn to initialize)", figures(startups));
    print("queryReadOnly (bare)", bareFigures);
    print("tools/call via bridge + tool server", tripFigures);
    // This is the difference of the two percentiles, not a percentile of per-call differences.
    std::printf("added by bridge + tool server: p50 %.1f us, p95 %.1f us\n", tripFigures.p50 - bareFigures.p50,
                tripFigures.p95 - bareFigures.p95);
    test::await(server.close());
    return 0;
}
