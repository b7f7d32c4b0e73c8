// The tool server over real local-socket connections (and its TCP loopback fallback): who may
// connect, the token, the routing table, the one-request-per-connection protocol, approvals and
// the messages the agent sees.

#include "testsupport.h"

#include <fakes/memorysecurestore.h>
#include <mirror/mirrorstore.h>
#include <mirror/mirrortoolserver.h>
#include <mirror/sqlitedatabase.h>
#include <mirror/toolrequest.h>
#include <mirror/toolserverstorebackend.h>

#include <core/async.h>
#include <core/failure.h>
#include <core/json.h>

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace orvane;
using namespace orvane::test;

namespace {

QJsonObject parseObject(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

struct Exchange
{
    QByteArray received; // everything the server wrote
    bool closedByServer = false;
};

// Writes `bytes` on one connection and collects what comes back until the server closes.
Exchange exchange(const QString &server, const QByteArray &bytes, bool closeAfterWrite = false)
{
    QLocalSocket socket;
    Exchange result;
    QObject::connect(&socket, &QLocalSocket::readyRead, &socket, [&] { result.received.append(socket.readAll()); });
    QObject::connect(&socket, &QLocalSocket::disconnected, &socket, [&] { result.closedByServer = true; });
    socket.connectToServer(server);
    if (!waitUntil([&] { return socket.state() == QLocalSocket::ConnectedState; }, std::chrono::seconds(5)))
        return result;
    socket.write(bytes);
    if (closeAfterWrite) {
        socket.disconnectFromServer();
        waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, std::chrono::seconds(5));
        spin(std::chrono::milliseconds(100)); // let the server see the end
        return result;
    }
    waitUntil([&] { return result.closedByServer; }, std::chrono::seconds(10));
    return result;
}

// One request line with the given token; the parsed reply (empty when none came).
QJsonObject ask(const QString &server, QJsonObject request, const QString &token)
{
    request.insert(QStringLiteral("token"), token);
    const Exchange result = exchange(server, QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    return QJsonDocument::fromJson(result.received).object();
}

QJsonObject okReply(const QJsonValue &result)
{
    return {{QStringLiteral("ok"), true}, {QStringLiteral("result"), result}};
}

QJsonObject errorReply(const QString &message)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

// Stands in for the account's sync service and browser workspace (not built yet): records what
// the server asked for, answers with fixed values, and fails or holds on request.
class RecordingBackend final : public MirrorToolBackend, public BrowserToolBackend
{
public:
    QStringList calls;
    std::function<void()> failure; // thrown by the next operation when set
    std::optional<Promise<void>> gate; // operations wait for it when set

    std::optional<QJsonObject> lastAuthorization;
    bool lastExplicitIntent = false;
    CapabilityApproval lastApproval;
    quint64 generation = 0;

    quint64 workspaceGeneration() const override { return generation; }
    QCoro::Task<MirrorQueryResult> queryReadOnly(QString sql) override
    {
        co_await enter(QStringLiteral("query:") + sql);
        MirrorQueryResult result;
        result.workspaceID = 7;
        result.freshness = QStringLiteral("synced");
        result.columns = {QStringLiteral("n")};
        result.rows = {QCborArray{1}};
        co_return result;
    }
    QCoro::Task<QCborArray> availableCapabilities() override
    {
        co_await enter(QStringLiteral("capabilities"));
        co_return QCborArray{
                QCborMap{{QStringLiteral("capabilityID"), QStringLiteral("appointment.create")}}};
    }
    QCoro::Task<QJsonArray> memories() override
    {
        co_await enter(QStringLiteral("memories"));
        co_return QJsonArray{};
    }
    QCoro::Task<QJsonObject> workspacePolicy() override
    {
        co_await enter(QStringLiteral("workspace_policy"));
        co_return QJsonObject{{QStringLiteral("remoteJobsEnabled"), true}};
    }
    QCoro::Task<QJsonArray> socialAutomations() override
    {
        co_await enter(QStringLiteral("automations"));
        co_return QJsonArray{};
    }
    QCoro::Task<QJsonObject> saveSocialAutomation(QJsonObject automation) override
    {
        co_await enter(QStringLiteral("automation_save:") + QString::fromUtf8(QJsonDocument(automation).toJson(QJsonDocument::Compact)));
        co_return QJsonObject{{QStringLiteral("saved"), true}};
    }
    QCoro::Task<QJsonObject> stopSocialAutomation(qint64 automationID, qint64 expectedVersion) override
    {
        co_await enter(QStringLiteral("automation_stop:%1:%2").arg(automationID).arg(expectedVersion));
        co_return QJsonObject{{QStringLiteral("stopped"), true}};
    }
    QCoro::Task<QJsonObject> executeCapability(std::optional<QJsonObject> authorization, QString capabilityID,
                                               CapabilityApproval approval, bool explicitIntent,
                                               QJsonObject input) override
    {
        lastAuthorization = authorization;
        lastExplicitIntent = explicitIntent;
        lastApproval = approval;
        co_await enter(QStringLiteral("execute:") + capabilityID + u':'
                       + QString::fromUtf8(QJsonDocument(input).toJson(QJsonDocument::Compact)));
        co_return QJsonObject{{QStringLiteral("status"), QStringLiteral("completed")}};
    }
    QCoro::Task<QCborMap> execute(QString tool, QJsonObject arguments) override
    {
        co_await enter(QStringLiteral("browser:") + tool + u':'
                       + QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact)));
        co_return QCborMap{{QStringLiteral("page"), QCborMap{}}};
    }

private:
    QCoro::Task<void> enter(QString call)
    {
        calls.append(call);
        if (gate)
            co_await *gate;
        if (failure)
            failure();
    }
};

