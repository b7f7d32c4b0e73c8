// The tool server's listening side over real connections: the private socket and its token
// file, the TCP loopback fallback, peers of another user, one request per connection, line
// limits, the connection limit and closing.

#include "toolserverfakes.h"

#include <mirror/toolrequest.h>

#include <core/failure.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace orvane;
using namespace orvane::test;

namespace {

// The permission bits of a file, or -1.
int modeOf(const QString &path)
{
    // Zero-initialised. lstat reports a symbolic link's own mode rather than its target's.
    struct stat info{};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits,
    // so a private directory compares equal to 0700.
    return int(info.st_mode & 07777);
}

// Sends `line` to the local socket at `path` from a process running as user and group 65534
// (nobody) and returns what it saw: "connect failed: <errno name>" or "reply: <bytes>".
QString askAsAnotherUser(const QString &path, const QByteArray &line)
{
    // The client prints the errno name when connect fails; otherwise it sends all of stdin and
    // reads until the server closes or 10 s pass. An empty reply prints "reply: ", which the
    // trimming below turns into "reply:".
    static const char *client = R"py(
import socket, sys
s = socket.socket(socket.AF_UNIX)
try:
    s.connect(sys.argv[1])
except OSError as e:
    import errno
    print("connect failed: " + errno.errorcode.get(e.errno, str(e.errno)))
    sys.exit(0)
data = b""
try:
    s.sendall(sys.stdin.buffer.read())
    s.settimeout(10)
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
except OSError:
    pass
print("reply: " + data.decode("utf-8", "replace"))
)py";
    QProcess process;
    // setpriv sets the real and effective user and group to 65534 and clears supplementary groups
    // before python3 starts, so the peer shares no identity with this process.
    process.start(QStringLiteral("setpriv"),
                  {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                   QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"),
                   QStringLiteral("-c"), QString::fromLatin1(client), path});
    // setpriv could not be launched; the caller then sees "not started" instead of either expected
    // form.
    if (!process.waitForStarted(5000))
        return QStringLiteral("not started");
    process.write(line);
    // Closing stdin lets sys.stdin.buffer.read() in the script return.
    process.closeWriteChannel();
    // A client still running after 20 s is killed, and whatever it printed so far is returned.
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(20)))
        process.kill();
    // stderr is appended so that a Python traceback shows up in a failed comparison; trimming
    // drops the newline print adds.
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
}

} // namespace

// Each test starts with a fresh, already started server from init; tests that need other settings
// build their own server on the same backend.
class TestToolServerListen final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startListensPrivatelyWithAFixedToken();
    void fallsBackToLoopbackWithoutALocalSocket();
    void refusesPeersOfAnotherUser();
    void answersOnlyTheFirstLineOfAConnection();
    void dropsConnectionsWithoutACompleteLine_data();
    void dropsConnectionsWithoutACompleteLine();
    void servesConnectionsConcurrently();
    void servesAtMostTheConnectionLimitAtOnce();
    void closeStopsListeningAndClearsTurnState();

private:
    // The recording backend is handed to the server twice, as both constructor arguments, and its
    // `calls` show which operations reached it.
    std::unique_ptr<RecordingBackend> m_backend;
    std::unique_ptr<MirrorToolServer> m_server;
};

void TestToolServerListen::init()
{
    m_backend = std::make_unique<RecordingBackend>();
    m_server = std::make_unique<MirrorToolServer>(m_backend.get(), m_backend.get());
    // Every test begins with the shared server already listening.
    await(m_server->start());
}

void TestToolServerListen::cleanup()
{
    // The server goes first because it was given raw pointers to the backend.
    m_server.reset();
    m_backend.reset();
}

