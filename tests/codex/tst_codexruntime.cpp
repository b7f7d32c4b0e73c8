#include <codex/codexruntime.h>
#include <codex/utf8linereader.h>
#include <core/failure.h>
#include <core/orvanetools.h>

#include <testsupport.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/types.h>

using namespace orvane;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Message expected from every disconnection failure: calls while stopped, pending requests failed
// by a crash, a stop or destruction, and starts that are given up.
const QString kDisconnected = QStringLiteral("Codex bağlantısı kesildi.");

// Awaits the task and turns its outcome into a comparable string. A CodexThreadUnavailable message
// gets an "unavailable: " prefix, any other Failure gives its bare message, and a task that
// completes normally gives "<no failure>", so a test expecting a failure fails its QCOMPARE
// instead of passing silently.
template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        test::await(std::move(task));
    } catch (const CodexThreadUnavailable &failure) {
        return QStringLiteral("unavailable: ") + failure.message();
    } catch (const Failure &failure) {
        return failure.message();
    }
    return QStringLiteral("<no failure>");
}

// Signal 0 delivers nothing and only checks that the pid can be signalled. The call returns
// non-zero once no such process exists, so this becomes true only after the child has been reaped,
// not merely when it exits.
bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0;
}

// Parses a JSON literal from the test. Malformed text yields an empty object rather than an error,
// so a typo here shows up as a mismatched comparison.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Runs the fake agent through the runtime's real launch path: ORVANE_CODEX_BINARY points at it
// and its options travel in the tool bridge's argument list.
class Harness
{
public:
    // m_dir is declared before runtime, so it is constructed first and its paths are valid in
    // runtime's initializer; it is also destroyed after runtime. The session and codex paths are
    // only names at this point: the handshake test checks that the agent home does not exist until
    // start.
    explicit Harness(QStringList agentOptions = {})
        : runtime(m_dir.filePath(QStringLiteral("base/session")),
                  m_dir.filePath(QStringLiteral("base/codex")),
                  LocalMcpConfiguration{QStringLiteral("/opt/orvane/orvane_mirror_mcp"),
                                        agentOptions})
    {
        // Using the runtime as the context object ties the connection to the runtime's lifetime.
        // events keeps every event in arrival order, and tests index into it by position.
        QObject::connect(&runtime,
                         &CodexRuntime::eventReceived,
                         &runtime,
                         [this](const QJsonObject &event) { events.append(event); });
    }

    // One entry per event, in emission order, with an empty string for any event that has no
    // method.
    QStringList methods() const
    {
        QStringList names;
        for (const QJsonObject &event : events)
            names.append(event.value(QStringLiteral("method")).toString());
        return names;
    }

    qsizetype count(const QString &method) const { return methods().count(method); }

    // Sends one request and waits up to ten seconds. Each call takes the runtime's next request
    // id, which the tests that check ids must count.
    QJsonObject call(const QString &method, const QJsonObject &params = {})
    {
        return test::await(runtime.request(method, params), 10s);
    }

    // Asks the fake agent for its own process id; like any call, this uses up one request id.
    qint64 agentPid()
    {
        return call(QStringLiteral("fake/environment")).value(QStringLiteral("pid")).toInteger();
    }

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

private:
    QTemporaryDir m_dir;

public:
    CodexRuntime runtime;
    QList<QJsonObject> events;
};

} // namespace

