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

const QString kDisconnected = QStringLiteral("Codex bağlantısı kesildi.");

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

bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0;
}

QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Runs the fake agent through the runtime's real launch path: ORVANE_CODEX_BINARY points at it
// and its options travel in the tool bridge's argument list.
class Harness
{
public:
    explicit Harness(QStringList agentOptions = {})
        : runtime(m_dir.filePath(QStringLiteral("base/session")), m_dir.filePath(QStringLiteral("base/codex")),
                  LocalMcpConfiguration{QStringLiteral("/opt/orvane/orvane_mirror_mcp"), agentOptions})
    {
        QObject::connect(&runtime, &CodexRuntime::eventReceived, &runtime,
                         [this](const QJsonObject &event) { events.append(event); });
    }

    QStringList methods() const
    {
        QStringList names;
        for (const QJsonObject &event : events)
            names.append(event.value(QStringLiteral("method")).toString());
        return names;
    }

    qsizetype count(const QString &method) const { return methods().count(method); }

    QJsonObject call(const QString &method, const QJsonObject &params = {})
    {
        return test::await(runtime.request(method, params), 10s);
    }

    qint64 agentPid() { return call(QStringLiteral("fake/environment")).value(QStringLiteral("pid")).toInteger(); }

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

private:
    QTemporaryDir m_dir;

public:
    CodexRuntime runtime;
    QList<QJsonObject> events;
};

} // namespace