void TestToolServerListen::startListensPrivatelyWithAFixedToken()
{
    // Built but not started, so its address accessors can be probed.
    auto fresh = std::make_unique<MirrorToolServer>(m_backend.get(), m_backend.get());
    // Each accessor must throw StateError with the same message before start; the loop runs every
    // one of them.
    for (const std::function<void()> &before : std::initializer_list<std::function<void()>>{
                 [&] { fresh->socketPath(); },
                 [&] { fresh->port(); },
                 [&] { fresh->tokenFile(); },
                 [&] { fresh->bridgeArguments(); }}) {
        try {
            before();
            QFAIL("no address before start");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("Mirror aracı başlamadı."));
        }
    }

    // token() works before start, so the token is fixed when the server is created, not when it
    // begins listening.
    const QString token = fresh->token();
    QCOMPARE(token.size(), 44);
    QVERIFY(token.endsWith(u'='));
    // Exactly 43 characters of the URL-safe base64 alphabet followed by one '='.
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}=$")).match(token).hasMatch());
    // Stable across calls on one server, yet different between two servers.
    QCOMPARE(fresh->token(), token);
    QVERIFY(fresh->token() != m_server->token());

    await(fresh->start());
    QVERIFY(fresh->listensLocally());
    // In local-socket mode there is no port, so port() throws.
    QVERIFY_THROWS_EXCEPTION(StateError, fresh->port());
    const QString path = fresh->socketPath();
    const QString runDirectory = QFileInfo(path).absolutePath();
    // Under the session's private runtime directory when there is one.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime directory is checked only when it is set and itself 0700; otherwise only the run
    // directory's own mode is checked.
    if (!runtime.isEmpty() && modeOf(runtime) == 0700)
        QCOMPARE(QFileInfo(runDirectory).absolutePath(), QFileInfo(runtime).absoluteFilePath());
    QCOMPARE(modeOf(runDirectory), 0700);
    QCOMPARE(QFileInfo(fresh->tokenFile()).absolutePath(), runDirectory);
    QCOMPARE(modeOf(fresh->tokenFile()), 0600);
    QFile tokenFile(fresh->tokenFile());
    QVERIFY(tokenFile.open(QIODevice::ReadOnly));
    // The file holds the token's bytes exactly, with no trailing newline.
    QCOMPARE(tokenFile.readAll(), token.toLatin1());
    // The bridge is told where to find the token, never the token.
    const QStringList arguments = fresh->bridgeArguments();
    QCOMPARE(arguments,
             (QStringList{QStringLiteral("--socket"), path, QStringLiteral("--token-file"), fresh->tokenFile()}));
    // The token itself appears nowhere in the arguments.
    QVERIFY(!arguments.join(u' ').contains(token));

    // A second start while listening keeps the socket path and the token.
    await(fresh->start()); // already listening: stays where it is
    QCOMPARE(fresh->socketPath(), path);
    QCOMPARE(fresh->token(), token);
    // The right token is served; another server's token is answered with kInvalidRequest instead
    // of being executed.
    QCOMPARE(ask(path, {{QStringLiteral("operation"), QStringLiteral("memories")}}, token), okReply(QJsonArray{}));
    QCOMPARE(ask(path, {{QStringLiteral("operation"), QStringLiteral("memories")}}, m_server->token()),
             errorReply(ToolRequest::kInvalidRequest));

    // The run directory and the token file go with the server.
    fresh.reset();
    // Destroying the server removes its run directory, token file included.
    QVERIFY(!QFileInfo::exists(runDirectory));
}

