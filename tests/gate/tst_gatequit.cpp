// The program's way out, from the outside: the real program, signed in to the local cloud and
// running the fake agent, is ended by SIGTERM (or SIGINT) and must leave neither the agent
// child nor the tool server behind. Needs the Secret Service of scripts/lib/test-session, where
// the program finds the stored cloud session.
#include "../codex/fakeagentsession.h"
#include "gatebed.h"

#include <cloud/orvaneapi.h>
#include <cloud/secureauthvault.h>
#include <cloud/sessionrepository.h>
#include <codex/realcodex.h>
#include <core/securestore.h>

#include <testsupport.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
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

// The port the agent was told to reach the tool server on, from its command line.
quint16 toolServerPort(qint64 agentPid)
{
    QFile file(u"/proc/%1/cmdline"_s.arg(agentPid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QString commandLine = QString::fromUtf8(file.readAll().replace('\0', ' '));
    static const QRegularExpression port(uR"re("--port"\s*,\s*"(\d+)")re"_s);
    return quint16(port.match(commandLine).captured(1).toUInt());
}

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

} // namespace

class TestGateQuit final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The session the program found stays in no other test's way.
    void cleanup()
    {
        KeychainSecureStore keychain;
        SecureAuthVault vault(&keychain);
        try {
            await(vault.remove());
        } catch (const std::exception &) {
        }
    }
    void terminationLeavesNoAgentAndNoToolServer_data();
    void terminationLeavesNoAgentAndNoToolServer();
};

void TestGateQuit::terminationLeavesNoAgentAndNoToolServer_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestGateQuit::terminationLeavesNoAgentAndNoToolServer()
{
    QFETCH(int, signalNumber);
    if (!realcodex::waitForSecretService())
        ORVANE_MISSING_REAL_PART("needs a Secret Service: run inside scripts/lib/test-session");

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

    // The fake agent, started through a wrapper that gives it its scenario.
    FakeAgentSession agent;
    agent.setScenario(connectedScenario());
    QTemporaryDir data;
    const QString wrapper = data.filePath(u"codex"_s);
    {
        QFile script(wrapper);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(u"#!/bin/sh\nexec '%1' --session '%2' \"$@\"\n"_s
                             .arg(QStringLiteral(ORVANE_FAKE_AGENT_PATH), agent.scenarioPath())
                             .toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"ORVANE_CLOUD_URL"_s, cloud.baseUrl());
    environment.insert(u"ORVANE_CODEX_BINARY"_s, wrapper);
    environment.insert(u"XDG_DATA_HOME"_s, data.filePath(u"share"_s));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(binaryPath(u"bin/orvane-ai"_s), {});
    QVERIFY(program.waitForStarted(10000));

    // Signed in and connected: the agent runs and sees its tools.
    const bool connected = waitUntil([&] { return !agent.requests(u"model/list"_s).isEmpty(); },
                                     30s);
    if (!connected)
        qWarning().noquote() << program.readAll();
    QVERIFY(connected);
    const QList<QJsonObject> starts = agent.events(u"start"_s);
    QCOMPARE(starts.size(), 1);
    const qint64 agentPid = starts.first().value(u"pid"_s).toInteger();
    QVERIFY(processRuns(agentPid));
    const quint16 port = toolServerPort(agentPid);
    QVERIFY(port > 0);
    QVERIFY(accepts(port));

    QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
    const bool ended = waitUntil([&] { return program.state() == QProcess::NotRunning; }, 20s);
    const QString output = QString::fromUtf8(program.readAll());
    if (!ended) {
        qWarning().noquote() << output;
        program.kill();
        program.waitForFinished(5000);
    }
    QVERIFY(ended);
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // The agent was asked to end and did so before the program left.
    QCOMPARE(agent.events(u"exit"_s).size(), 1);
    QVERIFY(!processRuns(agentPid));
    QVERIFY(!accepts(port));
    QVERIFY2(output.contains(u"Orvane gate: every shutdown finished"_s), qPrintable(output));
}

ORVANE_TEST_MAIN(TestGateQuit)
#include "tst_gatequit.moc"