class TestCodexRuntime final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QFileInfo(QStringLiteral(ORVANE_FAKE_AGENT_PATH)).isExecutable());
        qputenv("ORVANE_CODEX_BINARY", ORVANE_FAKE_AGENT_PATH);
    }

    void discoveryCandidatesFollowPathThenFixedPlaces()
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/a::/b"));
        environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent-home"));
        QCOMPARE(CodexRuntime::discoveryCandidates(environment).mid(0, 7),
                 (QStringList{u"/a/codex"_s, u"/codex"_s, u"/b/codex"_s, u"/opt/homebrew/bin/codex"_s, u"/usr/local/bin/codex"_s,
                              u"/nonexistent-home/.local/bin/codex"_s,
                              u"/Applications/Codex.app/Contents/Resources/codex"_s}));

        // No PATH and no HOME count as empty.
        const QStringList bare = CodexRuntime::discoveryCandidates(QProcessEnvironment());
        QCOMPARE(bare.first(), QStringLiteral("/codex"));
        QVERIFY(bare.contains(QStringLiteral("/.local/bin/codex")));
    }

    void discoverySearchesAgentTreesRecursively()
    {
        QTemporaryDir home;
        const QString extensions = home.filePath(QStringLiteral(".vscode/extensions"));
        const auto touch = [&](const QString &relative) {
            const QString path = extensions + u'/' + relative;
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        };
        touch(QStringLiteral("codex-1.2/deep/er/codex"));
        touch(QStringLiteral("codex-1.2/bin/codex.js"));
        touch(QStringLiteral("openai.chatgpt-26.5/bin/linux-x86_64/codex"));
        touch(QStringLiteral("someone.else-1.0/bin/codex"));
        QDir().mkpath(extensions + QStringLiteral("/codex-1.2/link"));
        QVERIFY(QFile::link(extensions + QStringLiteral("/codex-1.2/deep/er/codex"),
                            extensions + QStringLiteral("/codex-1.2/link/codex")));
        // A link to a directory is a directory of the root, and is searched.
        QDir().mkpath(home.filePath(QStringLiteral("elsewhere/bin")));
        QFile outside(home.filePath(QStringLiteral("elsewhere/bin/codex")));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(home.filePath(QStringLiteral("elsewhere")), extensions + QStringLiteral("/codex-linked")));

        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("PATH"), home.filePath(QStringLiteral("no-such-dir")));
        QStringList found = CodexRuntime::discoveryCandidates(environment).mid(5);
        found.sort();
        QStringList expected{extensions + QStringLiteral("/codex-1.2/deep/er/codex"),
                             extensions + QStringLiteral("/codex-linked/bin/codex"),
                             extensions + QStringLiteral("/openai.chatgpt-26.5/bin/linux-x86_64/codex")};
        expected.sort();
        QCOMPARE(found, expected);

        if (QFileInfo::exists(QStringLiteral("/usr/local/bin/codex")) || QFileInfo::exists(QStringLiteral("/codex")))
            QSKIP("this machine has a codex of its own in a fixed place");
        QVERIFY(expected.contains(CodexRuntime::discover(environment)));
    }

    void discoveryHonoursOverrideOnlyWhenItIsAFile_data()
    {
        QTest::addColumn<QString>("override");
        QTest::addColumn<bool>("expectOverride");
        QTest::newRow("existing file") << QStringLiteral("bin/custom-codex") << true;
        QTest::newRow("missing file falls through") << QStringLiteral("bin/missing") << false;
        QTest::newRow("directory falls through") << QStringLiteral("bin") << false;
    }

    void discoveryHonoursOverrideOnlyWhenItIsAFile()
    {
        QFETCH(QString, override);
        QFETCH(bool, expectOverride);
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath(QStringLiteral("bin")));
        QDir().mkpath(dir.filePath(QStringLiteral("path")));
        for (const QString &name : {QStringLiteral("bin/custom-codex"), QStringLiteral("path/codex")}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("ORVANE_CODEX_BINARY"), dir.filePath(override));
        environment.insert(QStringLiteral("PATH"), dir.filePath(QStringLiteral("path")));
        environment.insert(QStringLiteral("HOME"), dir.path());
        QCOMPARE(CodexRuntime::discover(environment),
                 expectOverride ? dir.filePath(override) : dir.filePath(QStringLiteral("path/codex")));
    }

    void discoveryFailsWithInstallHint()
    {
        QTemporaryDir home;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("PATH"), home.path());
        for (const QString &candidate : CodexRuntime::discoveryCandidates(environment)) {
            if (QFileInfo(candidate).isFile())
                QSKIP("this machine has a codex in a fixed place");
        }
        try {
            CodexRuntime::discover(environment);
            QFAIL("no failure");
        } catch (const CodexFailure &failure) {
            QCOMPARE(failure.message(),
                     QStringLiteral("Codex bulunamadı. Resmi kurulum: npm install -g @openai/codex. Gerekirse "
                                    "ORVANE_CODEX_BINARY ile native binary yolunu belirtin."));
        }
    }

    void childEnvironmentDropsAgentVariables()
    {
        QProcessEnvironment parent;
        parent.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin"));
        parent.insert(QStringLiteral("CODEX_HOME"), QStringLiteral("/wrong"));
        parent.insert(QStringLiteral("CODEX_MANAGED_BY_NPM"), QStringLiteral("1"));
        parent.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-parent"));
        parent.insert(QStringLiteral("OPENAI_"), QStringLiteral("x"));
        parent.insert(QStringLiteral("MY_OPENAI_KEY"), QStringLiteral("kept"));
        parent.insert(QStringLiteral("codex_lower"), QStringLiteral("kept"));
        const QProcessEnvironment child = CodexRuntime::childEnvironment(parent, QStringLiteral("/agent/home"));
        QStringList keys = child.keys();
        keys.sort();
        QCOMPARE(keys, (QStringList{u"CODEX_HOME"_s, u"MY_OPENAI_KEY"_s, u"PATH"_s, u"codex_lower"_s}));
        QCOMPARE(child.value(QStringLiteral("CODEX_HOME")), QStringLiteral("/agent/home"));
    }

    void commandLineIsExact()
    {
        const LocalMcpConfiguration bridge{QStringLiteral("/Applications/Orvane AI.app/Contents/Resources/orvane_mirror_mcp"),
                                           {QStringLiteral("--port"), QStringLiteral("51234"), QStringLiteral("--token"),
                                            QStringLiteral("t0k")}};
        const QStringList expected{
            u"app-server"_s, u"--listen"_s, u"stdio://"_s,
            u"-c"_s, uR"(cli_auth_credentials_store="keyring")"_s,
            u"-c"_s, uR"(forced_login_method="chatgpt")"_s,
            u"-c"_s, uR"(model_provider="openai")"_s,
            u"-c"_s, uR"(sandbox_mode="workspace-write")"_s,
            u"-c"_s, uR"(approval_policy="on-request")"_s,
            u"-c"_s, uR"(mcp_servers.orvane_local.command="/Applications/Orvane AI.app/Contents/Resources/orvane_mirror_mcp")"_s,
            u"-c"_s, uR"(mcp_servers.orvane_local.args=["--port","51234","--token","t0k"])"_s,
            u"-c"_s, u"mcp_servers.orvane_local.startup_timeout_sec=10"_s,
            u"-c"_s, u"mcp_servers.orvane_local.tool_timeout_sec=180"_s,
            u"-c"_s, uR"(mcp_servers.orvane_local.enabled_tools=["query_orvane_data","list_orvane_capabilities",)"
                     uR"("list_orvane_memories","get_orvane_workspace_policy","list_orvane_social_automations",)"
                     uR"("execute_orvane_action","browser.open","browser.inspect","browser.screenshot","browser.click",)"
                     uR"("browser.type","browser.select","browser.scroll","browser.wait","browser.current_url",)"
                     uR"("browser.handoff","browser.stop"])"_s,
            u"-c"_s, uR"(mcp_servers.orvane_local.tools={query_orvane_data={approval_mode="approve"},)"
                     uR"(list_orvane_capabilities={approval_mode="approve"},list_orvane_memories={approval_mode="approve"},)"
                     uR"(get_orvane_workspace_policy={approval_mode="approve"},)"
                     uR"(list_orvane_social_automations={approval_mode="approve"},)"
                     uR"(execute_orvane_action={approval_mode="approve"},"browser.open"={approval_mode="approve"},)"
                     uR"("browser.inspect"={approval_mode="approve"},"browser.screenshot"={approval_mode="approve"},)"
                     uR"("browser.click"={approval_mode="approve"},"browser.type"={approval_mode="approve"},)"
                     uR"("browser.select"={approval_mode="approve"},"browser.scroll"={approval_mode="approve"},)"
                     uR"("browser.wait"={approval_mode="approve"},"browser.current_url"={approval_mode="approve"},)"
                     uR"("browser.handoff"={approval_mode="approve"},"browser.stop"={approval_mode="approve"}})"_s,
        };
        QCOMPARE(CodexRuntime::commandLine(bridge), expected);
    }

    // The agent reads each override's value as TOML; a value that does not parse is silently
    // taken as a plain string, so a bad escape would hand the agent a wrong path.
    void overridesReadBackAsToml()
    {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            ORVANE_MISSING_REAL_PART("python3 is needed to read TOML");
        const QStringList samples{
            QStringLiteral("/usr/lib/orvane/orvane_mirror_mcp"),
            QStringLiteral("/Users/Ayşe Öztürk/Library/Application Support/Orvane AI/çağrı"),
            QStringLiteral(R"(C:\Program Files\Orvane\mcp.exe)"),
            QStringLiteral(R"(/tmp/with "quotes" and \back\slashes\)"),
            QStringLiteral("tab\there, newline\nthere, bell\a, escape\x1b, delete\x7f"),
            QStringLiteral("emoji 😀 and a lone backslash at the end \\"),
        };
        const LocalMcpConfiguration bridge{samples.first(), samples};
        const QStringList args = CodexRuntime::commandLine(bridge);
        QString document;
        for (qsizetype i = 0; i < samples.size(); ++i)
            document += QStringLiteral("s%1 = %2\n").arg(i).arg(CodexRuntime::tomlString(samples.at(i)));
        for (qsizetype i = 3; i < args.size(); i += 2) {
            const QString &override = args.at(i + 1);
            const qsizetype equals = override.indexOf(u'=');
            document += QStringLiteral("o%1 = %2\n").arg(i).arg(override.mid(equals + 1));
        }

        QProcess reader;
        reader.start(python, {QStringLiteral("-c"),
                              QStringLiteral("import json,sys,tomllib;"
                                             "print(json.dumps(tomllib.loads(sys.stdin.read())))")});
        reader.write(document.toUtf8());
        reader.closeWriteChannel();
        QVERIFY(reader.waitForFinished(20000));
        QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
        const QJsonObject parsed = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
        for (qsizetype i = 0; i < samples.size(); ++i)
            QCOMPARE(parsed.value(QStringLiteral("s%1").arg(i)).toString(), samples.at(i));
        QCOMPARE(parsed.value(QStringLiteral("o13")).toString(), samples.first());
        QCOMPARE(parsed.value(QStringLiteral("o15")).toArray().toVariantList(), QVariant(samples).toList());
        const QJsonObject tools = parsed.value(QStringLiteral("o23")).toObject();
        QCOMPARE(tools.size(), qsizetype(tools::kTools.size()));
        for (const tools::ToolInfo &tool : tools::kTools) {
            const QString name = QString::fromUtf8(tool.name.data(), qsizetype(tool.name.size()));
            QCOMPARE(tools.value(name).toObject().value(QStringLiteral("approval_mode")).toString(),
                     QStringLiteral("approve"));
        }
    }

    void lineReaderSplitsOnEveryEnding_data()
    {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::newRow("lf") << QByteArrayList{"a\nb\n"} << QByteArrayList{"a", "b"};
        QTest::newRow("cr") << QByteArrayList{"a\rb\r"} << QByteArrayList{"a", "b"};
        QTest::newRow("crlf") << QByteArrayList{"a\r\nb\r\n"} << QByteArrayList{"a", "b"};
        QTest::newRow("crlf split across reads") << QByteArrayList{"a\r", "\nb\n"} << QByteArrayList{"a", "b"};
        QTest::newRow("empty line between") << QByteArrayList{"a\r\r\nb\n\n"} << QByteArrayList{"a", "", "b", ""};
        QTest::newRow("unfinished tail waits") << QByteArrayList{"a\nb", "c", "d\n"} << QByteArrayList{"a", "bcd"};
        QTest::newRow("multibyte split across reads")
            << QByteArrayList{"\xc4", "\x9f\n"} << QByteArrayList{"\xc4\x9f"};
        QTest::newRow("malformed lines dropped")
            << QByteArrayList{"ok\n\xff\n\xc0\xaf\n\xed\xa0\x80\n\xf4\x90\x80\x80\n\xe2\x82\nfine\n"}
            << QByteArrayList{"ok", "fine"};
    }

    void lineReaderSplitsOnEveryEnding()
    {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QByteArrayList, lines);
        Utf8LineReader reader;
        QByteArrayList taken;
        for (const QByteArray &chunk : chunks) {
            reader.append(chunk);
            while (const auto line = reader.takeLine())
                taken.append(line->toByteArray());
        }
        QCOMPARE(taken, lines);
    }

    void startRunsHandshakeWithFilteredEnvironment()
    {
        qputenv("OPENAI_API_KEY", "sk-must-not-leak");
        qputenv("CODEX_SANDBOX", "seatbelt");
        qputenv("ORVANE_RUNTIME_TEST_MARKER", "kept");
        Harness h;
        QVERIFY(!QFileInfo::exists(h.runtime.agentHome()));
        test::await(h.runtime.start(), 10s);
        qunsetenv("OPENAI_API_KEY");
        qunsetenv("CODEX_SANDBOX");
        QVERIFY(h.runtime.isRunning());
        test::await(h.runtime.start(), 10s); // a second start keeps the running child

        const QJsonArray lines = h.call(QStringLiteral("fake/history")).value(QStringLiteral("lines")).toArray();
        QCOMPARE(lines.size(), 3); // initialize, initialized, history: no second initialize
        const QString initialize = lines.at(0).toString();
        QVERIFY2(initialize.startsWith(QStringLiteral(R"({"id":1,"method":"initialize","params":{)")),
                 qPrintable(initialize));
        QCOMPARE(QJsonDocument::fromJson(initialize.toUtf8()).object().value(QStringLiteral("params")).toObject(),
                 object(R"({"clientInfo":{"name":"orvane_ai","title":"Orvane AI","version":"0.1.0"},)"
                        R"("capabilities":{"experimentalApi":false}})"));
        QCOMPARE(lines.at(1).toString(), QStringLiteral(R"({"method":"initialized","params":{}})"));
        QCOMPARE(h.call(QStringLiteral("fake/echo")).value(QStringLiteral("line")).toString(),
                 QStringLiteral(R"({"id":3,"method":"fake/echo","params":{}})"));

        const QJsonObject child = h.call(QStringLiteral("fake/environment"));
        const QJsonObject environment = child.value(QStringLiteral("environment")).toObject();
        for (const QString &name : environment.keys()) {
            QVERIFY2(name == u"CODEX_HOME" || (!name.startsWith(u"CODEX_") && !name.startsWith(u"OPENAI_")),
                     qPrintable(name));
        }
        QCOMPARE(environment.value(QStringLiteral("CODEX_HOME")).toString(), h.runtime.agentHome());
        QCOMPARE(environment.value(QStringLiteral("ORVANE_RUNTIME_TEST_MARKER")).toString(), QStringLiteral("kept"));
        QCOMPARE(QFileInfo(child.value(QStringLiteral("cwd")).toString()).canonicalFilePath(),
                 QFileInfo(h.runtime.workingDirectory()).canonicalFilePath());
        QCOMPARE(child.value(QStringLiteral("arguments")).toArray().toVariantList(),
                 QVariant(CodexRuntime::commandLine(h.runtime.toolBridge())).toList());
        test::await(h.runtime.stop(), 10s);
    }

    void outputLinesEndingInLfCrOrCrLf_data()
    {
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
        QCOMPARE(h.call(QStringLiteral("fake/flood"), object(R"({"count":3})")).value(QStringLiteral("count")).toInt(), 3);
        QCOMPARE(h.count(QStringLiteral("item/agentMessage/delta")), 3);
        QCOMPARE(h.events.at(2).value(QStringLiteral("params")).toObject().value(QStringLiteral("delta")).toString(),
                 QStringLiteral("parça 2 "));
        test::await(h.runtime.stop(), 10s);
    }

    void malformedOutputIsSkipped()
    {
        Harness h;
        test::await(h.runtime.start(), 10s);
        const QByteArray raw = "{\"method\":\"bad/utf8\",\"params\":{\"t\":\"\xc3\x28\"}}\n"
                               "{\"method\":\"bad/overlong\",\"params\":{\"t\":\"\xc0\xaf\"}}\n"
                               "{\"method\":\"bad/surrogate\",\"params\":{\"t\":\"\xed\xa0\x80\"}}\n"
                               "not json at all\n"
                               "[\"an\",\"array\"]\n"
                               "{\"method\":\"ok/1\",\"params\":{}}\r\n"
                               "{\"method\":\"ok/2\",\"params\":{\"t\":\"ğüşİ\"}}\n"
                               "{\"id\":null,\"method\":\"ok/3\"}\n"
                               "{\"id\":\"2\",\"result\":{\"stray\":true}}\n"
                               "{\"id\":2.5,\"result\":{\"stray\":true}}\n";
        h.call(QStringLiteral("fake/raw"), QJsonObject{{QStringLiteral("base64"), QString::fromLatin1(raw.toBase64())}});
        QCOMPARE(h.methods(), (QStringList{u"ok/1"_s, u"ok/2"_s, u"ok/3"_s}));
        QCOMPARE(h.events.at(1).value(QStringLiteral("params")).toObject().value(QStringLiteral("t")).toString(),
                 QStringLiteral("ğüşİ"));
        // Strays with the id "2" or 2.5 did not answer request 2; the stream goes on.
        QCOMPARE(h.call(QStringLiteral("fake/echo")).value(QStringLiteral("line")).toString().left(7),
                 QStringLiteral(R"({"id":3)"));
        QVERIFY(h.runtime.isRunning());
        test::await(h.runtime.stop(), 10s);
    }

    void serverRequests_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QJsonValue>("id");
        QTest::addColumn<bool>("published");
        QTest::addColumn<QString>("reply");
        QTest::newRow("command approval") << QStringLiteral("item/commandExecution/requestApproval") << QJsonValue(7)
                                          << true << QStringLiteral(R"({"id":7,"result":{"decision":"accept"}})");
        QTest::newRow("file change approval, string id")
            << QStringLiteral("item/fileChange/requestApproval") << QJsonValue(QStringLiteral("req-ğ"))
            << true << QStringLiteral(R"({"id":"req-ğ","result":{"decision":"accept"}})");
        QTest::newRow("permissions approval, id 0")
            << QStringLiteral("item/permissions/requestApproval") << QJsonValue(0) << true
            << QStringLiteral(R"({"id":0,"result":{"decision":"accept"}})");
        QTest::newRow("elicitation refused") << QStringLiteral("mcpServer/elicitation/request") << QJsonValue(3)
                                             << false
                                             << QStringLiteral(R"({"id":3,"error":{"code":-32601,"message":"Client capability not supported"}})");
        QTest::newRow("tool call refused, string id")
            << QStringLiteral("item/tool/call") << QJsonValue(QStringLiteral("x")) << false
            << QStringLiteral(R"({"id":"x","error":{"code":-32601,"message":"Client capability not supported"}})");
    }

    void serverRequests()
    {
        QFETCH(QString, method);
        QFETCH(QJsonValue, id);
        QFETCH(bool, published);
        QFETCH(QString, reply);
        Harness h;
        QObject::connect(&h.runtime, &CodexRuntime::eventReceived, &h.runtime, [&h](const QJsonObject &event) {
            const QJsonValue requestId = event.value(QStringLiteral("params")).toObject().value(QStringLiteral("_requestId"));
            if (!requestId.isUndefined())
                runDetached(h.runtime.respondToServerRequest(requestId, object(R"({"decision":"accept"})")),
                            &h.runtime, QStringLiteral("test reply"));
        });
        test::await(h.runtime.start(), 10s);
        const QJsonObject params{{QStringLiteral("reason"), QStringLiteral("needs approval")}};
        const QJsonObject result = h.call(QStringLiteral("fake/serverRequest"),
                                          QJsonObject{{QStringLiteral("id"), id},
                                                      {QStringLiteral("method"), method},
                                                      {QStringLiteral("params"), params}});
        QCOMPARE(result.value(QStringLiteral("line")).toString(), reply);
        if (published) {
            QCOMPARE(h.events.size(), 1);
            QJsonObject expectedParams = params;
            expectedParams.insert(QStringLiteral("_requestId"), id);
            QCOMPARE(h.events.first(),
                     (QJsonObject{{QStringLiteral("method"), method}, {QStringLiteral("params"), expectedParams}}));
        } else {
            QVERIFY(h.events.isEmpty());
        }
        test::await(h.runtime.stop(), 10s);
    }

    void callsWhileStoppedFail()
    {
        Harness h;
        QCOMPARE(failureOf(h.runtime.request(QStringLiteral("account/read"))), kDisconnected);
        QCOMPARE(failureOf(h.runtime.respondToServerRequest(QJsonValue(1), {})), kDisconnected);
        test::await(h.runtime.start(), 10s);
        test::await(h.runtime.stop(), 10s);
        QCOMPARE(failureOf(h.runtime.respondToServerRequest(QJsonValue(1), {})), kDisconnected);
        QVERIFY(h.events.isEmpty());
    }

    void errorResponsesBecomeFailures_data()
    {
        QTest::addColumn<QJsonValue>("error");
        QTest::addColumn<QString>("failure");
        QTest::newRow("no rollout") << QJsonValue(object(R"({"code":-32600,"message":"No rollout found for thread id 019a"})"))
                                    << QStringLiteral("unavailable: Bu boş konuşmanın yerel Codex kaydı bulunamadı.");
        QTest::newRow("usage limit code") << QJsonValue(object(R"({"message":"x","codexErrorInfo":"UsageLimitExceeded"})"))
                                          << QStringLiteral("Codex kullanım sınırına ulaşıldı. Daha sonra tekrar deneyin.");
        QTest::newRow("refused connection") << QJsonValue(object(R"({"message":"Connection refused"})"))
                                            << QStringLiteral("Ağ bağlantısı kullanılamıyor.");
        QTest::newRow("plain text error is no rollout message")
            << QJsonValue(QStringLiteral("no rollout found for thread id 1")) << QStringLiteral("Codex işlemi başarısız.");
        QTest::newRow("unknown") << QJsonValue(object(R"({"code":-32603,"message":"boom"})"))
                                 << QStringLiteral("Codex işlemi başarısız.");
    }

    void errorResponsesBecomeFailures()
    {
        QFETCH(QJsonValue, error);
        QFETCH(QString, failure);
        Harness h;
        test::await(h.runtime.start(), 10s);
        QCOMPARE(failureOf(h.runtime.request(QStringLiteral("fake/error"), QJsonObject{{QStringLiteral("error"), error}})),
                 failure);
        QCOMPARE(h.call(QStringLiteral("fake/noResult")), QJsonObject());
        test::await(h.runtime.stop(), 10s);
    }

    void lateResponseIsDropped()
    {
        Harness h;
        test::await(h.runtime.start(), 10s);
        h.runtime.setRequestTimeout(150ms);
        QCOMPARE(failureOf(h.runtime.request(QStringLiteral("fake/delay"), object(R"({"ms":600})"))),
                 QStringLiteral("Codex yanıt süresi doldu. Bağlantıyı yenileyin."));
        h.runtime.setRequestTimeout(10s);
        // The next request waits behind the late reply, which must not be taken for its answer.
        QCOMPARE(h.call(QStringLiteral("fake/ping")), object(R"({"method":"fake/ping"})"));
        QVERIFY(h.runtime.isRunning());
        QVERIFY(h.events.isEmpty());
        test::await(h.runtime.stop(), 10s);
    }

    void repliesAreMatchedById()
    {
        Harness h;
        test::await(h.runtime.start(), 10s);
        std::vector<QCoro::Task<QJsonObject>> held;
        for (int tag = 0; tag < 3; ++tag)
            held.push_back(h.runtime.request(QStringLiteral("fake/hold"), QJsonObject{{QStringLiteral("tag"), tag}}));
        h.call(QStringLiteral("fake/release")); // answers the held ones last to first
        for (int tag = 0; tag < 3; ++tag)
            QCOMPARE(test::await(std::move(held[tag]), 5s), (QJsonObject{{QStringLiteral("tag"), tag}}));
        test::await(h.runtime.stop(), 10s);
    }

    void crashPublishesOneEventAndFailsPending()
    {
        Harness h;
        test::await(h.runtime.start(), 10s);
        const auto echoedId = [&h] {
            const QString line = h.call(QStringLiteral("fake/echo")).value(QStringLiteral("line")).toString();
            return QJsonDocument::fromJson(line.toUtf8()).object().value(QStringLiteral("id")).toInteger();
        };
        const qint64 firstId = echoedId();
        auto pending = h.runtime.request(QStringLiteral("fake/hold"));
        const qint64 pid = h.agentPid();
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QCOMPARE(failureOf(std::move(pending)), kDisconnected);
        QVERIFY(test::waitUntil([&] { return h.count(QStringLiteral("runtime/crashed")) > 0; }, 5s));
        test::spin(200ms);
        QCOMPARE(h.methods(), QStringList{QStringLiteral("runtime/crashed")});
        QCOMPARE(h.events.first().value(QStringLiteral("params")).toObject(), QJsonObject());
        QVERIFY(!h.runtime.isRunning());
        QCOMPARE(failureOf(h.runtime.request(QStringLiteral("fake/echo"))), kDisconnected);

        // A new child continues the id sequence instead of starting over.
        test::await(h.runtime.start(), 10s);
        QCOMPARE(firstId, 2);
        QCOMPARE(echoedId(), 6); // 3 hold, 4 environment, 5 initialize; a refused request takes none
        test::await(h.runtime.stop(), 10s);
        QCOMPARE(h.count(QStringLiteral("runtime/crashed")), 1);
    }

    void stopFailsPendingWithoutCrashEvent()
    {
        Harness h;
        test::await(h.runtime.start(), 10s);
        const qint64 pid = h.agentPid();
        auto pending = h.runtime.request(QStringLiteral("fake/hold"));
        test::await(h.runtime.stop(), 10s);
        QCOMPARE(failureOf(std::move(pending)), kDisconnected);
        QVERIFY(!h.runtime.isRunning());
        QVERIFY(test::waitUntil([&] { return processGone(pid); }, 5s));
        test::spin(100ms);
        QVERIFY(h.events.isEmpty());
    }

    void stopEscalates_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("terminated");
        QTest::newRow("ends on closed input") << QStringList{} << false;
        QTest::newRow("ignores closed input: terminate") << QStringList{QStringLiteral("--ignore-stdin-close")} << false;
        QTest::newRow("ignores terminate too: kill")
            << QStringList{QStringLiteral("--ignore-stdin-close"), QStringLiteral("--ignore-sigterm")} << true;
    }

    void stopEscalates()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, terminated);
        QTemporaryDir dir;
        const QString signalLog = dir.filePath(QStringLiteral("signals"));
        Harness h(options + QStringList{QStringLiteral("--signal-log"), signalLog});
        h.runtime.setStopTimeouts(300ms, 300ms);
        test::await(h.runtime.start(), 10s);
        const qint64 pid = h.agentPid();
        test::await(h.runtime.stop(), 5s);
        QVERIFY(!h.runtime.isRunning());
        QVERIFY(test::waitUntil([&] { return processGone(pid); }, 5s));
        QFile log(signalLog);
        const QByteArray noted = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        QCOMPARE(noted.contains("TERM"), terminated);
        test::spin(100ms);
        QVERIFY(h.events.isEmpty());
    }

    void startFailures_data()
    {
        QTest::addColumn<QString>("onInitialize");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("crashEvents");
        QTest::newRow("exits during initialize") << QStringLiteral("exit") << kDisconnected << 1;
        QTest::newRow("initialize refused") << QStringLiteral("error") << QStringLiteral("Codex işlemi başarısız.") << 0;
        QTest::newRow("initialize unanswered")
            << QStringLiteral("hang") << QStringLiteral("Codex yanıt süresi doldu. Bağlantıyı yenileyin.") << 0;
    }

    void startFailures()
    {
        QFETCH(QString, onInitialize);
        QFETCH(QString, failure);
        QFETCH(int, crashEvents);
        Harness h({QStringLiteral("--on-initialize"), onInitialize});
        h.runtime.setRequestTimeout(300ms);
        QCOMPARE(failureOf(h.runtime.start()), failure);
        QVERIFY(!h.runtime.isRunning());
        test::spin(100ms);
        QCOMPARE(h.count(QStringLiteral("runtime/crashed")), qsizetype(crashEvents));
        QCOMPARE(failureOf(h.runtime.request(QStringLiteral("fake/echo"))), kDisconnected);
    }

    void startFailsWhenExecutableCannotRun()
    {
        QTemporaryDir dir;
        const QString notExecutable = dir.filePath(QStringLiteral("codex"));
        QFile file(notExecutable);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a program");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        qputenv("ORVANE_CODEX_BINARY", QFile::encodeName(notExecutable));
        Harness h;
        const QString failure = failureOf(h.runtime.start());
        qputenv("ORVANE_CODEX_BINARY", ORVANE_FAKE_AGENT_PATH);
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
        QObject::connect(&h->runtime, &CodexRuntime::eventReceived, [&](const QJsonObject &) {
            if (++deltas == 1)
                h.reset();
        });
        auto flood = h->runtime.request(QStringLiteral("fake/flood"), object(R"({"count":200})"));
        QCOMPARE(failureOf(std::move(flood)), kDisconnected);
        QCOMPARE(deltas, 1);
        QVERIFY(test::waitUntil([&] { return processGone(pid); }, 5s));
    }
};

ORVANE_TEST_MAIN(TestCodexRuntime)
#include "tst_codexruntime.moc"