void TestToolServerListen::fallsBackToLoopbackWithoutALocalSocket()
{
    // A run directory whose socket path would not fit a Unix socket address.
    QTemporaryDir base;
    // A 120-character directory name makes the socket path longer than a Unix socket address can
    // hold, so the server cannot listen locally.
    const QString deep = base.filePath(QString(120, u'd'));
    QVERIFY(QDir().mkpath(deep));
    MirrorToolServer fallback(m_backend.get(), m_backend.get());
    // Must be set before start to take effect on where the server listens.
    fallback.setRunDirectoryBase(deep);
    DiagnosticCapture log;
    await(fallback.start());
    QVERIFY(!fallback.listensLocally());
    QVERIFY(log.contains(QStringLiteral("listening on TCP loopback")));
    // In TCP mode the roles swap: socketPath() throws and port() answers.
    QVERIFY_THROWS_EXCEPTION(StateError, fallback.socketPath());
    const quint16 port = fallback.port();
    QVERIFY(port > 0);
    QCOMPARE(modeOf(fallback.tokenFile()), 0600);
    QCOMPARE(fallback.bridgeArguments(),
             (QStringList{QStringLiteral("--port"), QString::number(port), QStringLiteral("--token-file"),
                          fallback.tokenFile()}));

    QTcpSocket socket;
    QByteArray reply;
    // Reply bytes may arrive in several chunks, so they are gathered until a line feed ends them.
    connect(&socket, &QTcpSocket::readyRead, this, [&] { reply.append(socket.readAll()); });
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    socket.write(requestLine({{QStringLiteral("operation"), QStringLiteral("memories")}}, fallback.token()));
    QVERIFY(waitUntil([&] { return reply.endsWith('\n'); }));
    QCOMPARE(QJsonDocument::fromJson(reply).object(), okReply(QJsonArray{}));
}

void TestToolServerListen::refusesPeersOfAnotherUser()
{
    // Switching to user 65534 needs root; without it, or without setpriv, the test is skipped.
    if (::geteuid() != 0)
        QSKIP("needs root to run a client as another user");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv is not installed");

    // A base every user may pass through, so that only the server's own protections count.
    QTemporaryDir base(QStringLiteral("/tmp/orvane-peer-XXXXXX"));
    QVERIFY(QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                       | QFile::ReadGroup | QFile::ExeGroup
                                                       | QFile::ReadOther | QFile::ExeOther));
    MirrorToolServer server(m_backend.get(), m_backend.get());
    server.setRunDirectoryBase(base.path());
    await(server.start());
    const QString path = server.socketPath();
    // The attacker has read the token somehow: only the peer's user id keeps it out.
    const QByteArray line = requestLine({{QStringLiteral("sql"), QStringLiteral("SELECT 1")}}, server.token());

    // The run directory keeps other users out.
    QCOMPARE(askAsAnotherUser(path, line), QStringLiteral("connect failed: EACCES"));

    // With the directory and the socket opened to everyone, the peer check still refuses.
    const QString runDirectory = QFileInfo(path).absolutePath();
    // The directory is opened to 0755 and the socket to 0777, so file permissions no longer stop
    // the other user.
    QVERIFY(::chmod(QFile::encodeName(runDirectory).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
    DiagnosticCapture log;
    // "reply:" means the connection was accepted and then closed with no bytes sent back.
    QCOMPARE(askAsAnotherUser(path, line), QStringLiteral("reply:"));
    QVERIFY(log.contains(QStringLiteral("refused a connection from another user")));
    // The refused request never reached the backend.
    QVERIFY(m_backend->calls.isEmpty());

    // This user is still served.
    QCOMPARE(ask(path, {{QStringLiteral("sql"), QStringLiteral("SELECT 1")}}, server.token()).value(u"ok"),
             QJsonValue(true));
}

void TestToolServerListen::answersOnlyTheFirstLineOfAConnection()
{
    const QString token = m_server->token();
    const QByteArray first = QJsonDocument(QJsonObject{{QStringLiteral("token"), token},
                                                       {QStringLiteral("operation"), QStringLiteral("automations")}})
                                     .toJson(QJsonDocument::Compact);
    const QByteArray second = QJsonDocument(QJsonObject{{QStringLiteral("token"), token},
                                                        {QStringLiteral("operation"), QStringLiteral("memories")}})
                                      .toJson(QJsonDocument::Compact);
    // Both requests go in one write, the first ended by CRLF. Only the first is answered, so the
    // CR before the line feed does not break parsing.
    const Exchange result = exchange(m_server->socketPath(), first + "\r\n" + second + '\n');
    // Exactly one compact reply line comes back, and the second request never reaches the backend.
    QCOMPARE(result.received, QByteArray("{\"ok\":true,\"result\":[]}\n"));
    QCOMPARE(m_backend->calls, QStringList{QStringLiteral("automations")});
}

void TestToolServerListen::dropsConnectionsWithoutACompleteLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // True when the client closes its side right after writing; otherwise the server has to end
    // the connection.
    QTest::addColumn<bool>("closeAfterWrite");

    // No line feed arrives before the client closes, so the bytes never form a request.
    QTest::newRow("peer ends before the line feed") << QByteArray(R"({"token":"TOKEN","operation":"memories"})") << true;
    // \xff\xfe is not valid UTF-8, so this complete line is dropped without a reply.
    QTest::newRow("malformed UTF-8") << QByteArray("{\"token\":\"TOKEN\",\"sql\":\"SELECT '\xff\xfe'\"}\n") << false;
    // The server ends these itself once the line time-out has passed.
    QTest::newRow("silent peer") << QByteArray() << false;
    // Half a line and then silence ends only through the line time-out.
    QTest::newRow("half a line, then silence") << QByteArray(R"({"token":"TOKEN","oper)") << false;
    // Longer than any real request: cut off before anything of it is parsed.
    QTest::newRow("line over 1 MiB") << QByteArray(R"({"token":"TOKEN","sql":"SELECT ')" + QByteArray(1024 * 1024, 'x')
                                                    + "'\"}\n")
                                     << false;
}