// The user's side of an approval dialog.
class ApprovalRecorder final
{
public:
    bool answer = false;
    QStringList titles;
    QStringList details;

    QCoro::Task<bool> ask(QString title, QString detail)
    {
        titles.append(title);
        details.append(detail);
        co_return answer;
    }

    CapabilityApproval callback()
    {
        return [this](QString title, QString detail) { return ask(std::move(title), std::move(detail)); };
    }
};

// A user who takes time to decide: the answer comes when the test gives it.
class PendingApproval final
{
public:
    Promise<bool> answer;
    int asked = 0;

    QCoro::Task<bool> ask(QString, QString)
    {
        ++asked;
        const Promise<bool> decision = answer;
        co_return co_await decision;
    }

    CapabilityApproval callback()
    {
        return [this](QString title, QString detail) {
            return ask(std::move(title), std::move(detail));
        };
    }
};

// One connection whose reply is collected while the test goes on.
class OpenRequest final
{
public:
    OpenRequest(const QString &server, const QByteArray &bytes)
    {
        QObject::connect(&socket, &QLocalSocket::readyRead, &socket, [this] {
            reply.append(socket.readAll());
        });
        socket.connectToServer(server);
        socket.write(bytes);
    }
    bool waitForReply()
    {
        return waitUntil([this] { return reply.endsWith('\n'); }, std::chrono::seconds(10));
    }
    QJsonObject replyObject() const { return QJsonDocument::fromJson(reply).object(); }

    QLocalSocket socket;
    QByteArray reply;
};

// The permission bits of a file, or -1.
int modeOf(const QString &path)
{
    struct stat info{};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// Sends `line` to the local socket at `path` from a process running as user and group 65534
// (nobody) and returns what it saw: "connect failed: <errno name>" or "reply: <bytes>".
QString askAsAnotherUser(const QString &path, const QByteArray &line)
{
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
    process.start(QStringLiteral("setpriv"),
                  {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                   QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"),
                   QStringLiteral("-c"), QString::fromLatin1(client), path});
    if (!process.waitForStarted(5000))
        return QStringLiteral("not started");
    process.write(line);
    process.closeWriteChannel();
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(20)))
        process.kill();
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
}

QByteArray requestLine(const QJsonObject &request, const QString &token)
{
    QJsonObject withToken = request;
    withToken.insert(QStringLiteral("token"), token);
    return QJsonDocument(withToken).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

class TestMirrorToolServer final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startListensPrivatelyWithAFixedToken();
    void fallsBackToLoopbackWithoutALocalSocket();
    void refusesPeersOfAnotherUser();
    void routesEachOperation_data();
    void routesEachOperation();
    void refusesBadRequestsAndPerformsNothing_data();
    void refusesBadRequestsAndPerformsNothing();
    void answersOnlyTheFirstLineOfAConnection();
    void dropsConnectionsWithoutACompleteLine_data();
    void dropsConnectionsWithoutACompleteLine();
    void servesConnectionsConcurrently();
    void servesAtMostTheConnectionLimitAtOnce();
    void failuresBecomeSafeMessages_data();
    void failuresBecomeSafeMessages();
    void automationChangesNeedTheUsersApproval();
    void approvalsLapseWhenTheWorkspaceChanges_data();
    void approvalsLapseWhenTheWorkspaceChanges();
    void executeCarriesBindingIntentAndApproval();
    void closeStopsListeningAndClearsTurnState();
    void storeBackendServesQueriesAndCapabilities();

private:
    std::unique_ptr<RecordingBackend> m_backend;
    std::unique_ptr<MirrorToolServer> m_server;
};

void TestMirrorToolServer::init()
{
    m_backend = std::make_unique<RecordingBackend>();
    m_server = std::make_unique<MirrorToolServer>(m_backend.get(), m_backend.get());
    await(m_server->start());
}

void TestMirrorToolServer::cleanup()
{
    m_server.reset();
    m_backend.reset();
}

