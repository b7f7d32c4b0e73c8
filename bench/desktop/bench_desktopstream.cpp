// The desktop page under a streamed answer, offscreen, against the local cloud stand-in and the
// fake agent (which streams from its "stream" scenario member, tests/fakes/fakeagent):
//
//   1. start-up: the page built on a connected session service until its first painted frame,
//      and the process's resident memory once it idles;
//   2. a conversation of 5,000 messages: opening it until its first frame, the time per frame
//      while scrolling through it a screen at a time, and the memory it holds;
//   3. a 1 MB answer in 10-character deltas through the agent runtime, the session service and
//      the page (shown, 1500 × 900): the time from "turn/start" to the final text drawn, and
//      the peak memory while it streams; the same without the page; and the time to only parse
//      the same JSON lines (QJsonDocument::fromJson, line by line).
//
//   bench_desktopstream [--bytes 1048576] [--chunk 10] [--runs 3] [--messages 5000]
//
// Figures for the report, never assertions.
#include <desktopbed.h>
#include <streamedturn.h>

#include <ui/desktop/conversationlist.h>
#include <ui/desktop/desktoppage.h>
#include <ui/desktop/messagelistmodel.h>
#include <ui/desktop/messagelistview.h>

#include <orvaneapp.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <vector>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

double memoryMiB(const char *field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toDouble()
                   / 1024.0;
    }
    return -1;
}
double residentMiB()
{
    return memoryMiB("VmRSS:");
}
double peakMiB()
{
    return memoryMiB("VmHWM:");
}
void resetPeak()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double cpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Counts the paints of a widget's viewport, so a run can wait for the frame after a change.
class PaintCounter final : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Waits until the widget has painted once more.
void waitForPaint(PaintCounter &counter, QWidget *widget)
{
    const int before = counter.paints;
    widget->update();
    waitUntil([&] { return counter.paints > before; }, 5s);
}

QJsonObject thread(const QString &id, int messages)
{
    QJsonArray turns;
    for (int i = 0; i < messages / 2; ++i) {
        const QJsonArray content{
                QJsonObject{{u"type"_s, u"text"_s},
                            {u"text"_s, u"Soru %1: geçen haftanın satışları nasıldı?"_s.arg(i)}}};
        const QJsonArray items{
                QJsonObject{{u"type"_s, u"userMessage"_s},
                            {u"id"_s, u"u%1"_s.arg(i)},
                            {u"content"_s, content}},
                QJsonObject{
                        {u"type"_s, u"agentMessage"_s},
                        {u"id"_s, u"a%1"_s.arg(i)},
                        {u"text"_s,
                         u"**%1. yanıt:** satışlar %2 arttı; ayrıntı `order_lines` tablosunda.\n\n- iade: %3\n- sepet: %4 ₺"_s
                                 .arg(i)
                                 .arg(i % 17)
                                 .arg(i % 5)
                                 .arg(300 + i % 90)}}};
        turns.append(QJsonObject{{u"id"_s, u"turn-old-%1"_s.arg(i)},
                                 {u"status"_s, u"completed"_s},
                                 {u"items"_s, items}});
    }
    return QJsonObject{{u"id"_s, id}, {u"turns"_s, turns}};
}

struct Bench
{
    DesktopBed bed;
    OrvaneApp *root = nullptr;
    DesktopPage *page = nullptr;
    int turns = 0;
    // The lines of the last streamed turn.
    QByteArray lines;

    ~Bench() { delete root; }

    bool start(const QList<Conversation> &conversations)
    {
        return bed.start() && bed.service(conversations).connected();
    }

    // Builds and shows the page; the milliseconds to its first painted frame.
    double showPage()
    {
        QElapsedTimer clock;
        clock.start();
        page = new DesktopPage(bed.codex.get(), bed.session);
        root = new OrvaneApp(page);
        root->resize(1500, 900);
        PaintCounter counter(page);
        root->show();
        waitUntil([&] { return counter.paints > 0; }, 10s);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        waitUntil([&] { return bed.codex->activeAccessId() == 11; });
        return ms;
    }