void TestToolServerListen::dropsConnectionsWithoutACompleteLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closeAfterWrite);
    // The rows write TOKEN; the server's real token goes there, so only the framing can fail.
    bytes.replace("TOKEN", m_server->token().toLatin1());
    // 300 ms keeps the silent rows short; this setting applies only to this server.
    m_server->setLineTimeout(std::chrono::milliseconds(300));

    const Exchange result = exchange(m_server->socketPath(), bytes, closeAfterWrite);
    QCOMPARE(result.received, QByteArray());
    // Unless the client closed first, the server must have closed the connection itself.
    QVERIFY(closeAfterWrite || result.closedByServer);
    QVERIFY(m_backend->calls.isEmpty());
    // The dropped connection must also be released before the server is asked again.
    QVERIFY(waitUntil([&] { return m_server->connectionCount() == 0; }));
    // The server goes on serving.
    QCOMPARE(ask(m_server->socketPath(), {{QStringLiteral("operation"), QStringLiteral("memories")}}, m_server->token()),
             okReply(QJsonArray{}));
}

void TestToolServerListen::servesConnectionsConcurrently()
{
    // The test resolves this gate later to let the held call finish; until then the slow request
    // stays unanswered.
    m_backend->gate.emplace();
    auto slow = std::make_unique<QLocalSocket>();
    QByteArray slowReply;
    connect(slow.get(), &QLocalSocket::readyRead, this, [&] { slowReply.append(slow->readAll()); });
    slow->connectToServer(m_server->socketPath());
    slow->write(QJsonDocument(QJsonObject{{QStringLiteral("token"), m_server->token()},
                                          {QStringLiteral("sql"), QStringLiteral("SELECT 'slow'")}})
                        .toJson(QJsonDocument::Compact)
                + '\n');
    // The slow request has reached the backend and is being held there.
    QVERIFY(waitUntil([&] { return m_backend->calls.size() == 1; }));

    // A second connection is served while the first waits for its operation.
    Promise<void> held = *m_backend->gate;
    m_backend->gate.reset();
    QCOMPARE(ask(m_server->socketPath(), {{QStringLiteral("operation"), QStringLiteral("memories")}}, m_server->token()),
             okReply(QJsonArray{}));
    // The slow connection is still waiting while the second one was answered.
    QVERIFY(slowReply.isEmpty());

    held.resolve();
    QVERIFY(waitUntil([&] { return slowReply.endsWith('\n'); }));
    QCOMPARE(QJsonDocument::fromJson(slowReply).object().value(QLatin1String("ok")), QJsonValue(true));
}