void TestMirrorToolServer::startListensPrivatelyWithAFixedToken()
{
    auto fresh = std::make_unique<MirrorToolServer>(m_backend.get(), m_backend.get());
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

    const QString token = fresh->token();
    QCOMPARE(token.size(), 44);
    QVERIFY(token.endsWith(u'='));
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}=$")).match(token).hasMatch());
    QCOMPARE(fresh->token(), token);
    QVERIFY(fresh->token() != m_server->token());

    await(fresh->start());
    QVERIFY(fresh->listensLocally());
    QVERIFY_THROWS_EXCEPTION(StateError, fresh->port());
    const QString path = fresh->socketPath();
    const QString runDirectory = QFileInfo(path).absolutePath();
    // Under the session's private runtime directory when there is one.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && modeOf(runtime) == 0700)
        QCOMPARE(QFileInfo(runDirectory).absolutePath(), QFileInfo(runtime).absoluteFilePath());
    QCOMPARE(modeOf(runDirectory), 0700);
    QCOMPARE(QFileInfo(fresh->tokenFile()).absolutePath(), runDirectory);
    QCOMPARE(modeOf(fresh->tokenFile()), 0600);
    QFile tokenFile(fresh->tokenFile());
    QVERIFY(tokenFile.open(QIODevice::ReadOnly));
    QCOMPARE(tokenFile.readAll(), token.toLatin1());
    // The bridge is told where to find the token, never the token.
    const QStringList arguments = fresh->bridgeArguments();
    QCOMPARE(arguments,
             (QStringList{QStringLiteral("--socket"), path, QStringLiteral("--token-file"), fresh->tokenFile()}));
    QVERIFY(!arguments.join(u' ').contains(token));

    await(fresh->start()); // already listening: stays where it is
    QCOMPARE(fresh->socketPath(), path);
    QCOMPARE(fresh->token(), token);
    QCOMPARE(ask(path, {{QStringLiteral("operation"), QStringLiteral("memories")}}, token), okReply(QJsonArray{}));
    QCOMPARE(ask(path, {{QStringLiteral("operation"), QStringLiteral("memories")}}, m_server->token()),
             errorReply(ToolRequest::kInvalidRequest));

    // The run directory and the token file go with the server.
    fresh.reset();
    QVERIFY(!QFileInfo::exists(runDirectory));
}

void TestMirrorToolServer::fallsBackToLoopbackWithoutALocalSocket()
{
    // A run directory whose socket path would not fit a Unix socket address.
    QTemporaryDir base;
    const QString deep = base.filePath(QString(120, u'd'));
    QVERIFY(QDir().mkpath(deep));
    MirrorToolServer fallback(m_backend.get(), m_backend.get());
    fallback.setRunDirectoryBase(deep);
    DiagnosticCapture log;
    await(fallback.start());
    QVERIFY(!fallback.listensLocally());
    QVERIFY(log.contains(QStringLiteral("listening on TCP loopback")));
    QVERIFY_THROWS_EXCEPTION(StateError, fallback.socketPath());
    const quint16 port = fallback.port();
    QVERIFY(port > 0);
    QCOMPARE(modeOf(fallback.tokenFile()), 0600);
    QCOMPARE(fallback.bridgeArguments(),
             (QStringList{QStringLiteral("--port"), QString::number(port), QStringLiteral("--token-file"),
                          fallback.tokenFile()}));

    QTcpSocket socket;
    QByteArray reply;
    connect(&socket, &QTcpSocket::readyRead, this, [&] { reply.append(socket.readAll()); });
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    socket.write(requestLine({{QStringLiteral("operation"), QStringLiteral("memories")}}, fallback.token()));
    QVERIFY(waitUntil([&] { return reply.endsWith('\n'); }));
    QCOMPARE(QJsonDocument::fromJson(reply).object(), okReply(QJsonArray{}));
}