    // Opens the list entry `row`; the milliseconds until its messages are drawn.
    double openConversation(int row)
    {
        page->flushFrame();
        ConversationList *list = page->conversationList();
        PaintCounter counter(page->messageList()->viewport());
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(list->viewport(),
                          Qt::LeftButton,
                          {},
                          list->visualItemRect(list->item(row)).center());
        waitUntil([&] { return bed.codex->conversation() && !bed.codex->busy(); }, 60s);
        page->flushFrame();
        waitForPaint(counter, page->messageList()->viewport());
        return double(clock.nsecsElapsed()) / 1e6;
    }

    // One streamed turn; the milliseconds from sending to the final text drawn (or, without
    // the page, to the end of the turn in the service), and UI thread CPU time in `cpu`.
    double streamTurn(QJsonObject spec, bool withPage, double *cpu = nullptr)
    {
        // Each answer is a message of its own.
        ++turns;
        spec.insert(u"itemId"_s, u"answer-%1"_s.arg(turns));
        spec.insert(u"turnId"_s, u"turn-%1"_s.arg(turns));
        CodexService &service = *bed.codex;
        // The agent writes lines made beforehand: making them up is not what is measured.
        lines = fake::streamedTurnLines(spec, service.conversation()->id);
        const QString path = bed.agent.path(u"stream-%1.jsonl"_s.arg(turns));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(lines) != lines.size())
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        file.close();
        QJsonObject scenario = bed.agent.scenario();
        scenario.insert(u"stream"_s, QJsonObject{{u"file"_s, path}});
        bed.agent.setScenario(scenario);
        const qsizetype before = service.messages().size();
        const double cpuStart = cpuMs();
        QElapsedTimer clock;
        clock.start();
        test::await(service.send(u"Haftalık raporu yaz"_s), 60s);
        waitUntil([&] { return !service.running() && service.messages().size() > before; }, 120s);
        if (withPage) {
            page->flushFrame();
            PaintCounter counter(page->messageList()->viewport());
            waitForPaint(counter, page->messageList()->viewport());
        }
        if (cpu)
            *cpu = cpuMs() - cpuStart;
        return double(clock.nsecsElapsed()) / 1e6;
    }
};

