// The per-account factory: what it builds for an account, where the account's files live, how
// the agent is told to reach the tool server, that the graph owns and stops its parts, and
// which account ids it refuses.
#include <account/accountgraph.h>
#include <account/accountservices.h>

#include <browser/browserworkspaceservice.h>
#include <cloud/orvaneapi.h>
#include <cloud/secureauthvault.h>
#include <cloud/sessionrepository.h>
#include <codex/codexruntime.h>
#include <codex/codexservice.h>
#include <core/channels.h>
#include <mirror/mirrorsyncservice.h>
#include <mirror/mirrortoolserver.h>
#include <storage/secureconnectionstatestore.h>

#include <fakes/memorysecurestore.h>
#include <testsupport.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QLocalSocket>
#include <QTemporaryDir>

using namespace orvane;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Tries a connection for at most two seconds to check whether a local server is listening at the
// path. The socket is closed when it goes out of scope.
bool accepts(const QString &socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    return socket.waitForConnected(2000);
}

} // namespace

// Builds account graphs through accountServiceFactory. It uses shared services that are recreated
// for each test function and rooted in a fresh temporary directory.
class TestAccountServices final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void buildsTheAccountsGraphUnderItsOwnDirectory();
    void accountsShareTheAgentHomeButNothingElse();
    void theGraphOwnsAndStopsItsParts();
    void refusesWhatItCannotBuild_data();
    void refusesWhatItCannotBuild();

private:
    std::unique_ptr<AccountGraph> build(const QString &accountId);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<OrvaneApi> m_api;
    std::unique_ptr<test::MemorySecureStore> m_keychain;
    std::unique_ptr<SecureAuthVault> m_vault;
    std::unique_ptr<SessionRepository> m_session;
    std::unique_ptr<ChannelMessenger> m_messenger;
    // The factory's inputs; it points into the members above, so those must outlive every graph
    // built from it.
    AccountServicesEnvironment m_environment;
};

void TestAccountServices::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_network = std::make_unique<QNetworkAccessManager>();
    // Nothing here reaches the cloud: the graph is built, not initialised.
    m_api = std::make_unique<OrvaneApi>(m_network.get(), u"http://127.0.0.1:9"_s);
    m_keychain = std::make_unique<test::MemorySecureStore>();
    m_vault = std::make_unique<SecureAuthVault>(m_keychain.get());
    m_session = std::make_unique<SessionRepository>(m_api.get(), m_vault.get());
    m_messenger = std::make_unique<ChannelMessenger>();
    // Every path the factory derives lies under the temporary directory, so no test sees files
    // from an earlier one.
    m_environment.paths = AppPaths(m_dir->filePath(u"poc"_s));
    m_environment.session = m_session.get();
    m_environment.keychain = m_keychain.get();
    m_environment.messenger = m_messenger.get();
    // This path is only compared against the runtime's command line, so the file need not exist.
    m_environment.toolBridge = u"/opt/orvane/orvane_mirror_mcp"_s;
}

// Resets in dependency order, each object before what it points to. The session repository goes
// before the API and vault, the vault before the keychain, and the API before the network manager.
// The directory goes last.
void TestAccountServices::cleanup()
{
    m_session.reset();
    m_vault.reset();
    m_keychain.reset();
    m_api.reset();
    m_network.reset();
    m_messenger.reset();
    m_dir.reset();
}

// Waits up to 30 seconds for the asynchronous build. A refused id shows up here as the failure
// that refusesWhatItCannotBuild captures with test::failureOf.
std::unique_ptr<AccountGraph> TestAccountServices::build(const QString &accountId)
{
    return test::await(accountServiceFactory(m_environment)(accountId), 30s);
}

void TestAccountServices::buildsTheAccountsGraphUnderItsOwnDirectory()
{
    std::unique_ptr<AccountGraph> graph = build(u"42"_s);
    QVERIFY(graph);
    CodexService *service = graph->session();
    QVERIFY(service);
    QCOMPARE(graph->accountId(), u"42"_s);
    const AppPaths &paths = m_environment.paths;

    // Started: the browser workspace and the update service made their folders; the tool
    // server listens on its local socket.
    QVERIFY(QFileInfo(paths.browserDirectory(u"42"_s)).isDir());
    QVERIFY(QFileInfo(paths.updatesDirectory(u"42"_s)).isDir());
    QCOMPARE(graph->browser()->directory(), paths.browserDirectory(u"42"_s));
    QCOMPARE(graph->mirror()->mirrorDirectory(), paths.mirrorDirectory(u"42"_s));
    QVERIFY(accepts(graph->toolServer()->socketPath()));

    // The agent is not started here; its command line carries the bridge with the server's
    // socket and token file.
    CodexRuntime *runtime = graph->runtime();
    QVERIFY(!runtime->isRunning());
    // The working directory and agent home sit directly under the base, not under accounts/; the
    // next test relies on this.
    QCOMPARE(runtime->workingDirectory(), paths.base() + u"/session"_s);
    QCOMPARE(runtime->agentHome(), paths.base() + u"/codex"_s);
    QCOMPARE(runtime->toolBridge().executable, u"/opt/orvane/orvane_mirror_mcp"_s);
    // The bridge gets the tool server's socket path and token file as flag and value pairs, so the
    // token itself is not on the command line.
    QCOMPARE(runtime->toolBridge().arguments,
             (QStringList{u"--socket"_s, graph->toolServer()->socketPath(), u"--token-file"_s,
                          graph->toolServer()->tokenFile()}));
    QCOMPARE(graph->toolServer()->token().size(), 44);
    // The key ends with the account id, which keeps each account's stored connection state apart.
    QCOMPARE(graph->connectionState()->key(), u"orvane_ai_connection_state_v1_42"_s);
    // Building does not start the agent, so the service's runtime is not ready yet.
    QVERIFY(!service->runtimeReady());

    test::await(graph->stop(), 30s);
}