void TestMirrorToolServer::refusesPeersOfAnotherUser()
{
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
    QVERIFY(::chmod(QFile::encodeName(runDirectory).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
    DiagnosticCapture log;
    QCOMPARE(askAsAnotherUser(path, line), QStringLiteral("reply:"));
    QVERIFY(log.contains(QStringLiteral("refused a connection from another user")));
    QVERIFY(m_backend->calls.isEmpty());

    // This user is still served.
    QCOMPARE(ask(path, {{QStringLiteral("sql"), QStringLiteral("SELECT 1")}}, server.token()).value(u"ok"),
             QJsonValue(true));
}

void TestMirrorToolServer::routesEachOperation_data()
{
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<QString>("call"); // empty: the backend is not reached
    QTest::addColumn<QJsonObject>("reply");

    const QJsonObject invalidOperation = errorReply(QStringLiteral("Geçersiz yerel araç işlemi."));
    const QJsonObject queryResult = okReply(parseObject(
            R"({"workspaceID":7,"freshness":"synced","lastSyncAt":null,"schemaVersion":null,"columns":["n"],"rows":[{"n":1}],"truncated":false})"));

    QTest::newRow("sql without operation is a query")
            << parseObject(R"({"sql":"SELECT 1"})") << QStringLiteral("query:SELECT 1") << queryResult;
    QTest::newRow("query") << parseObject(R"({"operation":"query","sql":"SELECT 2"})") << QStringLiteral("query:SELECT 2")
                           << okReply(queryResult.value(QLatin1String("result")));
    QTest::newRow("numeric sql") << parseObject(R"({"operation":"query","sql":5})") << QString() << invalidOperation;
    QTest::newRow("query without sql") << parseObject(R"({})") << QString() << invalidOperation;
    QTest::newRow("capabilities") << parseObject(R"({"operation":"capabilities","sql":"ignored"})")
                                  << QStringLiteral("capabilities")
                                  << okReply(QJsonArray{parseObject(R"({"capabilityID":"appointment.create"})")});
    QTest::newRow("memories") << parseObject(R"({"operation":"memories"})") << QStringLiteral("memories")
                              << okReply(QJsonArray{});
    QTest::newRow("workspace policy") << parseObject(R"({"operation":"workspace_policy"})")
                                      << QStringLiteral("workspace_policy")
                                      << okReply(parseObject(R"({"remoteJobsEnabled":true})"));
    QTest::newRow("automations") << parseObject(R"({"operation":"automations"})") << QStringLiteral("automations")
                                 << okReply(QJsonArray{});
    QTest::newRow("automation_stop with a text id")
            << parseObject(R"({"operation":"automation_stop","automationID":"5","expectedVersion":3})") << QString()
            << invalidOperation;
    QTest::newRow("automation_stop with a real version")
            << parseObject(R"({"operation":"automation_stop","automationID":5,"expectedVersion":3.5})") << QString()
            << invalidOperation;
    QTest::newRow("automation_save without an object")
            << parseObject(R"({"operation":"automation_save","automation":[1]})") << QString() << invalidOperation;
    QTest::newRow("execute")
            << parseObject(R"({"operation":"execute","capabilityID":"appointment.create","input":{"date":"2026-05-01"}})")
            << QStringLiteral(R"(execute:appointment.create:{"date":"2026-05-01"})")
            << okReply(parseObject(R"({"status":"completed"})"));
    QTest::newRow("execute with a list input")
            << parseObject(R"({"operation":"execute","capabilityID":"appointment.create","input":[]})") << QString()
            << invalidOperation;
    QTest::newRow("browser")
            << parseObject(R"({"operation":"browser","tool":"browser.click","arguments":{"tabID":"t1","elementRef":"e:1:0"}})")
            << QStringLiteral(R"(browser:browser.click:{"elementRef":"e:1:0","tabID":"t1"})")
            << okReply(parseObject(R"({"page":{}})"));
    QTest::newRow("browser without arguments")
            << parseObject(R"({"operation":"browser","tool":"browser.stop"})") << QString() << invalidOperation;
    QTest::newRow("unknown operation") << parseObject(R"({"operation":"drop","sql":"SELECT 1"})") << QString()
                                       << invalidOperation;
    QTest::newRow("operation not text") << parseObject(R"({"operation":1,"sql":"SELECT 1"})") << QString()
                                        << invalidOperation;
}

void TestMirrorToolServer::routesEachOperation()
{
    QFETCH(QJsonObject, request);
    QFETCH(QString, call);
    QFETCH(QJsonObject, reply);

    QCOMPARE(ask(m_server->socketPath(), request, m_server->token()), reply);
    QCOMPARE(m_backend->calls, call.isEmpty() ? QStringList{} : QStringList{call});
}

void TestMirrorToolServer::refusesBadRequestsAndPerformsNothing_data()
{
    QTest::addColumn<QByteArray>("line"); // "TOKEN" stands for the server's token
    QTest::addColumn<QString>("error");

    const QString invalidRequest = QStringLiteral("Geçersiz yerel araç isteği.");
    QTest::newRow("token off by one character") << QByteArray(R"({"token":"OFF-BY-ONE","sql":"SELECT 1"})")
                                                << invalidRequest;
    QTest::newRow("token with one more character") << QByteArray(R"({"token":"TOKENA","sql":"SELECT 1"})")
                                                   << invalidRequest;
    QTest::newRow("token missing") << QByteArray(R"({"operation":"memories"})") << invalidRequest;
    QTest::newRow("token not text") << QByteArray(R"({"token":44,"operation":"memories"})") << invalidRequest;
    QTest::newRow("malformed JSON") << QByteArray(R"({"token":"TOKEN","sql":)") << QStringLiteral("invalid JSON");
    QTest::newRow("empty line") << QByteArray("") << QStringLiteral("invalid JSON");
    QTest::newRow("JSON but not an object") << QByteArray(R"(["TOKEN","SELECT 1"])")
                                            << QStringLiteral("Yerel Orvane sorgusu tamamlanamadı.");
}

void TestMirrorToolServer::refusesBadRequestsAndPerformsNothing()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, error);

    const QString token = m_server->token();
    QString offByOne = token;
    offByOne[10] = offByOne.at(10) == u'A' ? u'B' : u'A';
    line.replace("OFF-BY-ONE", offByOne.toLatin1());
    line.replace("TOKEN", token.toLatin1());

    const Exchange result = exchange(m_server->socketPath(), line + '\n');
    const QJsonObject reply = QJsonDocument::fromJson(result.received).object();
    QCOMPARE(reply.value(QLatin1String("ok")), QJsonValue(false));
    QVERIFY2(reply.value(QLatin1String("error")).toString().startsWith(error), result.received.constData());
    QVERIFY(result.closedByServer);
    QVERIFY(m_backend->calls.isEmpty());
}