void TestToolServerListen::servesAtMostTheConnectionLimitAtOnce()
{
    // Idle peers take every place; they are dropped only after the (default) line time-out.
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    // These sockets connect and send nothing, so each holds one place until the line time-out,
    // which is left at its default here.
    for (int i = 0; i < MirrorToolServer::kMaxConnections; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(m_server->socketPath());
    }
    QVERIFY(waitUntil(
            [&] { return m_server->connectionCount() == MirrorToolServer::kMaxConnections; }));

    // One more waits unserved until a place frees up.
    OpenRequest waiting(m_server->socketPath(),
                        requestLine({{QStringLiteral("operation"), QStringLiteral("memories")}},
                                    m_server->token()));
    // 300 ms is long enough to show the extra connection is neither answered nor passed to the
    // backend.
    spin(std::chrono::milliseconds(300));
    QVERIFY(waiting.reply.isEmpty());
    QVERIFY(m_backend->calls.isEmpty());
    QCOMPARE(m_server->connectionCount(), MirrorToolServer::kMaxConnections);

    // Aborting one idle peer frees one place, which the waiting request then takes.
    idle.front()->abort();
    QVERIFY(waiting.waitForReply());
    QCOMPARE(waiting.replyObject(), okReply(QJsonArray{}));
    // At most the limit, since the aborted connection may already have been released.
    QVERIFY(m_server->connectionCount() <= MirrorToolServer::kMaxConnections);
}

void TestToolServerListen::closeStopsListeningAndClearsTurnState()
{
    // Holds the socket path; it is kept because socketPath() throws after close.
    const QString port = m_server->socketPath();
    // Turn state is set beforehand so that close can be seen to clear it.
    m_server->bindJobAutomation(parseObject(R"({"automationID":3,"automationVersion":2,"triggerJobID":41})"));
    m_server->setExplicitIntent(true);

    // A request that is being served when the server closes still gets its answer.
    m_backend->gate.emplace();
    QLocalSocket inFlight;
    QByteArray inFlightReply;
    connect(&inFlight, &QLocalSocket::readyRead, this, [&] { inFlightReply.append(inFlight.readAll()); });
    inFlight.connectToServer(port);
    inFlight.write(QJsonDocument(QJsonObject{{QStringLiteral("token"), m_server->token()},
                                             {QStringLiteral("operation"), QStringLiteral("memories")}})
                           .toJson(QJsonDocument::Compact)
                   + '\n');
    QVERIFY(waitUntil([&] { return m_backend->calls.size() == 1; }));

    // close completes while the in-flight request is still held by the gate.
    await(m_server->close());
    QVERIFY(!m_server->jobAutomation());
    QCOMPARE(m_server->explicitIntent(), false);
    QVERIFY_THROWS_EXCEPTION(StateError, m_server->socketPath());

    QLocalSocket late;
    late.connectToServer(port);
    // A connection attempt after close ends unconnected, because nothing listens on the path any
    // longer.
    QVERIFY(waitUntil([&] { return late.state() == QLocalSocket::UnconnectedState; }));

    // Only now is the held call released, and its reply still reaches the client.
    m_backend->gate->resolve();
    QVERIFY(waitUntil([&] { return inFlightReply.endsWith('\n'); }));
    QCOMPARE(QJsonDocument::fromJson(inFlightReply).object(), okReply(QJsonArray{}));
}

ORVANE_TEST_MAIN(TestToolServerListen)
#include "tst_toolserverlisten.moc"