void TestAccountServices::accountsShareTheAgentHomeButNothingElse()
{
    std::unique_ptr<AccountGraph> a = build(u"42"_s);
    std::unique_ptr<AccountGraph> b = build(u"7"_s);
    QCOMPARE(a->runtime()->agentHome(), b->runtime()->agentHome());
    // Ids 42 and 7 resolve to the same working directory and agent home; everything else,
    // including the socket and the generated token, differs.
    QCOMPARE(a->runtime()->workingDirectory(), b->runtime()->workingDirectory());
    QVERIFY(a->browser()->directory() != b->browser()->directory());
    QVERIFY(a->mirror()->mirrorDirectory() != b->mirror()->mirrorDirectory());
    QVERIFY(a->connectionState()->key() != b->connectionState()->key());
    QVERIFY(a->toolServer()->socketPath() != b->toolServer()->socketPath());
    QVERIFY(a->toolServer()->token() != b->toolServer()->token());
    test::await(a->stop(), 30s);
    test::await(b->stop(), 30s);
}

void TestAccountServices::theGraphOwnsAndStopsItsParts()
{
    std::unique_ptr<AccountGraph> graph = build(u"42"_s);
    CodexService *service = graph->session();
    const QString socketPath = graph->toolServer()->socketPath();
    // QPointers can still be checked after the graph is destroyed, unlike the raw pointers the
    // graph hands out.
    const QPointer<MirrorToolServer> toolServer = graph->toolServer();
    const QPointer<BrowserWorkspaceService> browser = graph->browser();

    test::await(graph->stop(), 30s);
    QVERIFY(service->disposed());
    // stop() closed the tool server's socket, so nothing accepts connections at its old path.
    QVERIFY(!accepts(socketPath));

    // Destroying the graph deletes the tool server and browser it owns, and the QPointers turn
    // null.
    graph.reset();
    QVERIFY(toolServer.isNull());
    QVERIFY(browser.isNull());
}

void TestAccountServices::refusesWhatItCannotBuild_data()
{
    QTest::addColumn<QString>("accountId");
    QTest::addColumn<QString>("sitesFile");
    // Rows with an id that is empty, non-numeric, negative, padded, in exponent form or beyond the
    // 64-bit range; the sites column stays empty for these rows.
    for (const QString &id :
         {u""_s, u"abc"_s, u"-1"_s, u"12a"_s, u" 12"_s, u"1e3"_s, u"99999999999999999999"_s})
        QTest::newRow(qPrintable(u"account id \"%1\""_s.arg(id))) << id << QString();
    // A valid id whose connected-sites file holds an object instead of a list must also make the
    // build fail.
    QTest::newRow("unreadable connected sites") << u"42"_s << u"{\"not\": \"a list\"}"_s;
}

void TestAccountServices::refusesWhatItCannotBuild()
{
    QFETCH(QString, accountId);
    QFETCH(QString, sitesFile);
    // Writes the sites file into the account's browser directory before building, so the build
    // meets the malformed content.
    if (!sitesFile.isEmpty()) {
        const QString browser = m_environment.paths.browserDirectory(accountId);
        QVERIFY(QDir().mkpath(browser));
        QFile file(browser + u"/sites_v1_"_s + accountId + u".json"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(sitesFile.toUtf8());
    }
    // failureOf runs the build and returns the failure text, or "<no failure>" when it completed;
    // that text is printed if the check fails.
    const QString failure = test::failureOf([&] { build(accountId); });
    QVERIFY2(failure != u"<no failure>"_s, qPrintable(failure));
    // A refused id must write nothing, not even the accounts directory. The sites row is excluded
    // because its setup created that directory itself.
    if (sitesFile.isEmpty())
        QVERIFY(!QFileInfo::exists(m_environment.paths.base() + u"/accounts"_s));
}

ORVANE_TEST_MAIN_APP(QApplication, TestAccountServices)
#include "tst_accountservices.moc"
