// The program's way out, from the outside: the real program, signed in to the local cloud and
// connected to its agent, is ended by SIGTERM or SIGINT and must leave no process behind — not
// the agent child, not what the agent started (the tool bridge), and no tool server listening.
// The agent is the fake one, or the real agent CLI run offline exactly as `scripts/run
// --demo-agent` runs it (orvane-demo-agent). Needs the Secret Service of
// scripts/lib/test-session, where the program finds its stored cloud session.
#include "../codex/fakeagentsession.h"
#include "gatebed.h"

#include <cloud/orvaneapi.h>
#include <cloud/secureauthvault.h>
#include <cloud/sessionrepository.h>
#include <codex/realcodex.h>
#include <core/securestore.h>

#include <testsupport.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <csignal>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Running and not a zombie.
bool processRuns(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    return end > 0 && text.mid(end + 2, 1) != "Z";
}

// The running children of a process.
QList<qint64> childrenOf(qint64 parent)
{
    QList<qint64> children;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(0) != "Z" && fields.at(1).toLongLong() == parent)
            children.append(pid);
    }
    return children;
}

// The socket the agent was told to reach the tool server on, from its command line.
QString toolServerSocket(qint64 agentPid)
{
    QFile file(u"/proc/%1/cmdline"_s.arg(agentPid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString commandLine = QString::fromUtf8(file.readAll().replace('\0', ' '));
    static const QRegularExpression socket(QStringLiteral("\"--socket\"\\s*,\\s*\"([^\"]+)\""));
    return socket.match(commandLine).captured(1);
}

// The agent CLI leaves read-only files in its home; the folder must still go.
struct DataFolder
{
    DataFolder()
        : dir((QDir().mkpath(binaryPath(u"test-agent-homes"_s)),
               binaryPath(u"test-agent-homes/gate-XXXXXX"_s)))
    {}
    ~DataFolder()
    {
        QDirIterator entries(dir.path(),
                             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                             QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QString entry = entries.next();
            QFile::setPermissions(entry,
                                  QFile::permissions(entry) | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadOwner);
        }
    }
    QString filePath(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

bool accepts(const QString &socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    return socket.waitForConnected(2000);
}

// A process whose output is collected as it comes; asked to end (SIGTERM) when still running
// at the end of the test, so that a failed test leaves nothing behind either.
struct Watched
{
    ~Watched()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(15000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QProcess process;
    QByteArray output;

    bool waitFor(const QByteArray &text, std::chrono::milliseconds timeout)
    {
        return waitUntil(
                [&] {
                    output += process.readAll();
                    return output.contains(text);
                },
                timeout);
    }
};

} // namespace

class TestGateQuit final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // The session the program found stays in no other test's way.
    void cleanup();

    void terminationLeavesNoProcessAndNoToolServer_data();
    void terminationLeavesNoProcessAndNoToolServer();
};

void TestGateQuit::initTestCase()
{
    if (!realcodex::waitForSecretService())
        ORVANE_MISSING_REAL_PART("needs a Secret Service: run inside scripts/lib/test-session");
}

void TestGateQuit::cleanup()
{
    KeychainSecureStore keychain;
    SecureAuthVault vault(&keychain);
    try {
        await(vault.remove());
    } catch (const std::exception &) {
    }
}

void TestGateQuit::terminationLeavesNoProcessAndNoToolServer_data()
{
    QTest::addColumn<bool>("realAgent");
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("fake agent, SIGTERM") << false << int(SIGTERM);
    QTest::newRow("fake agent, SIGINT") << false << int(SIGINT);
    QTest::newRow("real agent CLI (the demo agent), SIGTERM") << true << int(SIGTERM);
}

void TestGateQuit::terminationLeavesNoProcessAndNoToolServer()
{
    QFETCH(bool, realAgent);
    QFETCH(int, signalNumber);
    if (realAgent && realcodex::binary().isEmpty())
        ORVANE_MISSING_REAL_PART("agent CLI not installed");

    DevCloudFixture cloud(sourcePath(u"tests/gate/gate-seed.json"_s));
    QVERIFY(cloud.start());

    // The program finds this session in the keychain, as after an earlier run.
    {
        QNetworkAccessManager network;
        KeychainSecureStore keychain;
        OrvaneApi api(&network, cloud.baseUrl());
        SecureAuthVault vault(&keychain);
        SessionRepository session(&api, &vault);
        await(session.login(kAyse, kAysePassword));
        QVERIFY(session.signedIn());
    }

    // The program's data lies outside $TMPDIR: the agent CLI refuses to run from there.
    DataFolder data;
    QVERIFY(data.dir.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"ORVANE_CLOUD_URL"_s, cloud.baseUrl());
    environment.insert(u"XDG_DATA_HOME"_s, data.filePath(u"share"_s));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"NO_PROXY"_s, u"127.0.0.1,localhost,::1"_s);

    FakeAgentSession fake;
    // (Declared after the data folder: it goes first, before the folder is removed.)
    Watched demo;
    if (realAgent) {
        demo.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        demo.process.start(binaryPath(u"bin/orvane-demo-agent"_s),
                           {u"--codex-home"_s, data.filePath(u"share/Orvane AI/poc/codex"_s)});
        QVERIFY(demo.waitFor("DEMO-AGENT READY ", 30s));
        const QByteArray line = demo.output.mid(demo.output.indexOf("READY ") + 6).trimmed();
        environment.insert(u"ORVANE_CODEX_BINARY"_s, QString::fromLocal8Bit(line));
    } else {
        // The fake agent, through a wrapper that gives it its scenario.
        fake.setScenario(connectedScenario());
        const QString wrapper = data.filePath(u"codex"_s);
        QFile script(wrapper);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(u"#!/bin/sh\nexec '%1' --session '%2' \"$@\"\n"_s
                             .arg(QStringLiteral(ORVANE_FAKE_AGENT_PATH), fake.scenarioPath())
                             .toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        environment.insert(u"ORVANE_CODEX_BINARY"_s, wrapper);
    }

    Watched program;
    program.process.setProcessEnvironment(environment);
    program.process.setProcessChannelMode(QProcess::MergedChannels);
    program.process.start(binaryPath(u"bin/orvane-ai"_s), {});
    QVERIFY(program.process.waitForStarted(10000));

    // Signed in and connected: the agent runs, sees its tools and its ChatGPT account.
    const bool connected = program.waitFor("Orvane gate: screen desktop", 60s);
    if (!connected)
        qWarning().noquote() << program.output;
    QVERIFY(connected);
    const QList<qint64> agents = childrenOf(program.process.processId());
    QCOMPARE(agents.size(), 1);
    const qint64 agentPid = agents.first();
    // Whatever the agent runs (the tool bridge is started per thread) must end with it.
    const QList<qint64> grandchildren = childrenOf(agentPid);
    const QString socketPath = toolServerSocket(agentPid);
    QVERIFY(!socketPath.isEmpty());
    QVERIFY(accepts(socketPath));

    QCOMPARE(::kill(pid_t(program.process.processId()), signalNumber), 0);
    const bool ended = waitUntil([&] { return program.process.state() == QProcess::NotRunning; },
                                 20s);
    program.output += program.process.readAll();
    if (!ended)
        qWarning().noquote() << program.output;
    QVERIFY(ended);
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
    QVERIFY2(program.output.contains("Orvane gate: every shutdown finished"),
             program.output.constData());
    QVERIFY(!processRuns(agentPid));
    for (const qint64 pid : grandchildren)
        QVERIFY2(!processRuns(pid), "a process the agent started outlived the program");
    QVERIFY(!accepts(socketPath));
    if (!realAgent)
        QCOMPARE(fake.events(u"exit"_s).size(), 1); // asked to end, not killed
}

ORVANE_TEST_MAIN(TestGateQuit)
#include "tst_gatequit.moc"
