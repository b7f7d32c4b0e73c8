// The durability of cloud writes: a child process sends a conversation's user messages and
// finished turns (two assistant texts and a usage record each) through the cloud sync and is
// killed with SIGKILL at random moments (during its start, its replay, a send, between a send's
// answer and the outbox update, a keychain write, between a turn's first text and its second),
// then started again. At the end devcloud must hold every message exactly once, in
// conversation order, one usage record per turn, and one connection record.
//
// ORVANE_DURABILITY_MESSAGES (default 40), ORVANE_DURABILITY_KILLS (default 12) and
// ORVANE_DURABILITY_SEED choose the size; scripts/durability-harness runs a heavier variant.
#include "cloudsyncbed.h"

#include <core/securerandom.h>
#include <testsupport.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kWorkspace = CloudSyncBed::kWorkspace;

int setting(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// When a run is killed: not at all; a while after its start (its sign-in, state load,
// connection sync and replay); a random part of a message's time after it reported a given
// message; just after the cloud's answer to a write arrived, before the outbox is updated; or
// just after the answer to a turn's first assistant text, while its second waits.
struct KillPlan
{
    enum class Moment { Never, AfterStart, AfterSent, AfterAnswer, AfterFirstText };
    Moment moment = Moment::Never;
    qint64 afterStartMs = 0;
    int sentAfterReady = 1; // the n-th message this run writes
    int answer = 1;         // the n-th answer this run receives
    qint64 delayUs = 0;
    int storeDelayMs = 0; // a slow keychain for this run
};

struct ChildRun
{
    bool killed = false;
    bool done = false;
    QByteArray output;
    qint64 readyMs = -1;
    qint64 sentIntervalsUs = 0; // between consecutive "sent" lines
    int sentIntervals = 0;
};

ChildRun runChild(const QStringList &arguments, const KillPlan &plan)
{
    ChildRun run;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Its developer log would drown the figures; real errors still show.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_LOGGING_RULES"_s, u"orvane.info=false"_s);
    environment.insert(u"ORVANE_DURABILITY_STORE_DELAY_MS"_s, QString::number(plan.storeDelayMs));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationDirPath() + u"/cloudsyncdurabilitychild"_s, arguments);
    if (!child.waitForStarted()) {
        run.output = "not started";
        return run;
    }
    QElapsedTimer clock;
    clock.start();
    QByteArray partial;
    int ready = -1;
    int answers = 0;
    qint64 lastSentUs = -1;
    const auto kill = [&child] {
        if (child.state() != QProcess::NotRunning)
            child.kill(); // SIGKILL
    };
    // Blocking waits on purpose: the kill must land within microseconds of the chosen moment,
    // and nothing else of this test needs the event loop meanwhile.
    while (child.state() != QProcess::NotRunning && clock.elapsed() < 120000) {
        if (plan.moment == KillPlan::Moment::AfterStart && clock.elapsed() >= plan.afterStartMs) {
            kill();
            break;
        }
        child.waitForReadyRead(plan.moment == KillPlan::Moment::AfterStart ? 1 : 20);
        partial += child.readAllStandardOutput();
        bool killNow = false;
        qsizetype end = 0;
        while ((end = partial.indexOf('\n')) >= 0) {
            const QByteArray line = partial.left(end);
            partial.remove(0, end + 1);
            run.output += line + '\n';
            if (line.startsWith("ready ")) {
                ready = line.mid(6).toInt();
                run.readyMs = clock.elapsed();
            } else if (line == "answered" || line == "answered first text") {
                ++answers;
                if (plan.moment == KillPlan::Moment::AfterAnswer && answers == plan.answer)
                    killNow = true;
                if (plan.moment == KillPlan::Moment::AfterFirstText
                    && line == "answered first text")
                    killNow = true;
            } else if (line.startsWith("sent ")) {
                const qint64 nowUs = clock.nsecsElapsed() / 1000;
                if (lastSentUs >= 0) {
                    run.sentIntervalsUs += nowUs - lastSentUs;
                    ++run.sentIntervals;
                }
                lastSentUs = nowUs;
                if (plan.moment == KillPlan::Moment::AfterSent
                    && line.mid(5).toInt() == ready + plan.sentAfterReady)
                    killNow = true;
            }
        }
        if (killNow) {
            QThread::usleep(quint64(plan.delayUs));
            kill();
            break;
        }
    }
    kill();
    child.waitForFinished(10000);
    run.output += partial + child.readAllStandardOutput();
    run.killed = child.exitStatus() == QProcess::CrashExit;
    run.done = !run.killed && child.exitCode() == 0 && run.output.contains("\ndone");
    return run;
}

} // namespace