void TestMirrorToolServer::answersOnlyTheFirstLineOfAConnection()
{
    const QString token = m_server->token();
    const QByteArray first = QJsonDocument(QJsonObject{{QStringLiteral("token"), token},
                                                       {QStringLiteral("operation"), QStringLiteral("automations")}})
                                     .toJson(QJsonDocument::Compact);
    const QByteArray second = QJsonDocument(QJsonObject{{QStringLiteral("token"), token},
                                                        {QStringLiteral("operation"), QStringLiteral("memories")}})
                                      .toJson(QJsonDocument::Compact);
    const Exchange result = exchange(m_server->socketPath(), first + "\r\n" + second + '\n');
    QCOMPARE(result.received, QByteArray("{\"ok\":true,\"result\":[]}\n"));
    QCOMPARE(m_backend->calls, QStringList{QStringLiteral("automations")});
}

void TestMirrorToolServer::dropsConnectionsWithoutACompleteLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closeAfterWrite");

    QTest::newRow("peer ends before the line feed") << QByteArray(R"({"token":"TOKEN","operation":"memories"})") << true;
    QTest::newRow("malformed UTF-8") << QByteArray("{\"token\":\"TOKEN\",\"sql\":\"SELECT '\xff\xfe'\"}\n") << false;
    // The server ends these itself once the line time-out has passed.
    QTest::newRow("silent peer") << QByteArray() << false;
    QTest::newRow("half a line, then silence") << QByteArray(R"({"token":"TOKEN","oper)") << false;
    // Longer than any real request: cut off before anything of it is parsed.
    QTest::newRow("line over 1 MiB") << QByteArray(R"({"token":"TOKEN","sql":"SELECT ')" + QByteArray(1024 * 1024, 'x')
                                                    + "'\"}\n")
                                     << false;
}

void TestMirrorToolServer::dropsConnectionsWithoutACompleteLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closeAfterWrite);
    bytes.replace("TOKEN", m_server->token().toLatin1());
    m_server->setLineTimeout(std::chrono::milliseconds(300));

    const Exchange result = exchange(m_server->socketPath(), bytes, closeAfterWrite);
    QCOMPARE(result.received, QByteArray());
    QVERIFY(closeAfterWrite || result.closedByServer);
    QVERIFY(m_backend->calls.isEmpty());
    QVERIFY(waitUntil([&] { return m_server->connectionCount() == 0; }));
    // The server goes on serving.
    QCOMPARE(ask(m_server->socketPath(), {{QStringLiteral("operation"), QStringLiteral("memories")}}, m_server->token()),
             okReply(QJsonArray{}));
}

void TestMirrorToolServer::servesConnectionsConcurrently()
{
    m_backend->gate.emplace();
    auto slow = std::make_unique<QLocalSocket>();
    QByteArray slowReply;
    connect(slow.get(), &QLocalSocket::readyRead, this, [&] { slowReply.append(slow->readAll()); });
    slow->connectToServer(m_server->socketPath());
    slow->write(QJsonDocument(QJsonObject{{QStringLiteral("token"), m_server->token()},
                                          {QStringLiteral("sql"), QStringLiteral("SELECT 'slow'")}})
                        .toJson(QJsonDocument::Compact)
                + '\n');
    QVERIFY(waitUntil([&] { return m_backend->calls.size() == 1; }));

    // A second connection is served while the first waits for its operation.
    Promise<void> held = *m_backend->gate;
    m_backend->gate.reset();
    QCOMPARE(ask(m_server->socketPath(), {{QStringLiteral("operation"), QStringLiteral("memories")}}, m_server->token()),
             okReply(QJsonArray{}));
    QVERIFY(slowReply.isEmpty());

    held.resolve();
    QVERIFY(waitUntil([&] { return slowReply.endsWith('\n'); }));
    QCOMPARE(QJsonDocument::fromJson(slowReply).object().value(QLatin1String("ok")), QJsonValue(true));
}

void TestMirrorToolServer::servesAtMostTheConnectionLimitAtOnce()
{
    // Idle peers take every place; they are dropped only after the (default) line time-out.
    std::vector<std::unique_ptr<QLocalSocket>> idle;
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
    spin(std::chrono::milliseconds(300));
    QVERIFY(waiting.reply.isEmpty());
    QVERIFY(m_backend->calls.isEmpty());
    QCOMPARE(m_server->connectionCount(), MirrorToolServer::kMaxConnections);

    idle.front()->abort();
    QVERIFY(waiting.waitForReply());
    QCOMPARE(waiting.replyObject(), okReply(QJsonArray{}));
    QVERIFY(m_server->connectionCount() <= MirrorToolServer::kMaxConnections);
}