// Every slot here runs the fake agent named by the variable that initTestCase sets. The one test
// that points the variable elsewhere puts it back.
class TestCodexRuntime final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Stops the run early if the fake agent is missing or cannot be executed, because every
        // runtime test depends on it.
        QVERIFY(QFileInfo(QStringLiteral(ORVANE_FAKE_AGENT_PATH)).isExecutable());
        qputenv("ORVANE_CODEX_BINARY", ORVANE_FAKE_AGENT_PATH);
    }

    void lineReaderSplitsOnEveryEnding_data()
    {
        // Each row feeds its chunks to the reader one append at a time and lists the complete
        // lines expected. Lines can end in LF, CR or CRLF, and an unfinished tail stays buffered
        // until its ending arrives.
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::newRow("lf") << QByteArrayList{"a\nb\n"} << QByteArrayList{"a", "b"};
        QTest::newRow("cr") << QByteArrayList{"a\rb\r"} << QByteArrayList{"a", "b"};
        QTest::newRow("crlf") << QByteArrayList{"a\r\nb\r\n"} << QByteArrayList{"a", "b"};
        // The lone CR at the end of the first chunk ends line a. The LF that opens the next chunk
        // must be taken as the rest of that CRLF, not as an extra empty line.
        QTest::newRow("crlf split across reads")
                << QByteArrayList{"a\r", "\nb\n"} << QByteArrayList{"a", "b"};
        // In "a\r\r\nb\n\n", the first CR ends a, the CRLF ends an empty line, LF ends b and the
        // last LF ends another empty line, giving a, "", b, "".
        QTest::newRow("empty line between")
                << QByteArrayList{"a\r\r\nb\n\n"} << QByteArrayList{"a", "", "b", ""};
        QTest::newRow("unfinished tail waits")
                << QByteArrayList{"a\nb", "c", "d\n"} << QByteArrayList{"a", "bcd"};
        QTest::newRow("ending after a long unfinished line")
                << QByteArrayList{"abc", "def", "ghi\r", "\njk\n"}
                << QByteArrayList{"abcdefghi", "jk"};
        // A multibyte sequence split between two reads is judged only once its line is complete,
        // so the first byte alone does not make the line malformed.
        QTest::newRow("multibyte split across reads")
                << QByteArrayList{"\xc4", "\x9f\n"} << QByteArrayList{"\xc4\x9f"};
        // Each line between ok and fine is malformed and is dropped without stopping the reader,
        // so the later line still comes through.
        QTest::newRow("malformed lines dropped")
                << QByteArrayList{"ok\n\xff\n\xc0\xaf\n\xed\xa0\x80\n\xf4\x90\x80\x80\n\xe2\x82\nfi"
                                  "ne\n"}
                << QByteArrayList{"ok", "fine"};
    }

    void lineReaderSplitsOnEveryEnding()
    {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QByteArrayList, lines);
        // Constructed without an argument, so it uses its default cap; none of these rows comes
        // near that cap.
        Utf8LineReader reader;
        QByteArrayList taken;
        // Drains every complete line after each append, so a line comes out as soon as its ending
        // arrives.
        for (const QByteArray &chunk : chunks) {
            reader.append(chunk);
            // takeLine yields an empty optional when no complete line is buffered, which ends the
            // loop until the next append.
            while (const auto line = reader.takeLine())
                taken.append(line->toByteArray());
        }
        QCOMPARE(taken, lines);
    }

    void lineReaderRefusesLinesOverItsCap_data()
    {
        // Rows for a 4-byte cap. The ending bytes do not count, so "abcd" fits and "abcde" trips
        // the cap. Once the cap trips, the reader yields nothing more, not even lines that arrive
        // later.
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<bool>("tooLong");
        QTest::newRow("at the cap")
                << QByteArrayList{"abcd\n", "x\n"} << QByteArrayList{"abcd", "x"} << false;
        QTest::newRow("the ending does not count")
                << QByteArrayList{"abcd\r\nx\r"} << QByteArrayList{"abcd", "x"} << false;
        QTest::newRow("finished line over the cap")
                << QByteArrayList{"ok\nabcde\nlater\n"} << QByteArrayList{"ok"} << true;
        // "abc" plus "de" reaches five bytes with no ending yet, so the cap applies to buffered
        // data before the line ends.
        QTest::newRow("unfinished line over the cap")
                << QByteArrayList{"ok\nabc", "de"} << QByteArrayList{"ok"} << true;
        QTest::newRow("over the cap byte by byte")
                << QByteArrayList{"a", "b", "c", "d", "e"} << QByteArrayList{} << true;
        // The over-long line ends in the second chunk next to a valid line, yet neither line is
        // returned.
        QTest::newRow("nothing after the fault")
                << QByteArrayList{"abcde", "\nfine\n"} << QByteArrayList{} << true;
    }

    void lineReaderRefusesLinesOverItsCap()
    {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QByteArrayList, lines);
        QFETCH(bool, tooLong);
        // Cap of four bytes per line, not counting the ending.
        Utf8LineReader reader(4);
        QByteArrayList taken;
        for (const QByteArray &chunk : chunks) {
            reader.append(chunk);
            while (const auto line = reader.takeLine())
                taken.append(line->toByteArray());
        }
        QCOMPARE(taken, lines);
        QCOMPARE(reader.lineTooLong(), tooLong);
        // After a fault the buffer is emptied too, so a line that never ends cannot keep growing
        // memory.
        if (tooLong)
            QCOMPARE(reader.bufferedBytes(), 0);
        // clear resets the fault flag as well as the buffer, so the same reader works again
        // afterwards.
        reader.clear();
        reader.append("next\n");
        QCOMPARE(reader.takeLine(), std::optional<QByteArrayView>("next"));
    }

    void startRunsHandshakeWithFilteredEnvironment()
    {
        // An API key, a CODEX_ variable and a neutral marker are set before the child launches, so
        // its environment shows which variables the runtime strips and which it passes through.
        qputenv("OPENAI_API_KEY", "sk-must-not-leak");
        qputenv("CODEX_SANDBOX", "seatbelt");
        qputenv("ORVANE_RUNTIME_TEST_MARKER", "kept");
        Harness h;
        // The agent home is created by start, not by construction.
        QVERIFY(!QFileInfo::exists(h.runtime.agentHome()));
        test::await(h.runtime.start(), 10s);
        // Unset right after start, because the child's environment was fixed when it launched.
        qunsetenv("OPENAI_API_KEY");
        qunsetenv("CODEX_SANDBOX");
        QVERIFY(h.runtime.isRunning());
        test::await(h.runtime.start(), 10s); // a second start keeps the running child

        const QJsonArray lines
                = h.call(QStringLiteral("fake/history")).value(QStringLiteral("lines")).toArray();
        QCOMPARE(lines.size(), 3); // initialize, initialized, history: no second initialize
        const QString initialize = lines.at(0).toString();
        // The raw line must begin with id, then method, then params, so this checks the order of
        // fields as well as their content.
        QVERIFY2(initialize.startsWith(
                         QStringLiteral(R"({"id":1,"method":"initialize","params":{)")),
                 qPrintable(initialize));
        QCOMPARE(
                QJsonDocument::fromJson(initialize.toUtf8())
                        .object()
                        .value(QStringLiteral("params"))
                        .toObject(),
                object(R"({"clientInfo":{"name":"orvane_ai","title":"Orvane AI","version":"0.1.0"},)"
                       R"("capabilities":{"experimentalApi":false}})"));
        // The initialized notification has no id and an empty params object.
        QCOMPARE(lines.at(1).toString(), QStringLiteral(R"({"method":"initialized","params":{}})"));
        // Id 3 shows the sequence 1 initialize, 2 history, 3 echo; the second start took no id.
        QCOMPARE(h.call(QStringLiteral("fake/echo")).value(QStringLiteral("line")).toString(),
                 QStringLiteral(R"({"id":3,"method":"fake/echo","params":{}})"));

        const QJsonObject child = h.call(QStringLiteral("fake/environment"));
        const QJsonObject environment = child.value(QStringLiteral("environment")).toObject();
        // Only CODEX_HOME may carry the CODEX_ prefix, and no OPENAI_ variable may reach the
        // child.
        for (const QString &name : environment.keys()) {
            QVERIFY2(name == u"CODEX_HOME"
                             || (!name.startsWith(u"CODEX_") && !name.startsWith(u"OPENAI_")),
                     qPrintable(name));
        }
        QCOMPARE(environment.value(QStringLiteral("CODEX_HOME")).toString(), h.runtime.agentHome());
        QCOMPARE(environment.value(QStringLiteral("ORVANE_RUNTIME_TEST_MARKER")).toString(),
                 QStringLiteral("kept"));
        QCOMPARE(QFileInfo(child.value(QStringLiteral("cwd")).toString()).canonicalFilePath(),
                 QFileInfo(h.runtime.workingDirectory()).canonicalFilePath());
        // The child must have received exactly the arguments commandLine builds from the tool
        // bridge. They are compared as lists, so order and count both matter.
        QCOMPARE(child.value(QStringLiteral("arguments")).toArray().toVariantList(),
                 QVariant(CodexRuntime::commandLine(h.runtime.toolBridge())).toList());
        test::await(h.runtime.stop(), 10s);
    }

    void outputLinesEndingInLfCrOrCrLf_data()
    {
        // Each row names the ending the fake agent writes after each output line, passed to it as
        // --line-ending.
        QTest::addColumn<QString>("ending");
        QTest::newRow("lf") << QStringLiteral("lf");
        QTest::newRow("cr") << QStringLiteral("cr");
        QTest::newRow("crlf") << QStringLiteral("crlf");
    }

    void outputLinesEndingInLfCrOrCrLf()
    {
        QFETCH(QString, ending);
        Harness h({QStringLiteral("--line-ending"), ending});
        test::await(h.runtime.start(), 10s);
        // The agent writes three delta notifications before its reply. Each must become its own
        // event, whatever the ending.
        QCOMPARE(h.call(QStringLiteral("fake/flood"), object(R"({"count":3})"))
                         .value(QStringLiteral("count"))
                         .toInt(),
                 3);
        QCOMPARE(h.count(QStringLiteral("item/agentMessage/delta")), 3);
        // The non-ASCII text of a delta must decode intact with every ending.
        QCOMPARE(h.events.at(2)
                         .value(QStringLiteral("params"))
                         .toObject()
                         .value(QStringLiteral("delta"))
                         .toString(),
                 QStringLiteral("parça 2 "));
        test::await(h.runtime.stop(), 10s);
    }

    void malformedOutputIsSkipped()
    {
        Harness h;
        test::await(h.runtime.start(), 10s);
        // Sent base64-encoded inside the request so that invalid bytes survive JSON transport; the
        // agent writes them back unchanged as its output.
        const QByteArray raw
                = "{\"method\":\"bad/utf8\",\"params\":{\"t\":\"\xc3\x28\"}}\n"
                  "{\"method\":\"bad/overlong\",\"params\":{\"t\":\"\xc0\xaf\"}}\n"
                  "{\"method\":\"bad/surrogate\",\"params\":{\"t\":\"\xed\xa0\x80\"}}\n"
                  "not json at all\n"
                  "[\"an\",\"array\"]\n"
                  "{\"method\":\"ok/1\",\"params\":{}}\r\n"
                  "{\"method\":\"ok/2\",\"params\":{\"t\":\"ğüşİ\"}}\n"
                  "{\"id\":null,\"method\":\"ok/3\"}\n"
                  "{\"id\":\"2\",\"result\":{\"stray\":true}}\n"
                  "{\"id\":2.5,\"result\":{\"stray\":true}}\n";
        h.call(QStringLiteral("fake/raw"),
               QJsonObject{{QStringLiteral("base64"), QString::fromLatin1(raw.toBase64())}});
        // Only three events come out. The malformed byte lines, the non-JSON line, the JSON array
        // and the two strays are dropped, while ok/1 with CRLF and ok/3 with a null id are
        // published as notifications.
        QCOMPARE(h.methods(), (QStringList{u"ok/1"_s, u"ok/2"_s, u"ok/3"_s}));
        // Valid multibyte UTF-8 in params reaches the listener unchanged.
        QCOMPARE(h.events.at(1)
                         .value(QStringLiteral("params"))
                         .toObject()
                         .value(QStringLiteral("t"))
                         .toString(),
                 QStringLiteral("ğüşİ"));
        // Strays with the id "2" or 2.5 did not answer request 2; the stream goes on.
        QCOMPARE(h.call(QStringLiteral("fake/echo"))
                         .value(QStringLiteral("line"))
                         .toString()
                         .left(7),
                 QStringLiteral(R"({"id":3)"));
        // Malformed output is skipped, not treated as a fault: the child keeps running, unlike
        // after an over-long line.
        QVERIFY(h.runtime.isRunning());
        test::await(h.runtime.stop(), 10s);
    }

    void serverRequests_data()
    {
        // Columns: the method of a request the agent sends to the client, its id, whether the
        // runtime publishes it as an event, and the exact line the agent receives back.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QJsonValue>("id");
        QTest::addColumn<bool>("published");
        QTest::addColumn<QString>("reply");
        QTest::newRow("command approval")
                << QStringLiteral("item/commandExecution/requestApproval") << QJsonValue(7) << true
                << QStringLiteral(R"({"id":7,"result":{"decision":"accept"}})");
        QTest::newRow("file change approval, string id")
                << QStringLiteral("item/fileChange/requestApproval")
                << QJsonValue(QStringLiteral("req-ğ")) << true
                << QStringLiteral(R"({"id":"req-ğ","result":{"decision":"accept"}})");
        // Id 0 checks that a zero id still counts as present and is echoed back.
        QTest::newRow("permissions approval, id 0")
                << QStringLiteral("item/permissions/requestApproval") << QJsonValue(0) << true
                << QStringLiteral(R"({"id":0,"result":{"decision":"accept"}})");
        // Methods that are not published are answered by the runtime itself with the JSON-RPC
        // method-not-found code -32601, and listeners never see them.
        QTest::newRow("elicitation refused")
                << QStringLiteral("mcpServer/elicitation/request") << QJsonValue(3) << false
                << QStringLiteral(
                           R"({"id":3,"error":{"code":-32601,"message":"Client capability not supported"}})");
        QTest::newRow("tool call refused, string id")
                << QStringLiteral("item/tool/call") << QJsonValue(QStringLiteral("x")) << false
                << QStringLiteral(
                           R"({"id":"x","error":{"code":-32601,"message":"Client capability not supported"}})");
    }

    void serverRequests()
    {
        QFETCH(QString, method);
        QFETCH(QJsonValue, id);
        QFETCH(bool, published);
        QFETCH(QString, reply);
        Harness h;
        // A second listener, connected after the harness's own, answers each published server
        // request with accept. It uses the _requestId and _generation that the runtime added to
        // params, and runDetached sends the reply without awaiting it here.
        QObject::connect(
                &h.runtime,
                &CodexRuntime::eventReceived,
                &h.runtime,
                [&h](const QJsonObject &event) {
                    const QJsonValue requestId = event.value(QStringLiteral("params"))
                                                         .toObject()
                                                         .value(QStringLiteral("_requestId"));
                    const quint64 generation = quint64(event.value(QStringLiteral("params"))
                                                               .toObject()
                                                               .value(QStringLiteral("_generation"))
                                                               .toInteger());
                    // Notifications and refused requests carry no _requestId, so only published
                    // approvals get an answer.
                    if (!requestId.isUndefined())
                        runDetached(
                                h.runtime.respondToServerRequest(
                                        requestId, object(R"({"decision":"accept"})"), generation),
                                &h.runtime,
                                QStringLiteral("test reply"));
                });
        test::await(h.runtime.start(), 10s);
        const QJsonObject params{{QStringLiteral("reason"), QStringLiteral("needs approval")}};
        // fake/serverRequest makes the agent send the request and report the line it got back.
        const QJsonObject result = h.call(QStringLiteral("fake/serverRequest"),
                                          QJsonObject{{QStringLiteral("id"), id},
                                                      {QStringLiteral("method"), method},
                                                      {QStringLiteral("params"), params}});
        QCOMPARE(result.value(QStringLiteral("line")).toString(), reply);
        if (published) {
            QCOMPARE(h.events.size(), 1);
            QJsonObject expectedParams = params;
            expectedParams.insert(QStringLiteral("_requestId"), id);
            // Generation 1, because this is the runtime's first child.
            expectedParams.insert(QStringLiteral("_generation"), 1);
            QCOMPARE(h.events.first(),
                     (QJsonObject{{QStringLiteral("method"), method},
                                  {QStringLiteral("params"), expectedParams}}));
        } else {
            QVERIFY(h.events.isEmpty());
        }
        test::await(h.runtime.stop(), 10s);
    }

    void callsWhileStoppedFail()
    {
        // Before any start, requests and answers both fail at once. After a start and a stop, an
        // answer for generation 1 also fails, because no child is running.
        Harness h;
        QCOMPARE(failureOf(h.runtime.request(QStringLiteral("account/read"))), kDisconnected);
        QCOMPARE(failureOf(h.runtime.respondToServerRequest(QJsonValue(1), {}, 0)), kDisconnected);
        // A refused call does not start a child, so the generation is still 0.
        QCOMPARE(h.runtime.generation(), quint64(0));
        test::await(h.runtime.start(), 10s);
        test::await(h.runtime.stop(), 10s);
        QCOMPARE(failureOf(h.runtime.respondToServerRequest(QJsonValue(1), {}, 1)), kDisconnected);
        QVERIFY(h.events.isEmpty());
    }

    void errorResponsesBecomeFailures_data()
    {
        // Each row maps an error object or value that the fake agent returns to the failure
        // message the runtime raises. The no-rollout case becomes CodexThreadUnavailable, which
        // shows up through failureOf's prefix.
        QTest::addColumn<QJsonValue>("error");
        QTest::addColumn<QString>("failure");
        QTest::newRow("no rollout")
                << QJsonValue(object(
                           R"({"code":-32600,"message":"No rollout found for thread id 019a"})"))
                << QStringLiteral("unavailable: Bu boş konuşmanın yerel Codex kaydı bulunamadı.");
        QTest::newRow("usage limit code")
                << QJsonValue(object(R"({"message":"x","codexErrorInfo":"UsageLimitExceeded"})"))
                << QStringLiteral("Codex kullanım sınırına ulaşıldı. Daha sonra tekrar deneyin.");
        QTest::newRow("refused connection")
                << QJsonValue(object(R"({"message":"Connection refused"})"))
                << QStringLiteral("Ağ bağlantısı kullanılamıyor.");
        // A string error does not get the no-rollout treatment, despite its text; it gives the
        // generic message.
        QTest::newRow("plain text error is no rollout message")
                << QJsonValue(QStringLiteral("no rollout found for thread id 1"))
                << QStringLiteral("Codex işlemi başarısız.");
        QTest::newRow("unknown") << QJsonValue(object(R"({"code":-32603,"message":"boom"})"))
                                 << QStringLiteral("Codex işlemi başarısız.");
    }

    void errorResponsesBecomeFailures()
    {
        QFETCH(QJsonValue, error);
        QFETCH(QString, failure);
        Harness h;
        test::await(h.runtime.start(), 10s);
        QCOMPARE(failureOf(h.runtime.request(QStringLiteral("fake/error"),
                                             QJsonObject{{QStringLiteral("error"), error}})),
                 failure);
        // A reply without a result field resolves to an empty object instead of failing.
        QCOMPARE(h.call(QStringLiteral("fake/noResult")), QJsonObject());
        test::await(h.runtime.stop(), 10s);
    }

    void lateResponseIsDropped()
    {
        Harness h;
        test::await(h.runtime.start(), 10s);
        // A 150 ms timeout against a reply delayed 600 ms makes the caller fail with the timeout
        // message, while the child keeps running.
        h.runtime.setRequestTimeout(150ms);
        QCOMPARE(
                failureOf(h.runtime.request(QStringLiteral("fake/delay"), object(R"({"ms":600})"))),
                QStringLiteral("Codex yanıt süresi doldu. Bağlantıyı yenileyin."));
        h.runtime.setRequestTimeout(10s);
        // The next request waits behind the late reply, which must not be taken for its answer.
        QCOMPARE(h.call(QStringLiteral("fake/ping")), object(R"({"method":"fake/ping"})"));
        // A reply that arrives after its timeout is neither an event nor a fault: the runtime
        // keeps running and publishes nothing.
        QVERIFY(h.runtime.isRunning());
        QVERIFY(h.events.isEmpty());
        test::await(h.runtime.stop(), 10s);
    }

    void repliesAreMatchedById()
    {
        // The three held requests get ids in order, and fake/release answers them in reverse. Each
        // task must still receive the reply carrying its own tag, so matching goes by id, not by
        // arrival order.
        Harness h;
        test::await(h.runtime.start(), 10s);
        std::vector<QCoro::Task<QJsonObject>> held;
        // This relies on each hold request being written before its task is awaited, because
        // fake/release must find all three held.
        for (int tag = 0; tag < 3; ++tag)
            held.push_back(h.runtime.request(QStringLiteral("fake/hold"),
                                             QJsonObject{{QStringLiteral("tag"), tag}}));
        h.call(QStringLiteral("fake/release")); // answers the held ones last to first
        for (int tag = 0; tag < 3; ++tag)
            QCOMPARE(test::await(std::move(held[tag]), 5s),
                     (QJsonObject{{QStringLiteral("tag"), tag}}));
        test::await(h.runtime.stop(), 10s);
    }

    void crashPublishesOneEventAndFailsPending()
    {
        // Kills the child with SIGKILL while a request is held. The pending request fails with the
        // disconnection message, and exactly one runtime/crashed event carries the generation.
        Harness h;
        test::await(h.runtime.start(), 10s);
        const auto echoedId = [&h] {
            const QString line
                    = h.call(QStringLiteral("fake/echo")).value(QStringLiteral("line")).toString();
            return QJsonDocument::fromJson(line.toUtf8())
                    .object()
                    .value(QStringLiteral("id"))
                    .toInteger();
        };
        // Id 2, because initialize took 1.
        const qint64 firstId = echoedId();
        auto pending = h.runtime.request(QStringLiteral("fake/hold"));
        const qint64 pid = h.agentPid();
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QCOMPARE(failureOf(std::move(pending)), kDisconnected);
        QVERIFY(test::waitUntil([&] { return h.count(QStringLiteral("runtime/crashed")) > 0; },
                                5s));
        // A further 200 ms gives any duplicate crash event time to arrive before the single-event
        // check.
        test::spin(200ms);
        QCOMPARE(h.methods(), QStringList{QStringLiteral("runtime/crashed")});
        QCOMPARE(h.events.first().value(QStringLiteral("params")).toObject(),
                 object(R"({"generation":1})"));
        QVERIFY(!h.runtime.isRunning());
        // After a crash the runtime does not restart by itself; requests fail until start is
        // called again.
        QCOMPARE(failureOf(h.runtime.request(QStringLiteral("fake/echo"))), kDisconnected);

        // A new child continues the id sequence instead of starting over.
        test::await(h.runtime.start(), 10s);
        QCOMPARE(firstId, 2);
        QCOMPARE(echoedId(),
                 6); // 3 hold, 4 environment, 5 initialize; a refused request takes none
        // Each start raises the generation, so the second child's crash event carries 2.
        QCOMPARE(h.runtime.generation(), quint64(2));
        QCOMPARE(::kill(pid_t(h.agentPid()), SIGKILL), 0);
        QVERIFY(test::waitUntil([&] { return h.count(QStringLiteral("runtime/crashed")) == 2; },
                                5s));
        QCOMPARE(h.events.last().value(QStringLiteral("params")).toObject(),
                 object(R"({"generation":2})"));
    }

    void stopFailsPendingWithoutCrashEvent()
    {
        // A stop fails the held request the same way a kill does, but publishes no crash event.
        Harness h;
        test::await(h.runtime.start(), 10s);
        const qint64 pid = h.agentPid();
        auto pending = h.runtime.request(QStringLiteral("fake/hold"));
        test::await(h.runtime.stop(), 10s);
        QCOMPARE(failureOf(std::move(pending)), kDisconnected);
        QVERIFY(!h.runtime.isRunning());
        QVERIFY(test::waitUntil([&] { return processGone(pid); }, 5s));
        // The extra spin lets a late crash event arrive, if one were emitted, before asserting
        // there is none.
        test::spin(100ms);
        QVERIFY(h.events.isEmpty());
    }

    void stopEscalates_data()
    {
        // The rows set how the fake agent reacts to a stop: it ends when its input closes, ignores
        // closed input, or also ignores SIGTERM. terminated says whether its signal log must
        // mention TERM.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("terminated");
        QTest::newRow("ends on closed input") << QStringList{} << false;
        QTest::newRow("ignores closed input: terminate")
                << QStringList{QStringLiteral("--ignore-stdin-close")} << false;
        QTest::newRow("ignores terminate too: kill")
                << QStringList{QStringLiteral("--ignore-stdin-close"),
                               QStringLiteral("--ignore-sigterm")}
                << true;
    }

    void stopEscalates()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, terminated);
        QTemporaryDir dir;
        const QString signalLog = dir.filePath(QStringLiteral("signals"));
        // The fake agent records the signals it receives in signalLog; the row's options come
        // first.
        Harness h(options + QStringList{QStringLiteral("--signal-log"), signalLog});
        // 300 ms per stop stage keeps the escalation short, well inside the five seconds given to
        // stop.
        h.runtime.setStopTimeouts(300ms, 300ms);
        test::await(h.runtime.start(), 10s);
        const qint64 pid = h.agentPid();
        test::await(h.runtime.stop(), 5s);
        QVERIFY(!h.runtime.isRunning());
        QVERIFY(test::waitUntil([&] { return processGone(pid); }, 5s));
        QFile log(signalLog);
        // If the log cannot be opened, noted is empty and counts as no TERM.
        const QByteArray noted = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        QCOMPARE(noted.contains("TERM"), terminated);
        test::spin(100ms);
        QVERIFY(h.events.isEmpty());
    }

    // A failed start is its caller's failure only: no crash event, so that a supervisor does
    // not restart a second time.
    void startFailures_data()
    {
        // Each row names what the fake agent does when initialize arrives, and the failure start
        // must raise as a result.
        QTest::addColumn<QString>("onInitialize");
        QTest::addColumn<QString>("failure");
        QTest::newRow("exits during initialize") << QStringLiteral("exit") << kDisconnected;
        // A line with no end during initialize trips the line cap and ends the child, which start
        // reports as a disconnection.
        QTest::newRow("endless line during initialize")
                << QStringLiteral("endless-line") << kDisconnected;
        QTest::newRow("initialize refused")
                << QStringLiteral("error") << QStringLiteral("Codex işlemi başarısız.");
        QTest::newRow("initialize unanswered")
                << QStringLiteral("hang")
                << QStringLiteral("Codex yanıt süresi doldu. Bağlantıyı yenileyin.");
    }

    void startFailures()
    {
        QFETCH(QString, onInitialize);
        QFETCH(QString, failure);
        Harness h({QStringLiteral("--on-initialize"), onInitialize});
        // Only the hang row needs a short timeout, since the timeout produces its message. The
        // other rows keep ten seconds so that a timeout cannot hide their real failure.
        h.runtime.setRequestTimeout(onInitialize == u"hang" ? 300ms : 10s);
        QCOMPARE(failureOf(h.runtime.start()), failure);
        QVERIFY(!h.runtime.isRunning());
        test::spin(100ms);
        QVERIFY(h.events.isEmpty());
        QCOMPARE(failureOf(h.runtime.request(QStringLiteral("fake/echo"))), kDisconnected);
        // The failed start still used up generation 1.
        QCOMPARE(h.runtime.generation(), quint64(1));
    }

    // Nobody talks to a child before its handshake is over: a second start joins the one in
    // progress, and a request waits for it.
    void callersDuringStartWaitForTheHandshake_data()
    {
        QTest::addColumn<bool>("secondStart");
        QTest::newRow("second start") << true;
        QTest::newRow("request") << false;
    }

    void callersDuringStartWaitForTheHandshake()
    {
        QFETCH(bool, secondStart);
        // The agent delays its initialize reply by 300 ms, and a second start or a request arrives
        // in that window. The history must still begin with initialize and initialized, proving
        // nothing was written earlier, and generation 1 shows that no second child was launched.
        Harness h({QStringLiteral("--initialize-delay"), QStringLiteral("300")});
        auto first = h.runtime.start();
        QJsonArray lines;
        if (secondStart) {
            // The second start is awaited while the first is still in its handshake; it returns
            // only once that handshake is done.
            test::await(h.runtime.start(), 10s);
            lines = h.call(QStringLiteral("fake/history")).value(QStringLiteral("lines")).toArray();
        } else {
            lines = h.call(QStringLiteral("fake/history")).value(QStringLiteral("lines")).toArray();
        }
        // The first start is awaited last and must also have succeeded.
        test::await(std::move(first), 10s);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(0).toString().contains(QStringLiteral(R"("method":"initialize")")));
        QCOMPARE(lines.at(1).toString(), QStringLiteral(R"({"method":"initialized","params":{}})"));
        QCOMPARE(h.runtime.generation(), quint64(1));
        test::await(h.runtime.stop(), 10s);
    }

    // The runtime may go away while callers wait for its start: each hears that the agent is
    // gone, and the child does not outlive it.
    void destroyedDuringStartFailsEveryCaller()
    {
        QTemporaryDir dir;
        // The child writes its pid to a file because agentPid cannot be asked before the handshake
        // ends.
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        auto h = std::make_unique<Harness>(QStringList{QStringLiteral("--initialize-delay"),
                                                       QStringLiteral("300"),
                                                       QStringLiteral("--pid-file"),
                                                       pidFile});
        auto first = h->runtime.start();
        auto second = h->runtime.start();
        auto asking = h->runtime.request(QStringLiteral("fake/echo"));
        // The pid file has content only once the child runs, so the runtime is destroyed with a
        // live child mid-handshake.
        QVERIFY(test::waitUntil([&] { return QFileInfo(pidFile).size() > 0; }, 5s));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const qint64 pid = file.readAll().toLongLong();
        // Destroys the runtime while both starts and the request are still waiting. The tasks
        // outlive it, and each must fail with the disconnection message.
        h.reset();
        QCOMPARE(failureOf(std::move(first)), kDisconnected);
        QCOMPARE(failureOf(std::move(second)), kDisconnected);
        QCOMPARE(failureOf(std::move(asking)), kDisconnected);
        QVERIFY(test::waitUntil([&] { return processGone(pid); }, 5s));
        test::spin(50ms); // lets the reaped process object go
    }

    // A stop that comes during a start gives it up at once, rather than waiting for a handshake
    // that may never come, and stops its child.
    void stopDuringStartGivesItUp_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("slow handshake")
                << QStringList{QStringLiteral("--initialize-delay"), QStringLiteral("300")};
        QTest::newRow("no handshake ever")
                << QStringList{QStringLiteral("--on-initialize"), QStringLiteral("hang")};
    }

    void stopDuringStartGivesItUp()
    {
        QFETCH(QStringList, options);
        Harness h(options);
        // A 20 s request timeout is far above this test's waits, so the start fails because of the
        // stop, with the disconnection message, not the timeout message.
        h.runtime.setRequestTimeout(20s);
        auto starting = h.runtime.start();
        // isRunning turns true once the child process is up, before the handshake ends, which is
        // the window this test needs.
        QVERIFY(test::waitUntil([&] { return h.runtime.isRunning(); }));
        auto stopping = h.runtime.stop();
        QCOMPARE(failureOf(std::move(starting)), kDisconnected);
        // The stop must still finish, and its child must end, even when the handshake never comes.
        test::await(std::move(stopping), 30s);
        QVERIFY(!h.runtime.isRunning());
        QCOMPARE(failureOf(h.runtime.request(QStringLiteral("fake/echo"))), kDisconnected);
        test::spin(100ms);
        QVERIFY(h.events.isEmpty());
    }

    // A start that comes during a stop waits for it and then runs a new child; the stop fails
    // only the requests of the child it ended.
    void startDuringStopWaitsThenStarts_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("ends on closed input") << QStringList{};
        QTest::newRow("ignores closed input")
                << QStringList{QStringLiteral("--ignore-stdin-close")};
    }

    void startDuringStopWaitsThenStarts()
    {
        QFETCH(QStringList, options);
        Harness h(options);
        // Short stop stages bound how long the old child takes to end in the row where it ignores
        // closed input.
        h.runtime.setStopTimeouts(300ms, 300ms);
        test::await(h.runtime.start(), 10s);
        const qint64 oldPid = h.agentPid();
        auto held = h.runtime.request(QStringLiteral("fake/hold"));
        auto stopping = h.runtime.stop();
        // Issued while the stop is still running. starting is awaited first, and by the time it
        // completes, stopping must finish within a second.
        auto starting = h.runtime.start();
        test::await(std::move(starting), 10s);
        test::await(std::move(stopping), 1s);
        // The stop fails only the request held by the child it ended; the new child's start is
        // unaffected.
        QCOMPARE(failureOf(std::move(held)), kDisconnected);
        QVERIFY(h.runtime.isRunning());
        // Generation 2: one for the first child and one for the new one.
        QCOMPARE(h.runtime.generation(), quint64(2));
        // Checked without waiting: the old child must already be gone by the time the new start
        // completes.
        QVERIFY(processGone(oldPid));
        QVERIFY(h.agentPid() != oldPid);
        test::spin(100ms);
        QVERIFY(h.events.isEmpty());
        test::await(h.runtime.stop(), 10s);
    }

    // An approval asked by one child must never reach the next one.
    void answerForAnEndedChildIsDropped()
    {
        Harness h;
        // Captures diagnostic output so the dropped answer can be checked by its log message.
        test::DiagnosticCapture log;
        test::await(h.runtime.start(), 10s);
        auto asking = h.runtime.request(
                QStringLiteral("fake/serverRequest"),
                object(R"({"id":5,"method":"item/commandExecution/requestApproval","params":{"command":"rm -rf x"}})"));
        // The agent's request with id 5 must be published with _requestId 5 and _generation 1
        // before the child is stopped.
        QVERIFY(test::waitUntil([&] { return !h.events.isEmpty(); }, 5s));
        const QJsonObject params = h.events.first().value(QStringLiteral("params")).toObject();
        QCOMPARE(params.value(QStringLiteral("_requestId")), QJsonValue(5));
        QCOMPARE(params.value(QStringLiteral("_generation")), QJsonValue(1));

        test::await(h.runtime.stop(), 10s);
        QCOMPARE(failureOf(std::move(asking)), kDisconnected);
        test::await(h.runtime.start(), 10s);
        // The answer names generation 1 while generation 2 runs. It fails with the disconnection
        // message, is logged, and is never written to the new child.
        QCOMPARE(failureOf(h.runtime.respondToServerRequest(
                         QJsonValue(5), object(R"({"decision":"accept"})"), 1)),
                 kDisconnected);
        QVERIFY(log.contains(
                QStringLiteral("dropped the answer to request 5 of agent 1 (agent 2 runs now)")));
        const QJsonArray lines
                = h.call(QStringLiteral("fake/history")).value(QStringLiteral("lines")).toArray();
        QCOMPARE(lines.size(), 3); // initialize, initialized, history: no answer
        test::await(h.runtime.stop(), 10s);
    }

    // A child that never ends its line is ended like one that crashed, before its line can
    // take the memory.
    void endlessLineIsAProtocolFault()
    {
        Harness h;
        test::DiagnosticCapture log;
        test::await(h.runtime.start(), 10s);
        const qint64 pid = h.agentPid();
        // The request fails because the runtime ends the child once its line passes
        // Utf8LineReader::kMaxLineBytes. Exactly one crash event with generation 1 follows.
        QCOMPARE(failureOf(h.runtime.request(QStringLiteral("fake/endlessLine"))), kDisconnected);
        QVERIFY(test::waitUntil([&] { return !h.events.isEmpty(); }, 5s));
        QCOMPARE(h.events,
                 (QList<QJsonObject>{
                         object(R"({"method":"runtime/crashed","params":{"generation":1}})")}));
        QVERIFY(!h.runtime.isRunning());
        QVERIFY(test::waitUntil([&] { return processGone(pid); }, 5s));
        QVERIFY(log.contains(QStringLiteral("wrote a line longer than %1 bytes")
                                     .arg(Utf8LineReader::kMaxLineBytes)));
        // A restart after the protocol fault works normally, so the reader's fault state does not
        // carry over to the new child.
        test::await(h.runtime.start(), 10s);
        QCOMPARE(h.call(QStringLiteral("fake/ping")), object(R"({"method":"fake/ping"})"));
        test::await(h.runtime.stop(), 10s);
    }

    void startFailsWhenExecutableCannotRun()
    {
        QTemporaryDir dir;
        const QString notExecutable = dir.filePath(QStringLiteral("codex"));
        QFile file(notExecutable);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a program");
        file.close();
        // Owner read and write only, with no execute bit, so launching the file fails.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        qputenv("ORVANE_CODEX_BINARY", QFile::encodeName(notExecutable));
        Harness h;
        const QString failure = failureOf(h.runtime.start());
        // Restored before the comparison, because a failing QCOMPARE returns from the test and
        // would leave the bad path set for later tests.
        qputenv("ORVANE_CODEX_BINARY", ORVANE_FAKE_AGENT_PATH);
        // A launch failure has its own message, distinct from a disconnection, and publishes no
        // event.
        QCOMPARE(failure, QStringLiteral("Codex process başlamadı. Kurulumu kontrol edin."));
        QVERIFY(!h.runtime.isRunning());
        test::spin(100ms);
        QVERIFY(h.events.isEmpty());
    }

    // A listener may tear the runtime down from inside the event it is handed: the rest of the
    // read must not touch the destroyed object, the child must not outlive it, and the caller
    // still waiting for a reply must hear about it.
    void listenerMayDestroyRuntime()
    {
        auto h = std::make_unique<Harness>();
        test::await(h->runtime.start(), 10s);
        const qint64 pid = h->agentPid();
        int deltas = 0;
        // This connection has no context object. It is removed when the runtime, its sender, is
        // destroyed, so the listener sees only the first of the 200 deltas.
        QObject::connect(&h->runtime, &CodexRuntime::eventReceived, [&](const QJsonObject &) {
            if (++deltas == 1)
                h.reset();
        });
        // The request is made before the reset. Its task outlives the runtime and must fail with
        // the disconnection message.
        auto flood = h->runtime.request(QStringLiteral("fake/flood"), object(R"({"count":200})"));
        QCOMPARE(failureOf(std::move(flood)), kDisconnected);
        // Still 1: after the reset, nothing further from the same read reaches a listener.
        QCOMPARE(deltas, 1);
        QVERIFY(test::waitUntil([&] { return processGone(pid); }, 5s));
    }
};

// The moc include that follows is needed because the Q_OBJECT class is declared in this source
// file.
ORVANE_TEST_MAIN(TestCodexRuntime)
#include "tst_codexruntime.moc"
