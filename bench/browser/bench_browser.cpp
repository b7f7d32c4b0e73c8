// Memory and inspection figures of the browser workspace on the local HTTPS test site:
//  1. memory with the workspace ready but no web view, then with one, two and three sites open
//     (each page loaded): this process's resident set, and the proportional set (PSS) of this
//     process plus every web engine helper process it started;
//  2. whether any web engine process runs before the first site is opened;
//  3. the browser.inspect round trip on a page of 2,000 buttons (maxChars 30000), p50/p95.
// Usage: scripts/lib/test-session bench_browser [inspections]   (default 60)
#include <browser/browserscripts.h>
#include <browser/browserwebview.h>
#include <browser/browserworkspaceservice.h>
#include <browser/testsiteserver.h>
#include <testsupport.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace orvane;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A field of /proc/<pid>/status or smaps_rollup in kB; -1 when unreadable.
qint64 procField(const QString &path, const QByteArray &field)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field + ':')))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

qint64 parentOf(qint64 pid)
{
    QFile file(u"/proc/"_s + QString::number(pid) + u"/stat"_s);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The command name is in parentheses and may hold spaces; the parent follows the state.
    const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return rest.size() > 1 ? rest.at(1).toLongLong() : -1;
}

// Every process below this one (the web engine's zygotes, renderers and utility processes).
std::vector<qint64> descendants()
{
    const qint64 self = QCoreApplication::applicationPid();
    std::vector<qint64> all;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid == self)
            continue;
        for (qint64 up = parentOf(pid); up > 1; up = parentOf(up)) {
            if (up == self) {
                all.push_back(pid);
                break;
            }
        }
    }
    return all;
}

struct Memory
{
    qint64 ownRss = 0;
    qint64 ownPss = 0;
    qint64 helpersPss = 0;
    qsizetype helpers = 0;
};

Memory measure()
{
    test::spin(1500ms); // let the engine settle after the loads
    Memory memory;
    memory.ownRss = procField(u"/proc/self/status"_s, "VmRSS");
    memory.ownPss = procField(u"/proc/self/smaps_rollup"_s, "Pss");
    const std::vector<qint64> helpers = descendants();
    memory.helpers = qsizetype(helpers.size());
    for (qint64 pid : helpers)
        memory.helpersPss += std::max<qint64>(
                0, procField(u"/proc/"_s + QString::number(pid) + u"/smaps_rollup"_s, "Pss"));
    return memory;
}

void print(const char *label, const Memory &memory, const Memory &base)
{
    const qint64 total = memory.ownPss + memory.helpersPss;
    std::printf("%-22s own RSS %6.1f MB | own PSS %6.1f MB + %zu helper processes PSS %6.1f MB = "
                "%6.1f MB"
                " (+%6.1f MB over no web view)\n",
                label,
                memory.ownRss / 1024.0,
                memory.ownPss / 1024.0,
                size_t(memory.helpers),
                memory.helpersPss / 1024.0,
                total / 1024.0,
                (total - base.ownPss - base.helpersPss) / 1024.0);
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(p * double(values.size()))));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    test::TestSiteCertificates::install();
    const int inspections = argc > 1 ? std::max(10, QByteArray(argv[1]).toInt()) : 60;

    test::TestSiteServer server;
    server.start();
    QTemporaryDir directory;
    BrowserWorkspaceService service(directory.path() + u"/browser"_s, u"bench"_s);
    test::await(service.initialize());
    const QStringList hosts{u"shop.localhost"_s, u"panel.localhost"_s, u"blog.localhost"_s};
    QList<BrowserSite> sites;
    for (const QString &host : hosts)
        sites.append(test::await(service.addSite(host, 1, server.originOf(host) + u"/products"_s)));

    const Memory idle = measure();
    std::printf("web engine processes before the first site is opened: %zu (profile made: %s)\n",
                size_t(idle.helpers),
                service.profile() ? "yes" : "no");
    print("no web view", idle, idle);
    for (qsizetype i = 0; i < sites.size(); ++i) {
        test::await(service.execute(u"browser.open"_s, {{u"siteID"_s, sites.at(i).siteID}}), 60s);
        const Memory open = measure();
        const QByteArray label = QByteArray::number(i + 1)
                                 + (i == 0 ? " site open" : " sites open");
        print(label.constData(), open, idle);
        if (i == sites.size() - 1) {
            const double perSite = double(open.ownPss + open.helpersPss - idle.ownPss
                                          - idle.helpersPss)
                                   / 1024.0 / double(sites.size());
            std::printf("per open site: %.1f MB (PSS, this process and its helpers)\n", perSite);
        }
    }

    // Inspection round trip on a page of 2,000 buttons.
    const QJsonObject page = test::await(service.execute(u"browser.open"_s,
                                                         {{u"siteID"_s, sites.first().siteID},
                                                          {u"url"_s,
                                                           QString(server.originOf(hosts.first())
                                                                   + u"/many?n=2000"_s)}}),
                                         60s)
                                     .toJsonObject();
    const QJsonObject arguments{{u"tabID"_s, page.value(u"tabID"_s)}, {u"maxChars"_s, 30000}};
    std::vector<double> times;
    qsizetype elements = 0;
    qsizetype bytes = 0;
    for (int i = 0; i < inspections + 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QJsonObject result
                = test::await(service.execute(u"browser.inspect"_s, arguments), 60s).toJsonObject();
        if (i >= 5)
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        elements = result.value(u"elements"_s).toArray().size();
        bytes = result.value(u"text"_s).toString().size();
        // A stop now and then keeps the run below its limit of 100 calls.
        if (service.actionCount() > 90)
            service.stop();
    }
    std::printf("inspect, 2,000 buttons (%zu listed, %zu characters of text), %d runs: p50 %.1f "
                "ms, p95 %.1f ms\n",
                size_t(elements),
                size_t(bytes),
                inspections,
                percentile(times, 0.5),
                percentile(times, 0.95));

    // The same inspection timed inside the page, without the trip to the renderer and back.
    std::vector<double> inPage;
    const QString timed = u"(() => { const start = performance.now(); "_s
                          + browserscripts::inspection(1, u"document"_s, 30000)
                          + u"; return performance.now() - start; })()"_s;
    for (int i = 0; i < inspections; ++i)
        inPage.push_back(test::await(service.currentController()->evaluate(timed, 30s)).toDouble());
    std::printf("  of which the script inside the page: p50 %.1f ms, p95 %.1f ms\n",
                percentile(inPage, 0.5),
                percentile(inPage, 0.95));
    test::await(service.disposeService());
    return 0;
}