void TestMirrorToolServer::failuresBecomeSafeMessages_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");

    QTest::newRow("cloud failure with code") << 0 << QStringLiteral("Çalışma alanı bulunamadı. (workspace_not_found)");
    QTest::newRow("cloud failure without code") << 1 << QStringLiteral("Çalışma alanı bulunamadı.");
    QTest::newRow("format error") << 2 << QStringLiteral("Sorgu boş veya çok uzun.");
    QTest::newRow("state error") << 3 << QStringLiteral("Aktif çalışma alanı yok.");
    QTest::newRow("database error") << 4 << QStringLiteral("Yerel Orvane sorgusu tamamlanamadı.");
    QTest::newRow("agent failure") << 5 << QStringLiteral("Yerel Orvane sorgusu tamamlanamadı.");
    QTest::newRow("anything else") << 6 << QStringLiteral("Yerel Orvane sorgusu tamamlanamadı.");
}

void TestMirrorToolServer::failuresBecomeSafeMessages()
{
    QFETCH(int, kind);
    QFETCH(QString, message);

    m_backend->failure = [kind] {
        switch (kind) {
        case 0: throw AuthFailure(QStringLiteral("Çalışma alanı bulunamadı."), 404, QStringLiteral("workspace_not_found"));
        case 1: throw AuthFailure(QStringLiteral("Çalışma alanı bulunamadı."), 404);
        case 2: throw FormatError(QStringLiteral("Sorgu boş veya çok uzun."));
        case 3: throw StateError(QStringLiteral("Aktif çalışma alanı yok."));
        case 4: throw DatabaseError(QStringLiteral("disk I/O error"), 10);
        case 5: throw CodexFailure(QStringLiteral("Codex bağlantısı kesildi."));
        default: throw std::runtime_error("secret detail");
        }
    };
    QCOMPARE(ask(m_server->socketPath(), {{QStringLiteral("operation"), QStringLiteral("workspace_policy")}},
                 m_server->token()),
             errorReply(message));
}

void TestMirrorToolServer::automationChangesNeedTheUsersApproval()
{
    const QString port = m_server->socketPath();
    const QString token = m_server->token();
    // Written by hand: the members go out in this order, not sorted.
    const QByteArray saveLine =
            QByteArrayLiteral(R"({"operation":"automation_save","automation":{"name":"Yorum yanıtı","scope":{"channels":["instagram"]},"rules":[],"version":0},"token":")")
            + token.toLatin1() + QByteArrayLiteral("\"}\n");
    const auto save = [&] { return QJsonDocument::fromJson(exchange(port, saveLine).received).object(); };
    const QJsonObject stop = parseObject(R"({"operation":"automation_stop","automationID":5,"expectedVersion":3})");

    // Without an approval callback both are refused and nothing reaches the cloud.
    QCOMPARE(save(), errorReply(QStringLiteral("Otomasyon kullanıcı tarafından onaylanmadı.")));
    QCOMPARE(ask(port, stop, token), errorReply(QStringLiteral("Otomasyonu durdurma işlemi onaylanmadı.")));
    QVERIFY(m_backend->calls.isEmpty());

    ApprovalRecorder user;
    m_server->setApprovalCallback(user.callback());
    QCOMPARE(save(), errorReply(QStringLiteral("Otomasyon kullanıcı tarafından onaylanmadı.")));
    QCOMPARE(ask(port, stop, token), errorReply(QStringLiteral("Otomasyonu durdurma işlemi onaylanmadı.")));
    QVERIFY(m_backend->calls.isEmpty());

    user.answer = true;
    QCOMPARE(save(), okReply(parseObject(R"({"saved":true})")));
    QCOMPARE(ask(port, stop, token), okReply(parseObject(R"({"stopped":true})")));
    QCOMPARE(m_backend->calls,
             (QStringList{QStringLiteral(R"(automation_save:{"name":"Yorum yanıtı","rules":[],"scope":{"channels":["instagram"]},"version":0})"),
                          QStringLiteral("automation_stop:5:3")}));

    QCOMPARE(user.titles.last(), QStringLiteral("Sosyal yanıt otomasyonunu durdur"));
    QCOMPARE(user.details.last(), QStringLiteral("Otomasyon 5 (sürüm 3) durdurulacak."));
    QCOMPARE(user.titles.at(0), QStringLiteral("Sosyal yanıt otomasyonu"));
    // The user reads the object as it was sent, indented by two spaces.
    QCOMPARE(user.details.at(0),
             QStringLiteral("Bu otomasyon belirtilen kapsamda uygun mesajlara kendi başına yanıt gönderebilir.\n\n"
                            "{\n"
                            "  \"name\": \"Yorum yanıtı\",\n"
                            "  \"scope\": {\n"
                            "    \"channels\": [\n"
                            "      \"instagram\"\n"
                            "    ]\n"
                            "  },\n"
                            "  \"rules\": [],\n"
                            "  \"version\": 0\n"
                            "}"));
}