double parseOnly(const QByteArray &lines)
{
    QElapsedTimer clock;
    clock.start();
    qsizetype objects = 0;
    qsizetype at = 0;
    while (at < lines.size()) {
        qsizetype end = lines.indexOf('\n', at);
        if (end < 0)
            end = lines.size();
        const QJsonDocument document = QJsonDocument::fromJson(
                QByteArray::fromRawData(lines.constData() + at, end - at));
        objects += document.isObject() ? 1 : 0;
        at = end + 1;
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (objects == 0)
        std::printf("(no lines parsed)\n");
    return ms;
}

double best(std::vector<double> values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ORVANE_CODEX_BINARY", ORVANE_FAKE_AGENT_PATH);
    // The developer log would cost more than what is measured.
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "*.info=false");
    QApplication app(argc, argv);
    qsizetype bytes = 1 << 20;
    qsizetype chunk = 10;
    int runs = 3;
    int messages = 5000;
    bool parseBaseline = true;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == u"--no-parse") // for profiling the streamed turns alone
            parseBaseline = false;
    }
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--bytes")
            bytes = args[i + 1].toLongLong();
        else if (args[i] == u"--chunk")
            chunk = args[i + 1].toLongLong();
        else if (args[i] == u"--runs")
            runs = args[i + 1].toInt();
        else if (args[i] == u"--messages")
            messages = args[i + 1].toInt();
    }

    std::printf("desktop page, offscreen 1500x900; answer %lld bytes in %lld-character deltas; %d "
                "runs\n",
                qlonglong(bytes),
                qlonglong(chunk),
                runs);

    Bench bench;
    QJsonObject scenario = agentScenario();
    QJsonObject results = scenario.value(u"results"_s).toObject();
    results.insert(u"thread/resume"_s,
                   QJsonObject{{u"thread"_s, thread(u"thread-long"_s, messages)}});
    scenario.insert(u"results"_s, results);
    bench.bed.agent.setScenario(scenario);
    if (!bench.start({storedConversation(u"thread-1"_s, u"Rapor"_s),
                      storedConversation(u"thread-long"_s, u"Uzun konuşma"_s)})) {
        std::fprintf(stderr, "the session did not come up\n");
        return 1;
    }

    // 1. Start-up and idle memory.
    const double firstFrame = bench.showPage();
    test::spin(300ms);
    std::printf("start-up: page built until its first painted frame %.1f ms; idle resident memory "
                "%.1f MiB\n",
                firstFrame,
                residentMiB());

    // 2. A long conversation.
    const double openLong = bench.openConversation(1);
    test::spin(200ms);
    MessageListView *list = bench.page->messageList();
    const int rows = list->model()->rowCount();
    QScrollBar *scroll = list->verticalScrollBar();
    PaintCounter counter(list->viewport());
    std::vector<double> frames;
    for (int value = scroll->maximum(); value > 0; value -= list->viewport()->height()) {
        QElapsedTimer clock;
        clock.start();
        scroll->setValue(value);
        list->viewport()->repaint();
        QCoreApplication::processEvents();
        frames.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(frames.begin(), frames.end());
    const double median = frames.empty() ? 0 : frames[frames.size() / 2];
    const double worst = frames.empty() ? 0 : frames.back();
    std::printf("%d messages: opened and drawn in %.1f ms; scrolling a screen at a time: median "
                "%.2f ms, "
                "worst %.2f ms per frame over %zu frames; resident memory %.1f MiB\n",
                rows,
                openLong,
                median,
                worst,
                frames.size(),
                residentMiB());

    // 3. The streamed answer.
    bench.openConversation(0);
    const QJsonObject warmUp{{u"bytes"_s, 2000}, {u"chunk"_s, qint64(chunk)}};
    bench.streamTurn(warmUp, true);
    const QJsonObject spec{{u"bytes"_s, qint64(bytes)}, {u"chunk"_s, qint64(chunk)}};
    std::vector<double> withPage;
    std::vector<double> withPageCpu;
    double peakGrowth = 0;
    for (int run = 0; run < runs; ++run) {
        const double idle = residentMiB();
        resetPeak();
        double cpu = 0;
        withPage.push_back(bench.streamTurn(spec, true, &cpu));
        withPageCpu.push_back(cpu);
        peakGrowth = std::max(peakGrowth, peakMiB() - idle);
        const double after = residentMiB();
        malloc_trim(0);
        std::printf("  run %d with the page: %.1f ms, UI CPU %.1f ms, resident %.1f -> %.1f MiB "
                    "(%.1f MiB once the "
                    "allocator gave back its free pages), peak %.1f MiB\n",
                    run + 1,
                    withPage.back(),
                    cpu,
                    idle,
                    after,
                    residentMiB(),
                    peakMiB());
    }
    const double peak = peakMiB();
    delete bench.root;
    bench.root = nullptr;
    bench.page = nullptr;
    std::vector<double> withoutPage;
    std::vector<double> withoutPageCpu;
    double peakGrowthWithout = 0;
    for (int run = 0; run < runs; ++run) {
        const double idle = residentMiB();
        resetPeak();
        double cpu = 0;
        withoutPage.push_back(bench.streamTurn(spec, false, &cpu));
        withoutPageCpu.push_back(cpu);
        peakGrowthWithout = std::max(peakGrowthWithout, peakMiB() - idle);
    }

    const QByteArray lines = parseBaseline ? bench.lines : QByteArray("{}\n");
    std::vector<double> parse;
    for (int run = 0; run < runs; ++run)
        parse.push_back(parseOnly(lines));
    const double parseMs = best(parse);
    std::printf("lines: %lld (%.1f MiB)\n",
                qlonglong(lines.count('\n')),
                double(lines.size()) / (1 << 20));
    std::printf("parse only:                       %8.1f ms\n", parseMs);
    std::printf(
            "runtime + service:                %8.1f ms  (%.2f x parse); UI thread CPU %.1f ms\n",
            best(withoutPage),
            best(withoutPage) / parseMs,
            best(withoutPageCpu));
    std::printf(
            "runtime + service + page (shown): %8.1f ms  (%.2f x parse); UI thread CPU %.1f ms\n",
            best(withPage),
            best(withPage) / parseMs,
            best(withPageCpu));
    std::printf(
            "peak resident memory while streaming with the page: %.1f MiB (%.1f MiB above idle); "
            "without the page %.1f MiB above idle\n",
            peak,
            peakGrowth,
            peakGrowthWithout);
    return 0;
}
