// How the agent is found and launched: discovery, the child's environment and command line.
#include <codex/codexruntime.h>
#include <core/failure.h>
#include <core/orvanetools.h>

#include <testsupport.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

class TestCodexRuntimeLaunch final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // PATH "/a::/b" splits into "/a", "" and "/b", and each entry gives "<entry>/codex", so the
    // empty middle entry becomes "/codex". After the PATH entries come the four fixed places in a
    // set order: Homebrew, /usr/local, "<HOME>/.local/bin", then the app bundle. Only the first
    // seven entries are compared, so whatever the tree walk adds after them is left out of this
    // check.
    void discoveryCandidatesFollowPathThenFixedPlaces()
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/a::/b"));
        // The home does not exist, so the walk below it adds nothing, and the fixed
        // "<HOME>/.local/bin/codex" entry is still built from the text alone.
        environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent-home"));
        QCOMPARE(CodexRuntime::discoveryCandidates(environment).mid(0, 7),
                 (QStringList{u"/a/codex"_s,
                              u"/codex"_s,
                              u"/b/codex"_s,
                              u"/opt/homebrew/bin/codex"_s,
                              u"/usr/local/bin/codex"_s,
                              u"/nonexistent-home/.local/bin/codex"_s,
                              u"/Applications/Codex.app/Contents/Resources/codex"_s}));

        // No PATH and no HOME count as empty.
        const QStringList bare = CodexRuntime::discoveryCandidates(QProcessEnvironment());
        // An absent PATH acts like one empty entry, and an absent HOME like an empty home, which
        // gives "/.local/bin/codex".
        QCOMPARE(bare.first(), QStringLiteral("/codex"));
        QVERIFY(bare.contains(QStringLiteral("/.local/bin/codex")));
    }

    // Builds a fake extensions folder and checks which files the walk reports. Only codex-1.2,
    // openai.chatgpt-26.5 and the directory link codex-linked yield results. Neither
    // someone.else-1.0/bin/codex, nor codex.js, nor link/codex (a link to a file already found) is
    // listed.
    void discoverySearchesAgentTreesRecursively()
    {
        QTemporaryDir home;
        const QString extensions = home.filePath(QStringLiteral(".vscode/extensions"));
        // Creates the parent folders first, because QFile::open does not create them. A failed
        // open inside the lambda still fails the test.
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
        // link/codex points at deep/er/codex. The expected list below leaves it out, so a link to
        // a file does not add a second entry.
        QDir().mkpath(extensions + QStringLiteral("/codex-1.2/link"));
        QVERIFY(QFile::link(extensions + QStringLiteral("/codex-1.2/deep/er/codex"),
                            extensions + QStringLiteral("/codex-1.2/link/codex")));
        // A link to a directory is a directory of the root, and is searched.
        QDir().mkpath(home.filePath(QStringLiteral("elsewhere/bin")));
        QFile outside(home.filePath(QStringLiteral("elsewhere/bin/codex")));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        // codex-linked points at a folder outside the extensions tree, and its bin/codex is still
        // found through the link.
        QVERIFY(QFile::link(home.filePath(QStringLiteral("elsewhere")),
                            extensions + QStringLiteral("/codex-linked")));

        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), home.path());
        // A single PATH entry that does not exist keeps every file in the list coming from the
        // walk.
        environment.insert(QStringLiteral("PATH"), home.filePath(QStringLiteral("no-such-dir")));
        // Skips the first five entries, one PATH entry and the four fixed places, so only the
        // walk's results are left.
        QStringList found = CodexRuntime::discoveryCandidates(environment).mid(5);
        // Both lists are sorted because the walk's order follows the directory listing, which the
        // test does not pin.
        found.sort();
        QStringList expected{
                extensions + QStringLiteral("/codex-1.2/deep/er/codex"),
                extensions + QStringLiteral("/codex-linked/bin/codex"),
                extensions + QStringLiteral("/openai.chatgpt-26.5/bin/linux-x86_64/codex")};
        expected.sort();
        QCOMPARE(found, expected);

        // discover returns the first candidate that is a file, so a real agent in a fixed place
        // would come before the walked ones.
        if (QFileInfo::exists(QStringLiteral("/usr/local/bin/codex"))
            || QFileInfo::exists(QStringLiteral("/codex")))
            QSKIP("this machine has a codex of its own in a fixed place");
        // Which walked file discover picks is not pinned. The test only checks that it is one of
        // the walked results.
        QVERIFY(expected.contains(CodexRuntime::discover(environment)));
    }

    // The walk below the search roots is the slow part of discovery: it is skipped when a fixed
    // place has the agent, and it stays within its bounds however large the folders are.
    void discoveryWalksOnlyWhenNeeded()
    {
        QTemporaryDir home;
        const auto touch = [&](const QString &relative) {
            QDir().mkpath(QFileInfo(home.filePath(relative)).path());
            QFile file(home.filePath(relative));
            return file.open(QIODevice::WriteOnly);
        };
        // Puts one copy in the walked tree and one in the folder that PATH points at.
        QVERIFY(touch(QStringLiteral(".vscode/extensions/codex-1.0/bin/codex")));
        QVERIFY(touch(QStringLiteral("bin/codex")));
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("PATH"), home.filePath(QStringLiteral("bin")));

        // DiagnosticCapture gathers the diagnostic lines logged while it is alive. The "searched"
        // line is logged only by the walk, so its absence proves the PATH hit returned before any
        // walking.
        test::DiagnosticCapture onPath;
        QCOMPARE(CodexRuntime::discover(environment), home.filePath(QStringLiteral("bin/codex")));
        QVERIFY2(!onPath.contains(QStringLiteral("Orvane codex discovery: searched")),
                 qPrintable(onPath.lines().join(u'\n')));

        // A file in either fixed place would be found before the walk, so the second half could
        // not show that the walk runs.
        for (const QString &fixed :
             {QStringLiteral("/opt/homebrew/bin/codex"), QStringLiteral("/usr/local/bin/codex")}) {
            if (QFileInfo(fixed).isFile())
                QSKIP("this machine has a codex of its own in a fixed place");
        }
        // PATH now points at a folder that does not exist, so only the walk can find the agent.
        environment.insert(QStringLiteral("PATH"), home.filePath(QStringLiteral("nowhere")));
        test::DiagnosticCapture walked;
        QCOMPARE(CodexRuntime::discover(environment),
                 home.filePath(QStringLiteral(".vscode/extensions/codex-1.0/bin/codex")));
        QVERIFY(walked.contains(QStringLiteral("Orvane codex discovery: searched")));
    }

    // Each case builds its own home and compares what the walk finds past the first five entries
    // (one PATH entry and four fixed places).
    void discoveryWalkIsBounded()
    {
        const auto walked = [](const QTemporaryDir &home) {
            QProcessEnvironment environment;
            environment.insert(QStringLiteral("HOME"), home.path());
            environment.insert(QStringLiteral("PATH"), home.filePath(QStringLiteral("nowhere")));
            QStringList found = CodexRuntime::discoveryCandidates(environment).mid(5);
            found.sort();
            return found;
        };
        const auto touch = [](const QString &path) {
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            return file.open(QIODevice::WriteOnly);
        };

        // Depth: the listing of a matching folder is level 1.
        QTemporaryDir deep;
        const QString extensions = deep.filePath(QStringLiteral(".vscode/extensions"));
        // Builds "/2/3/…/D", where D is kDiscoveryDepth; with a depth of 3 it is "/2/3". The
        // listing of codex-deep is level 1 and the listing of folder D is level D, so that level
        // still holds the agent.
        QString levels;
        for (int level = 2; level <= CodexRuntime::kDiscoveryDepth; ++level)
            levels += QStringLiteral("/%1").arg(level);
        QVERIFY(touch(extensions + QStringLiteral("/codex-deep") + levels
                      + QStringLiteral("/codex")));
        // The extra "/9" folder puts this agent one level past the depth limit, so it must not be
        // found.
        QVERIFY(touch(extensions + QStringLiteral("/codex-deeper") + levels
                      + QStringLiteral("/9/codex")));
        QCOMPARE(walked(deep),
                 QStringList{extensions + QStringLiteral("/codex-deep") + levels
                             + QStringLiteral("/codex")});

        // Entries: a folder as large as the whole budget uses it up before the level below.
        QTemporaryDir wide;
        // codex-wide holds two folders: assets, with kDiscoveryEntries files in it, and bin, with
        // linux/codex below it.
        const QString root = wide.filePath(QStringLiteral(".vscode/extensions/codex-wide"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/assets")));
        for (int i = 0; i < CodexRuntime::kDiscoveryEntries; ++i)
            QVERIFY(QFile(root + QStringLiteral("/assets/f%1").arg(i)).open(QIODevice::WriteOnly));
        QVERIFY(touch(root + QStringLiteral("/bin/linux/codex")));
        // With a budget of N entries, the two folders plus N files already give N + 2 entries
        // before bin is listed, so nothing is found.
        QCOMPARE(walked(wide), QStringList());
        // Two folders, the files, "linux" and the agent itself make exactly the budget.
        for (int i = 0; i < 4; ++i)
            QVERIFY(QFile::remove(root + QStringLiteral("/assets/f%1").arg(i)));
        // After four files are removed, 2 + (N − 4) + linux + codex = N, which is exactly the
        // budget, so the agent is the last entry counted.
        QCOMPARE(walked(wide), QStringList{root + QStringLiteral("/bin/linux/codex")});
    }

    void discoveryHonoursOverrideOnlyWhenItIsAFile_data()
    {
        QTest::addColumn<QString>("override");
        QTest::addColumn<bool>("expectOverride");
        QTest::newRow("existing file") << QStringLiteral("bin/custom-codex") << true;
        QTest::newRow("missing file falls through") << QStringLiteral("bin/missing") << false;
        QTest::newRow("directory falls through") << QStringLiteral("bin") << false;
    }

    // The override is used only when it names an existing file. Otherwise discovery carries on,
    // and the agent in path/codex wins.
    void discoveryHonoursOverrideOnlyWhenItIsAFile()
    {
        QFETCH(QString, override);
        QFETCH(bool, expectOverride);
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath(QStringLiteral("bin")));
        QDir().mkpath(dir.filePath(QStringLiteral("path")));
        for (const QString &name :
             {QStringLiteral("bin/custom-codex"), QStringLiteral("path/codex")}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QProcessEnvironment environment;
        // The override is read from the environment passed in, not from the process's own
        // environment.
        environment.insert(QStringLiteral("ORVANE_CODEX_BINARY"), dir.filePath(override));
        environment.insert(QStringLiteral("PATH"), dir.filePath(QStringLiteral("path")));
        environment.insert(QStringLiteral("HOME"), dir.path());
        QCOMPARE(CodexRuntime::discover(environment),
                 expectOverride ? dir.filePath(override)
                                : dir.filePath(QStringLiteral("path/codex")));
    }

    // HOME and PATH both point at an empty temporary folder, so nothing should be found and
    // discover must throw CodexFailure with the install hint.
    void discoveryFailsWithInstallHint()
    {
        QTemporaryDir home;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("PATH"), home.path());
        // The candidates come from the same environment, so any one that exists would be returned
        // instead of the failure.
        for (const QString &candidate : CodexRuntime::discoveryCandidates(environment)) {
            if (QFileInfo(candidate).isFile())
                QSKIP("this machine has a codex in a fixed place");
        }
        try {
            CodexRuntime::discover(environment);
            QFAIL("no failure");
        } catch (const CodexFailure &failure) {
            // The message is compared in full, including the npm package name and the
            // ORVANE_CODEX_BINARY hint.
            QCOMPARE(failure.message(),
                     QStringLiteral("Codex bulunamadı. Resmi kurulum: npm install -g "
                                    "@openai/codex. Gerekirse "
                                    "ORVANE_CODEX_BINARY ile native binary yolunu belirtin."));
        }
    }

    // Drops every name that begins with "CODEX_" or "OPENAI_", including the bare "OPENAI_". The
    // check is case-sensitive and anchored at the start, so codex_lower and MY_OPENAI_KEY stay.
    // CODEX_HOME is then set to the given home.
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
        const QProcessEnvironment child = CodexRuntime::childEnvironment(
                parent, QStringLiteral("/agent/home"));
        // The keys are sorted so that the comparison does not depend on the order
        // QProcessEnvironment returns them in.
        QStringList keys = child.keys();
        keys.sort();
        QCOMPARE(keys,
                 (QStringList{u"CODEX_HOME"_s, u"MY_OPENAI_KEY"_s, u"PATH"_s, u"codex_lower"_s}));
        QCOMPARE(child.value(QStringLiteral("CODEX_HOME")), QStringLiteral("/agent/home"));
    }

    // The agent starts in app-server mode over stdio. Every setting is one "-c" followed by
    // "key=value", with the value written as TOML. The bridge path with a space stays a single
    // quoted string, and its arguments become a TOML array of strings.
    void commandLineIsExact()
    {
        const LocalMcpConfiguration bridge{
                QStringLiteral("/Applications/Orvane AI.app/Contents/Resources/orvane_mirror_mcp"),
                {QStringLiteral("--socket"),
                 QStringLiteral("/run/user/1000/orvane-tools-a1B2c3/tools.sock"),
                 QStringLiteral("--token-file"),
                 QStringLiteral("/run/user/1000/orvane-tools-a1B2c3/token")}};
        const QStringList expected{
                u"app-server"_s,
                u"--listen"_s,
                u"stdio://"_s,
                u"-c"_s,
                uR"(cli_auth_credentials_store="keyring")"_s,
                u"-c"_s,
                uR"(forced_login_method="chatgpt")"_s,
                u"-c"_s,
                uR"(model_provider="openai")"_s,
                u"-c"_s,
                uR"(sandbox_mode="workspace-write")"_s,
                u"-c"_s,
                uR"(approval_policy="on-request")"_s,
                u"-c"_s,
                uR"(mcp_servers.orvane_local.command="/Applications/Orvane AI.app/Contents/Resources/orvane_mirror_mcp")"_s,
                u"-c"_s,
                uR"(mcp_servers.orvane_local.args=["--socket","/run/user/1000/orvane-tools-a1B2c3/tools.sock","--token-file","/run/user/1000/orvane-tools-a1B2c3/token"])"_s,
                u"-c"_s,
                u"mcp_servers.orvane_local.startup_timeout_sec=10"_s,
                u"-c"_s,
                u"mcp_servers.orvane_local.tool_timeout_sec=180"_s,
                u"-c"_s,
                uR"(mcp_servers.orvane_local.enabled_tools=["query_orvane_data","list_orvane_capabilities",)"
                uR"("list_orvane_memories","get_orvane_workspace_policy","list_orvane_social_automations",)"
                uR"("execute_orvane_action","browser.open","browser.inspect","browser.screenshot","browser.click",)"
                uR"("browser.type","browser.select","browser.scroll","browser.wait","browser.current_url",)"
                uR"("browser.handoff","browser.stop"])"_s,
                u"-c"_s,
                uR"(mcp_servers.orvane_local.tools={query_orvane_data={approval_mode="approve"},)"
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
        // QStringList comparison checks order as well, so the position of each override is part of
        // what is tested.
        QCOMPARE(CodexRuntime::commandLine(bridge), expected);
    }

    // The agent reads each override's value as TOML; a value that does not parse is silently
    // taken as a plain string, so a bad escape would hand the agent a wrong path.
    void overridesReadBackAsToml()
    {
        // The test only passes if Python's standard tomllib parses back exactly what the code
        // wrote.
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            ORVANE_MISSING_REAL_PART("python3 is needed to read TOML");
        // The samples cover spaces and non-ASCII letters, backslashes, double quotes, control
        // characters, a character outside the basic plane and a trailing backslash.
        const QStringList samples{
                QStringLiteral("/usr/lib/orvane/orvane_mirror_mcp"),
                QStringLiteral("/Users/Ayşe Öztürk/Library/Application Support/Orvane AI/çağrı"),
                QStringLiteral(R"(C:\Program Files\Orvane\mcp.exe)"),
                QStringLiteral(R"(/tmp/with "quotes" and \back\slashes\)"),
                QStringLiteral("tab\there, newline\nthere, bell\a, escape\x1b, delete\x7f"),
                QStringLiteral("emoji 😀 and a lone backslash at the end \\"),
        };
        // The first sample is the bridge command and all samples are its arguments, so both
        // overrides carry the hard cases.
        const LocalMcpConfiguration bridge{samples.first(), samples};
        const QStringList args = CodexRuntime::commandLine(bridge);
        QString document;
        // Each sample becomes a line "s<i> = <tomlString>", so the escaping is checked on its own
        // as well as inside the overrides.
        for (qsizetype i = 0; i < samples.size(); ++i)
            document += QStringLiteral("s%1 = %2\n")
                                .arg(i)
                                .arg(CodexRuntime::tomlString(samples.at(i)));
        for (qsizetype i = 3; i < args.size(); i += 2) {
            const QString &override = args.at(i + 1);
            // Only the first '=' splits key from value. Later '=' signs, as in the tools table,
            // stay in the value.
            const qsizetype equals = override.indexOf(u'=');
            document += QStringLiteral("o%1 = %2\n").arg(i).arg(override.mid(equals + 1));
        }

        QProcess reader;
        reader.start(python,
                     {QStringLiteral("-c"),
                      QStringLiteral("import json,sys,tomllib;"
                                     "print(json.dumps(tomllib.loads(sys.stdin.read())))")});
        reader.write(document.toUtf8());
        reader.closeWriteChannel();
        // A hung reader fails the test after 20 seconds instead of blocking it.
        QVERIFY(reader.waitForFinished(20000));
        QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
        const QJsonObject parsed = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
        for (qsizetype i = 0; i < samples.size(); ++i)
            QCOMPARE(parsed.value(QStringLiteral("s%1").arg(i)).toString(), samples.at(i));
        // Counting from 3 in steps of two, o13 is the command override, o15 the args array and o23
        // the tools table.
        QCOMPARE(parsed.value(QStringLiteral("o13")).toString(), samples.first());
        QCOMPARE(parsed.value(QStringLiteral("o15")).toArray().toVariantList(),
                 QVariant(samples).toList());
        const QJsonObject tools = parsed.value(QStringLiteral("o23")).toObject();
        // The table must hold exactly one entry for each tools::kTools entry, each with
        // approval_mode "approve".
        QCOMPARE(tools.size(), qsizetype(tools::kTools.size()));
        for (const tools::ToolInfo &tool : tools::kTools) {
            // The name is converted with its explicit size, so no terminating zero is needed.
            const QString name = QString::fromUtf8(tool.name.data(), qsizetype(tool.name.size()));
            QCOMPARE(tools.value(name).toObject().value(QStringLiteral("approval_mode")).toString(),
                     QStringLiteral("approve"));
        }
    }
};

ORVANE_TEST_MAIN(TestCodexRuntimeLaunch)
#include "tst_codexruntimelaunch.moc"