void TestMirrorToolServer::approvalsLapseWhenTheWorkspaceChanges_data()
{
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<bool>("replaceBackend"); // otherwise the backend moves to another workspace

    const QJsonObject save = parseObject(
            R"({"operation":"automation_save","automation":{"name":"x"}})");
    const QJsonObject stop = parseObject(
            R"({"operation":"automation_stop","automationID":5,"expectedVersion":3})");
    QTest::newRow("save, workspace changed") << save << false;
    QTest::newRow("save, backend replaced") << save << true;
    QTest::newRow("stop, workspace changed") << stop << false;
    QTest::newRow("stop, backend replaced") << stop << true;
}

void TestMirrorToolServer::approvalsLapseWhenTheWorkspaceChanges()
{
    QFETCH(QJsonObject, request);
    QFETCH(bool, replaceBackend);

    PendingApproval user;
    m_server->setApprovalCallback(user.callback());
    OpenRequest open(m_server->socketPath(), requestLine(request, m_server->token()));
    QVERIFY(waitUntil([&] { return user.asked == 1; }));

    // The user approved what was shown for workspace A; by now B is open.
    RecordingBackend other;
    if (replaceBackend)
        m_server->setMirrorBackend(&other);
    else
        ++m_backend->generation;
    user.answer.resolve(true);

    QVERIFY(open.waitForReply());
    QCOMPARE(open.replyObject(),
             errorReply(QStringLiteral("Çalışma alanı değiştiği için işlem iptal edildi.")));
    QVERIFY(m_backend->calls.isEmpty());
    QVERIFY(other.calls.isEmpty());
    m_server->setMirrorBackend(m_backend.get());
}

void TestMirrorToolServer::executeCarriesBindingIntentAndApproval()
{
    const QString port = m_server->socketPath();
    const QString token = m_server->token();
    const QJsonObject interactive =
            parseObject(R"({"operation":"execute","capabilityID":"social.comment.reply","input":{"commentID":9}})");
    QJsonObject automated = interactive;
    automated.insert(QStringLiteral("responseClass"), QStringLiteral("thanks"));

    // No approval callback: the action receives one that always refuses.
    QCOMPARE(ask(port, interactive, token).value(QLatin1String("ok")), QJsonValue(true));
    QVERIFY(!m_backend->lastAuthorization);
    QCOMPARE(m_backend->lastExplicitIntent, false);
    QVERIFY(m_backend->lastApproval);
    QCOMPARE(await(m_backend->lastApproval(QStringLiteral("t"), QStringLiteral("d"))), false);

    // A response class without a job binding is still an interactive action.
    QCOMPARE(ask(port, automated, token).value(QLatin1String("ok")), QJsonValue(true));
    QVERIFY(!m_backend->lastAuthorization);

    const QJsonObject binding = parseObject(R"({"automationID":3,"automationVersion":2,"triggerJobID":41})");
    m_server->bindJobAutomation(binding);
    m_server->setExplicitIntent(true);
    ApprovalRecorder user;
    user.answer = true;
    m_server->setApprovalCallback(user.callback());

    QCOMPARE(ask(port, automated, token).value(QLatin1String("ok")), QJsonValue(true));
    QCOMPARE(*m_backend->lastAuthorization,
             parseObject(R"({"automationID":3,"automationVersion":2,"triggerJobID":41,"responseClass":"thanks"})"));
    QCOMPARE(m_backend->lastExplicitIntent, true);
    QCOMPARE(await(m_backend->lastApproval(QStringLiteral("Yanıt"), QStringLiteral("Metin"))), true);
    QCOMPARE(user.titles, QStringList{QStringLiteral("Yanıt")});

    // Bound, but the call names no response class: interactive.
    QCOMPARE(ask(port, interactive, token).value(QLatin1String("ok")), QJsonValue(true));
    QVERIFY(!m_backend->lastAuthorization);
    QCOMPARE(m_server->jobAutomation(), std::optional<QJsonObject>(binding));
}

void TestMirrorToolServer::closeStopsListeningAndClearsTurnState()
{
    const QString port = m_server->socketPath();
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

    await(m_server->close());
    QVERIFY(!m_server->jobAutomation());
    QCOMPARE(m_server->explicitIntent(), false);
    QVERIFY_THROWS_EXCEPTION(StateError, m_server->socketPath());

    QLocalSocket late;
    late.connectToServer(port);
    QVERIFY(waitUntil([&] { return late.state() == QLocalSocket::UnconnectedState; }));

    m_backend->gate->resolve();
    QVERIFY(waitUntil([&] { return inFlightReply.endsWith('\n'); }));
    QCOMPARE(QJsonDocument::fromJson(inFlightReply).object(), okReply(QJsonArray{}));
}