class TestCloudDurability final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyMessageOnceInOrderDespiteKills();
};

void TestCloudDurability::everyMessageOnceInOrderDespiteKills()
{
    const int messages = setting("ORVANE_DURABILITY_MESSAGES", 40);
    const int killTarget = setting("ORVANE_DURABILITY_KILLS", 12);
    const quint32 seed = quint32(
            setting("ORVANE_DURABILITY_SEED", int(QRandomGenerator::system()->bounded(1u << 30))));
    QRandomGenerator random(seed);
    qInfo("durability: %d messages, %d kills, seed %u", messages, killTarget, seed);

    CloudSyncBed bed;
    QVERIFY(bed.start());
    const int connectionsBefore = int(bed.stored(kWorkspace)[u"connections"_s].toArray().size());
    const QString threadId = u"durability-"_s + secureRandomHex(12);
    const QStringList arguments{bed.cloud().baseUrl(),
                                u"durability-"_s + secureRandomHex(12),
                                QString::number(kWorkspace),
                                QString::number(messages),
                                threadId};

    int kills = 0;
    int startKills = 0;
    int answerKills = 0;
    int firstTextKills = 0;
    int runs = 0;
    int failedRuns = 0;
    int written = 0;
    bool done = false;
    // Measured as the runs go: how long a start takes and how long one message takes.
    qint64 startMs = 200;
    qint64 intervalsUs = 0;
    int intervals = 0;
    const int maxRuns = killTarget * 4 + 20;
    while (!done && runs < maxRuns) {
        ++runs;
        KillPlan plan;
        plan.storeDelayMs = random.bounded(2) == 0 ? 0 : 4;
        if (kills < killTarget) {
            // Spread the kills over the messages still to write.
            const int spread = std::max(1, (messages - written) / (killTarget - kills + 1));
            // The first kill falls between a turn's two texts; later ones anywhere.
            const quint32 kind = kills == 0 ? 5 : random.bounded(6);
            if (kind == 5) {
                plan.moment = KillPlan::Moment::AfterFirstText;
                plan.storeDelayMs = 4;
                plan.delayUs = qint64(random.bounded(3000));
            } else if (kind == 0) {
                plan.moment = KillPlan::Moment::AfterStart;
                plan.afterStartMs = random.bounded(startMs + 1);
            } else if (kind <= 2) {
                // At a random point of one message's time (the store, the send, the outbox
                // update).
                const qint64 messageUs = intervals > 0 ? intervalsUs / intervals : 5000;
                plan.moment = KillPlan::Moment::AfterSent;
                plan.sentAfterReady = 1 + int(random.bounded(spread));
                plan.delayUs = qint64(random.bounded(quint32(messageUs + 1)));
            } else {
                // Between the cloud's answer and the outbox update: the write is stored in
                // the cloud, and the next start must send it again with the same key.
                plan.moment = KillPlan::Moment::AfterAnswer;
                plan.answer = 1 + int(random.bounded(spread));
                plan.storeDelayMs = 4;
                plan.delayUs = qint64(random.bounded(3000));
            }
        }
        const ChildRun run = runChild(arguments, plan);
        if (run.readyMs >= 0)
            startMs = run.readyMs;
        intervalsUs += run.sentIntervalsUs;
        intervals += run.sentIntervals;
        const qsizetype lastSent = run.output.lastIndexOf("sent ");
        if (lastSent >= 0)
            written = std::max(written, run.output.mid(lastSent + 5).split('\n').first().toInt());
        if (run.killed) {
            ++kills;
            startKills += plan.moment == KillPlan::Moment::AfterStart ? 1 : 0;
            answerKills += plan.moment == KillPlan::Moment::AfterAnswer ? 1 : 0;
            firstTextKills += plan.moment == KillPlan::Moment::AfterFirstText ? 1 : 0;
        } else if (!run.done) {
            ++failedRuns;
            qWarning("child ended without finishing: %s", run.output.constData());
        }
        done = run.done;
    }
    QVERIFY2(done, "the child never finished the series");

    // What the cloud holds.
    const QJsonObject stored = bed.stored(kWorkspace);
    QJsonObject conversation;
    int conversations = 0;
    for (const QJsonValue &item : stored[u"conversations"_s].toArray()) {
        if (item[u"data"_s][u"providerThreadID"_s] == threadId) {
            ++conversations;
            conversation = item.toObject();
        }
    }
    QStringList expected;
    for (int n = 1; n <= messages; ++n) {
        if (n % 2 == 1) {
            expected.append(u"mesaj %1"_s.arg(n));
        } else {
            expected.append(u"yanıt %1"_s.arg(n));
            expected.append(u"yanıt %1, devamı"_s.arg(n));
        }
    }
    QStringList held;
    for (const QJsonValue &message : conversation[u"messages"_s].toArray())
        held.append(message[u"content"_s].toString());
    int lost = 0;
    int duplicated = 0;
    for (const QString &content : expected) {
        const qsizetype count = held.count(content);
        lost += count == 0 ? 1 : 0;
        duplicated += count > 1 ? int(count - 1) : 0;
    }
    int usageLost = 0;
    int usageDuplicated = 0;
    QStringList usageTurns;
    for (const QJsonValue &record : stored[u"usage"_s].toArray()) {
        if (record[u"conversationID"_s].toInteger() == conversation[u"id"_s].toInteger())
            usageTurns.append(record[u"providerTurnID"_s].toString());
    }
    for (int n = 2; n <= messages; n += 2) {
        const qsizetype count = usageTurns.count(u"turn-%1"_s.arg(n));
        usageLost += count == 0 ? 1 : 0;
        usageDuplicated += count > 1 ? int(count - 1) : 0;
    }
    const int appendRequests = bed.cloud().requestCount(u"/api/desktop/ai-agent/messages/append"_s);
    const int connections = int(stored[u"connections"_s].toArray().size()) - connectionsBefore;

    qInfo("durability: messages=%d child runs=%d kills=%d (during start %d, right after an "
          "answer %d, between a turn's texts %d) failed runs=%d "
          "append requests=%d (repeated keys answered without storing: %d) mean message "
          "time=%lld us conversations=%d connection records=%d lost=%d duplicated=%d in "
          "order=%s usage lost=%d duplicated=%d",
          messages,
          runs,
          kills,
          startKills,
          answerKills,
          firstTextKills,
          failedRuns,
          appendRequests,
          appendRequests - int(held.size()),
          intervals > 0 ? intervalsUs / intervals : 0,
          conversations,
          connections,
          lost,
          duplicated,
          held == expected ? "yes" : "no",
          usageLost,
          usageDuplicated);

    QVERIFY(kills >= killTarget);
    QCOMPARE(conversations, 1);
    QCOMPARE(connections, 1);
    QVERIFY(firstTextKills >= 1);
    QCOMPARE(lost, 0);
    QCOMPARE(duplicated, 0);
    QCOMPARE(held, expected);
    QCOMPARE(usageLost, 0);
    QCOMPARE(usageDuplicated, 0);
}

ORVANE_TEST_MAIN(TestCloudDurability)
#include "tst_clouddurability.moc"