void TestMirrorToolServer::storeBackendServesQueriesAndCapabilities()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    MemorySecureStore keychain;
    SecureMirrorKeyVault vault(&keychain);
    std::unique_ptr<MirrorStore> store = await(
            MirrorStore::open(directory.path(), &vault, QStringLiteral("account-1"), 42));
    store->upsert(
            QStringLiteral("customers"),
            json::parseExact(
                    R"({"sourceID":5,"sourceVersion":"1","sourceUpdatedAt":"2026-01-02T03:04:05.000Z","syncedAt":"2026-01-02T03:04:06.000Z","isDeleted":false,"data":{"name":"Ayşe","balance":100.0}})")
                    .toMap());
    store->setMeta(QStringLiteral("freshness"), QStringLiteral("synced"));

    StoreMirrorToolBackend backend;
    MirrorToolServer server(&backend, nullptr);
    await(server.start());
    const QString port = server.socketPath();
    const QString token = server.token();
    const auto request = [&](const char *json) {
        QJsonObject object = parseObject(json);
        object.insert(QStringLiteral("token"), token);
        return exchange(port, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n').received;
    };

    // Before the store is there.
    QCOMPARE(QJsonDocument::fromJson(request(R"({"sql":"SELECT 1"})")).object(),
             errorReply(QStringLiteral("Çalışma alanının yerel aynası hazır değil.")));

    backend.setStore(store.get());
    // The result keeps its member order on the wire.
    QCOMPARE(
            request(R"({"sql":"SELECT sourceID, json_extract(dataJson, '$.name') AS name, json_extract(dataJson, '$.balance') AS balance FROM customers WHERE sourceID = 5"})"),
            QByteArray(
                    R"({"ok":true,"result":{"workspaceID":42,"freshness":"synced","lastSyncAt":null,"schemaVersion":null,"columns":["sourceID","name","balance"],"rows":[{"sourceID":5,"name":"Ayşe","balance":100.0}],"truncated":false}})"
                    "\n"));
    QCOMPARE(QJsonDocument::fromJson(request(R"({"sql":"DELETE FROM customers"})")).object(),
             errorReply(QStringLiteral("Yalnızca tek bir salt okunur SELECT sorgusu kabul edilir.")));
    QCOMPARE(QJsonDocument::fromJson(request(R"({"operation":"capabilities"})")).object(), okReply(QJsonArray{}));
    // The catalogue reaches the agent with its numbers as the cloud wrote them.
    const QByteArray catalogue
            = R"({"catalogVersion":"v1","items":[{"capabilityID":"a.pay","version":1,"name":"Öde",)"
              R"("description":"d","category":"c","riskLevel":"low","available":true,)"
              R"("requiresConfirmation":false,"mode":"write","liveValidationRequirement":"none",)"
              R"("failureReportEndpoint":"/api/desktop/ai-agent/capabilities/failures/report",)"
              R"("updatedAt":"t","inputSchema":{"type":"object","properties":{"amount":{"minimum":1.0}}},)"
              R"("outputSchema":{},"fieldSources":{},"postSuccessSync":{},"examples":[],"transport":)"
              R"({"method":"POST","path":"/api/desktop/ai-agent/actions/execute","requestBody":{},)"
              R"("successCondition":"ok"}}]})";
    store->replaceCapabilities(json::parseExact(catalogue).toMap());
    const QByteArray listed = request(R"({"operation":"capabilities"})");
    const QByteArray schema
            = R"("inputSchema":{"type":"object","properties":{"amount":{"minimum":1.0}}})";
    QVERIFY2(listed.contains(schema), listed.constData());
    QCOMPARE(QJsonDocument::fromJson(request(R"({"operation":"memories"})")).object(),
             errorReply(QStringLiteral("Bu araç henüz kullanılamıyor.")));
    QCOMPARE(QJsonDocument::fromJson(request(R"({"operation":"browser","tool":"browser.stop","arguments":{}})")).object(),
             errorReply(QStringLiteral("Bu araç henüz kullanılamıyor.")));

    // An internal database error during a listing: the agent learns nothing of it.
    {
        const MirrorKey key = await(vault.keyFor(QStringLiteral("account-1"), 42));
        const QByteArray hex
                = QByteArray(reinterpret_cast<const char *>(key.data()), MirrorKey::kBytes).toHex();
        auto raw = SqliteDatabase::open(store->filePath(), SqliteDatabase::Access::ReadWrite);
        raw->execute(QStringLiteral("PRAGMA key = \"x'") + QString::fromLatin1(hex)
                     + QStringLiteral("'\""));
        raw->execute(QStringLiteral("DROP TABLE capabilities"));
    }
    QCOMPARE(QJsonDocument::fromJson(request(R"({"operation":"capabilities"})")).object(),
             errorReply(QStringLiteral("Yerel Orvane sorgusu tamamlanamadı.")));
    await(server.close());
}

ORVANE_TEST_MAIN(TestMirrorToolServer)
#include "tst_mirrortoolserver.moc"
