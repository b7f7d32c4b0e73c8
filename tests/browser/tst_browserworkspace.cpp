// The browser workspace service: sites and their metadata file, tabs, hand-over, the shared
// persistent profile, and what it hands the session service (panel flags, context block).

#include "browserfixture.h"

#include <browser/browserorigin.h>
#include <browser/browsersitesfile.h>
#include <browser/testsitemain.h>
#include <ports/browserpanelflags.h>

#include <core/failure.h>
#include <core/json.h>

#include <QCborArray>
#include <QCborMap>
#include <QRegularExpression>
#include <QTcpServer>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>
#include <QWebEngineProfile>

using namespace orvane;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class TestBrowserWorkspace final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void originRules_data();
    void originRules();
    void addSiteChecksNameAndAddress_data();
    void addSiteChecksNameAndAddress();
    void metadataFileKeepsItsMemberOrderAndRoundTrips();
    void unreadableMetadataFailsInitializeAndIsLeftAlone_data();
    void unreadableMetadataFailsInitializeAndIsLeftAlone();
    void lastOfOverlappingWritesWinsOnDisk();
    void failedWriteKeepsThePreviousFileWhole();
    void noWebEngineUntilASiteIsOpened();
    void tabsAreKeptPerSiteUntilTheSiteIsRemoved();
    void removingTheOpenSiteClosesItsTabOnly();
    void handOverWithoutAnOpenPage();
    void refreshKeepsTheTitleOfAPageWithoutOne();
    void pagesGetTheEnginesOwnUserAgent();
    void loadFailureIsShownAsTheActivityLine_data();
    void loadFailureIsShownAsTheActivityLine();
    void signInSurvivesReopeningTheService();
    void signInSurvivesARestartOfTheProgram();
    void clearingSessionsSignsOutEverySite();
    void panelFlagsFollowTheBrowserRun_data();
    void panelFlagsFollowTheBrowserRun();
    void contextBlockListsTheWorkspacesSites();

private:
    test::TestSiteServer m_server;
};

void TestBrowserWorkspace::initTestCase()
{
    m_server.start();
}

void TestBrowserWorkspace::originRules_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("origin"); // empty: refused with the HTTPS message
    QTest::newRow("plain") << u"https://example.com/a?b=c"_s << u"https://example.com"_s;
    QTest::newRow("capitals, port 443")
            << u"https://Shop.EXAMPLE.com:443/x"_s << u"https://shop.example.com"_s;
    QTest::newRow("port 8443 stays")
            << u"https://example.com:8443/"_s << u"https://example.com:8443"_s;
    QTest::newRow("http") << u"http://example.com/"_s << QString();
    QTest::newRow("user name") << u"https://ayse@example.com/"_s << QString();
    QTest::newRow("user and password") << u"https://ayse:gizli@example.com/"_s << QString();
    QTest::newRow("no host") << u"https:///yol"_s << QString();
    QTest::newRow("not an address") << u"mağaza"_s << QString();
}

void TestBrowserWorkspace::originRules()
{
    QFETCH(QString, address);
    QFETCH(QString, origin);
    const QString refused = u"Yalnız kullanıcı bilgisi içermeyen HTTPS adresleri eklenebilir."_s;
    if (origin.isEmpty())
        QCOMPARE(test::failureOf([&] { originOf(address); }), refused);
    else
        QCOMPARE(originOf(address), origin);
    // Page origins take any scheme.
    QCOMPARE(pageOriginOf(u"about:blank"_s), u"about:"_s);
    QCOMPARE(pageOriginOf(u"http://Example.com:80/x"_s), u"http://example.com"_s);
    QCOMPARE(pageOriginOf(u"http://example.com:8080/x"_s), u"http://example.com:8080"_s);
    QCOMPARE(pageOriginOf(QString()), QString());
}

void TestBrowserWorkspace::addSiteChecksNameAndAddress_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("error"); // empty: accepted
    const QString badName = u"Site adı geçersiz."_s;
    const QString badAddress = u"Yalnız kullanıcı bilgisi içermeyen HTTPS adresleri eklenebilir."_s;
    QTest::newRow("160 characters") << QString(160, u'ş') << u"https://example.com"_s << QString();
    QTest::newRow("161 characters") << QString(161, u'ş') << u"https://example.com"_s << badName;
    QTest::newRow("empty") << QString() << u"https://example.com"_s << badName;
    QTest::newRow("blanks") << u"   "_s << u"https://example.com"_s << badName;
    QTest::newRow("http") << u"Mağaza"_s << u"http://example.com"_s << badAddress;
    QTest::newRow("user info") << u"Mağaza"_s << u"https://u@example.com"_s << badAddress;
    QTest::newRow("only the prefix") << u"Mağaza"_s << u"https://"_s << badAddress;
    QTest::newRow("trimmed") << u"  Mağaza  "_s << u"  https://Example.COM/giris  "_s << QString();
}

void TestBrowserWorkspace::addSiteChecksNameAndAddress()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QString, error);
    QTemporaryDir directory;
    BrowserWorkspaceService service(directory.path(), u"account-1"_s);
    test::await(service.initialize());
    int notifications = 0;
    connect(&service, &BrowserWorkspaceService::changed, this, [&] { ++notifications; });

    if (!error.isEmpty()) {
        QCOMPARE(test::failureOf([&] { test::await(service.addSite(name, 7, address)); }), error);
        QVERIFY(service.sites().isEmpty());
        QCOMPARE(notifications, 0);
        QVERIFY(!QFile::exists(service.sitesFilePath()));
        return;
    }
    const BrowserSite site = test::await(service.addSite(name, 7, address));
    QCOMPARE(site.displayName, name.trimmed());
    QVERIFY(QRegularExpression(u"^site:[0-9a-f]{24}$"_s).match(site.siteID).hasMatch());
    QCOMPARE(site.nodeID, 7);
    QCOMPARE(QUrl(site.startUrl).host(), QUrl(address.trimmed()).host().toLower());
    QCOMPARE(site.allowedOrigins, QStringList{site.startOrigin()});
    QCOMPARE(site.sessionState, u"signed_out"_s);
    QVERIFY(!site.lastLocalCheckAt);
    QCOMPARE(site.createdAt, site.updatedAt);
    QCOMPARE(service.sites(), QList<BrowserSite>{site});
    QCOMPARE(notifications, 1);
}

void TestBrowserWorkspace::metadataFileKeepsItsMemberOrderAndRoundTrips()
{
    QTemporaryDir directory;
    const QString browser = directory.path() + u"/accounts/a%2Fb/browser"_s;
    BrowserWorkspaceService service(browser, u"../a/b"_s);
    test::await(service.initialize());
    // The account id cannot lead the file out of the browser directory.
    QCOMPARE(service.sitesFilePath(), browser + u"/sites_v1_..%2Fa%2Fb.json"_s);

    const BrowserSite first = test::await(
            service.addSite(u"Birinci"_s, 1, u"https://bir.example.com:8443/giris"_s));
    const BrowserSite second = test::await(
            service.addSite(u"İkinci"_s, 2, u"https://iki.example.com/"_s));
    test::await(service.markReady(second.siteID));
    test::await(service.markReady(u"site:unknown"_s));

    const QJsonArray stored = QJsonDocument::fromJson(readFile(service.sitesFilePath())).array();
    QCOMPARE(stored.size(), 2);
    const QByteArray text = readFile(service.sitesFilePath());
    const QCborArray exact = json::parseExact(text).toArray();
    const QStringList order{u"siteID"_s,
                            u"nodeID"_s,
                            u"displayName"_s,
                            u"startUrl"_s,
                            u"startOrigin"_s,
                            u"allowedOrigins"_s,
                            u"sessionState"_s,
                            u"lastLocalCheckAt"_s,
                            u"createdAt"_s,
                            u"updatedAt"_s};
    for (const QCborValue &site : exact) {
        QStringList keys;
        for (auto it = site.toMap().constBegin(); it != site.toMap().constEnd(); ++it)
            keys.append(it.key().toString());
        QCOMPARE(keys, order);
    }
    QCOMPARE(stored.at(0)[u"startOrigin"_s].toString(), u"https://bir.example.com:8443"_s);
    QVERIFY(stored.at(0)[u"lastLocalCheckAt"_s].isNull());
    QVERIFY(stored.at(1)[u"lastLocalCheckAt"_s].toString().endsWith(u'Z'));
    QCOMPARE(stored.at(1)[u"sessionState"_s].toString(), u"ready"_s);
    QVERIFY(!QFile::exists(service.sitesFilePath() + u".tmp"_s));

    // A new service on the same directory reads back the same list.
    BrowserWorkspaceService reopened(browser, u"../a/b"_s);
    test::await(reopened.initialize());
    QCOMPARE(reopened.sites(), service.sites());
    QVERIFY(reopened.sites().at(1).lastLocalCheckAt);

    test::await(service.removeSite(first.siteID, false));
    BrowserWorkspaceService afterRemoval(browser, u"../a/b"_s);
    test::await(afterRemoval.initialize());
    QCOMPARE(afterRemoval.sites().size(), 1);
    QCOMPARE(afterRemoval.sites().at(0).siteID, second.siteID);
}

void TestBrowserWorkspace::unreadableMetadataFailsInitializeAndIsLeftAlone_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("[{\"siteID\":");
    QTest::newRow("an object") << QByteArray("{\"sites\":[]}");
    QTest::newRow("missing member") << QByteArray(
            R"([{"siteID":"site:1","nodeID":1,"displayName":"A","startUrl":"https://a.example",)"
            R"("allowedOrigins":["https://a.example"],"createdAt":"2026-01-01T00:00:00.000Z",)"
            R"("updatedAt":"2026-01-01T00:00:00.000Z"}])");
    QTest::newRow("bad time") << QByteArray(
            R"([{"siteID":"site:1","nodeID":1,"displayName":"A","startUrl":"https://a.example",)"
            R"("allowedOrigins":["https://a.example"],"sessionState":"ready","createdAt":"dün",)"
            R"("updatedAt":"2026-01-01T00:00:00.000Z"}])");
}

void TestBrowserWorkspace::unreadableMetadataFailsInitializeAndIsLeftAlone()
{
    QFETCH(QByteArray, content);
    QTemporaryDir directory;
    BrowserWorkspaceService service(directory.path(), u"account-1"_s);
    writeFile(service.sitesFilePath(), content);
    QCOMPARE(test::failureOf([&] { test::await(service.initialize()); }),
             u"Bağlı site listesi okunamadı."_s);
    QCOMPARE(readFile(service.sitesFilePath()), content);
}

void TestBrowserWorkspace::lastOfOverlappingWritesWinsOnDisk()
{
    QTemporaryDir directory;
    BrowserWorkspaceService service(directory.path(), u"account-1"_s);
    test::await(service.initialize());
    // Twenty changes started together, none awaited before the next begins.
    std::vector<QCoro::Task<BrowserSite>> adds;
    for (int i = 0; i < 20; ++i)
        adds.push_back(service.addSite(u"Site "_s + QString::number(i),
                                       1,
                                       u"https://s"_s + QString::number(i) + u".example"_s));
    auto readyFirst = service.markReady(service.sites().first().siteID);
    for (auto &add : adds)
        test::await(std::move(add));
    test::await(std::move(readyFirst));
    test::await(service.disposeService());

    BrowserWorkspaceService reopened(directory.path(), u"account-1"_s);
    test::await(reopened.initialize());
    QCOMPARE(reopened.sites(), service.sites());
    QCOMPARE(reopened.sites().size(), 20);
    QVERIFY(reopened.sites().first().isReady());
}

void TestBrowserWorkspace::failedWriteKeepsThePreviousFileWhole()
{
    QTemporaryDir directory;
    BrowserWorkspaceService service(directory.path(), u"account-1"_s);
    test::await(service.initialize());
    test::await(service.addSite(u"Kalıcı"_s, 1, u"https://kalici.example"_s));
    const QByteArray before = readFile(service.sitesFilePath());

    // The temporary file cannot be made: the write fails before the file is touched.
    QVERIFY(QDir().mkpath(service.sitesFilePath() + u".tmp"_s));
    QCOMPARE(test::failureOf([&] {
                 test::await(service.addSite(u"Yeni"_s, 1, u"https://yeni.example"_s));
             }),
             u"Bağlı site listesi kaydedilemedi."_s);
    QCOMPARE(readFile(service.sitesFilePath()), before);
    QCOMPARE(service.sites().size(), 2);

    // The next change writes the whole list, the site added meanwhile included.
    QVERIFY(QDir(service.sitesFilePath() + u".tmp"_s).removeRecursively());
    test::await(service.markReady(service.sites().first().siteID));
    BrowserWorkspaceService reopened(directory.path(), u"account-1"_s);
    test::await(reopened.initialize());
    QCOMPARE(reopened.sites().size(), 2);
}

void TestBrowserWorkspace::noWebEngineUntilASiteIsOpened()
{
    test::BrowserFixture browser(m_server);
    test::await(browser.service().markReady(browser.site().siteID));
    test::await(browser.service().removeSite(u"site:unknown"_s, false));
    QVERIFY(!browser.service().profile());
    QVERIFY(!browser.service().runActive());
    browser.open();
    QVERIFY(browser.service().profile());
    QCOMPARE(browser.service().profile()->persistentStoragePath(),
             browser.directory() + u"/webengine"_s);
    QVERIFY(!browser.service().profile()->isOffTheRecord());
}

void TestBrowserWorkspace::tabsAreKeptPerSiteUntilTheSiteIsRemoved()
{
    test::BrowserFixture browser(m_server);
    BrowserWorkspaceService &service = browser.service();
    const QString tab = browser.open();
    QVERIFY(QRegularExpression(u"^tab:[0-9a-f]{24}$"_s).match(tab).hasMatch());
    BrowserWebView *view = service.currentController();
    QCOMPARE(browser.open(u"/products"_s), tab);
    QCOMPARE(service.currentController(), view);

    service.closeTab();
    QVERIFY(!service.currentPage());
    QVERIFY(!service.currentController());
    QCOMPARE(browser.open(), tab);
    QCOMPARE(service.currentController(), view);

    test::await(service.removeSite(browser.site().siteID, false));
    const BrowserSite again = test::await(service.addSite(u"Yeniden"_s, 42, m_server.origin()));
    const QJsonObject page = browser.call(u"browser.open"_s, {{u"siteID"_s, again.siteID}});
    QVERIFY(page[u"tabID"_s].toString() != tab);
    QCOMPARE(service.tabs().size(), 1);
}

void TestBrowserWorkspace::removingTheOpenSiteClosesItsTabOnly()
{
    test::BrowserFixture browser(m_server);
    BrowserWorkspaceService &service = browser.service();
    const BrowserSite other = test::await(service.addSite(u"Diğer"_s, 42, m_server.otherOrigin()));
    browser.open();
    test::await(service.removeSite(other.siteID, false));
    QVERIFY(service.currentPage());
    QVERIFY(service.runActive());

    QPointer<BrowserWebView> view = service.currentController();
    test::await(service.removeSite(browser.site().siteID, false));
    QVERIFY(!service.currentPage());
    QVERIFY(!service.currentController());
    QVERIFY(!view); // the site's web view went with it
    QVERIFY(service.tabs().empty());
}

void TestBrowserWorkspace::handOverWithoutAnOpenPage()
{
    test::BrowserFixture browser(m_server);
    BrowserWorkspaceService &service = browser.service();
    service.takeControl();
    service.returnControl();
    QCOMPARE(service.generation(), 0u);
    QVERIFY(service.activity().isEmpty());

    // Counted calls of a run, then a stop with no page: the counters still reset.
    browser.open();
    browser.call(u"browser.current_url"_s, {{u"tabID"_s, browser.tabID()}});
    QCOMPARE(service.actionCount(), 2);
    service.closeTab();
    QCOMPARE(service.actionCount(), 0);
    browser.open();
    service.closeTab();
    service.stop();
    QCOMPARE(service.activity(), u"Tarayıcı çalışması durduruldu."_s);
    QCOMPARE(service.actionCount(), 0);
    QVERIFY(!service.currentPage());
    // The user's stop holds until the user's next turn.
    QVERIFY(service.userStopped());
    service.userTurnStarted();

    // With a page: user control, then back to the agent with a new reference generation.
    browser.open();
    service.takeControl();
    QCOMPARE(service.currentPage()->controlState, BrowserControl::User);
    QVERIFY(service.currentController()->acceptsUserInput());
    QCOMPARE(service.activity(), u"Kontrol sizde. Hassas bilgileri yalnız bu tarayıcıya girin."_s);
    service.returnControl();
    QCOMPARE(service.currentPage()->controlState, BrowserControl::Agent);
    QVERIFY(!service.currentController()->acceptsUserInput());
    QCOMPARE(service.generation(), 1u);
    QCOMPARE(service.activity(), u"Kontrol Codex’e döndü; sayfa yeniden incelenecek."_s);
    service.stop();
    QCOMPARE(service.currentPage()->controlState, BrowserControl::Stopped);
    QVERIFY(!service.runActive());
}

void TestBrowserWorkspace::refreshKeepsTheTitleOfAPageWithoutOne()
{
    test::BrowserFixture browser(m_server);
    const QJsonObject page = browser.call(
            u"browser.open"_s,
            {{u"siteID"_s, browser.site().siteID},
             {u"url"_s, QString(m_server.origin() + u"/untitled"_s)}});
    QCOMPARE(page[u"title"_s].toString(), u"Test Mağazası"_s);
    QCOMPARE(page[u"url"_s].toString(), m_server.origin() + u"/untitled"_s);
    QCOMPARE(page[u"origin"_s].toString(), m_server.origin());
    QCOMPARE(page[u"originAllowed"_s].toBool(), true);
    QCOMPARE(page[u"controlState"_s].toString(), u"agent"_s);
    // Every loaded page is asked for a desktop layout.
    QVERIFY(browser.waitForPage(
            u"(m => !!m && m.content === 'width=1280, initial-scale=1.0')(document.querySelector('meta[name=\"viewport\"]'))"_s));
    const QJsonObject products = browser.call(
            u"browser.open"_s,
            {{u"siteID"_s, browser.site().siteID},
             {u"url"_s, QString(m_server.origin() + u"/products"_s)}});
    QCOMPARE(products[u"title"_s].toString(), u"Ürünler"_s);
}

void TestBrowserWorkspace::pagesGetTheEnginesOwnUserAgent()
{
    test::BrowserFixture browser(m_server);
    browser.open();
    const QByteArray engine = browser.service().profile()->httpUserAgent().toUtf8();
    QVERIFY(!m_server.userAgents().isEmpty());
    QCOMPARE(m_server.userAgents().last(), engine);
    QVERIFY2(!engine.contains("Version/18.0 Safari"), engine.constData());
    QCOMPARE(browser.evaluate(u"navigator.userAgent"_s).toString().toUtf8(), engine);
}

void TestBrowserWorkspace::loadFailureIsShownAsTheActivityLine_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("closedPort");
    QTest::newRow("closed port") << u"localhost"_s << true;
    // The test certificate does not name this host: the engine refuses it, nothing accepts it.
    QTest::newRow("certificate for other names") << u"other.localhost"_s << false;
}

void TestBrowserWorkspace::loadFailureIsShownAsTheActivityLine()
{
    QFETCH(QString, host);
    QFETCH(bool, closedPort);
    test::BrowserFixture browser(m_server);
    quint16 port = m_server.port();
    if (closedPort) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        port = closed.serverPort();
        closed.close();
    }
    const qsizetype served = m_server.userAgents().size();
    const BrowserSite down = test::await(browser.service().addSite(
            u"Açılmayan"_s, 42, u"https://"_s + host + u':' + QString::number(port) + u"/"_s));
    const QJsonObject page = browser.call(u"browser.open"_s, {{u"siteID"_s, down.siteID}});
    QCOMPARE(page[u"controlState"_s].toString(), u"agent"_s);
    const QString activity = browser.service().activity();
    QVERIFY2(activity.startsWith(u"Sayfa yüklenemedi: net::ERR_"_s), qPrintable(activity));
    QCOMPARE(activity.contains(u"CERT"_s), !closedPort);
    // No request got past the refused handshake.
    QCOMPARE(m_server.userAgents().size(), served);
}

void TestBrowserWorkspace::signInSurvivesReopeningTheService()
{
    const QString directory = test::browserTestDirectory();
    {
        test::BrowserFixture browser(m_server, directory);
        BrowserWorkspaceService &service = browser.service();
        test::await(service.openLogin(browser.site()));
        QCOMPARE(service.currentPage()->controlState, BrowserControl::User);
        QCOMPARE(
                service.activity(),
                u"Test Mağazası uygulama içinde açıldı. Giriş, CAPTCHA ve MFA işlemlerini burada tamamlayın."_s);
        // The user signs in on the site's own form.
        // openLogin does not wait for the load: wait for the site's page, not the blank one.
        QVERIFY(browser.waitForPage(u"location.origin === '"_s + m_server.origin()
                                    + u"' && document.readyState === 'complete'"_s));
        browser.evaluate(u"location.href = '/login'; true"_s);
        QVERIFY(test::waitUntil([&] { return service.currentPage()->url.endsWith(u"/login"_s); }));
        QVERIFY(browser.waitForPage(u"!!document.getElementById('password')"_s));
        browser.evaluate(u"document.getElementById('username').value = 'ayşe';"
                         u"document.getElementById('password').value = 'gizli';"
                         u"document.getElementById('signin').click(); true"_s);
        QVERIFY(test::waitUntil(
                [&] { return service.currentPage()->url.endsWith(u"/account"_s); }));
        QVERIFY(browser.waitForPage(u"document.body.innerText.includes('Hoş geldin, ayşe')"_s));
        test::await(service.markReady(browser.site().siteID));
    }
    // Signed out and in again: a new service on the same directory.
    BrowserWorkspaceService service(directory, u"account-1"_s);
    test::await(service.initialize());
    QCOMPARE(service.sites().size(), 1);
    QVERIFY(service.sites().first().isReady());
    const QJsonObject opened
            = test::await(service.execute(u"browser.open"_s,
                                          {{u"siteID"_s, service.sites().first().siteID},
                                           {u"url"_s, QString(m_server.origin() + u"/account"_s)}}))
                      .toJsonObject();
    const QJsonObject inspection = test::await(service.execute(u"browser.inspect"_s,
                                                               {{u"tabID"_s, opened[u"tabID"_s]},
                                                                {u"maxChars"_s, 500}}))
                                           .toJsonObject();
    QVERIFY2(inspection[u"text"_s].toString().contains(u"Hoş geldin, ayşe"_s),
             qPrintable(inspection[u"text"_s].toString()));
    test::await(service.disposeService());
}

void TestBrowserWorkspace::signInSurvivesARestartOfTheProgram()
{
    // Each run is a program of its own, so the second one can only know the cookie from disk.
    const QString directory = test::browserTestDirectory();
    const auto runChild = [&](const QStringList &arguments) -> std::pair<int, QString> {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(test::binaryPath(u"tests/browser/browserrestartchild"_s),
                    QStringList{directory, m_server.origin()} + arguments);
        // The test site answers from this process's event loop while the child runs.
        if (!test::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 120s)) {
            child.kill();
            child.waitForFinished();
            return {-1, QString()};
        }
        if (child.exitCode() != 0)
            qWarning("%s", child.readAllStandardError().constData());
        return {child.exitCode(), QString::fromUtf8(child.readAllStandardOutput())};
    };
    QCOMPARE(runChild({u"signin"_s, u"zeynep"_s}).first, 0);
    const auto [exitCode, text] = runChild({u"check"_s});
    QCOMPARE(exitCode, 0);
    QVERIFY2(text.contains(u"Hoş geldin, zeynep"_s), qPrintable(text));
}

void TestBrowserWorkspace::clearingSessionsSignsOutEverySite()
{
    test::BrowserFixture browser(m_server);
    BrowserWorkspaceService &service = browser.service();
    const BrowserSite other = test::await(service.addSite(u"Diğer"_s, 42, m_server.otherOrigin()));
    const BrowserSite third = test::await(
            service.addSite(u"Üçüncü"_s, 42, u"https://ucuncu.example"_s));
    test::await(service.markReady(browser.site().siteID));
    test::await(service.markReady(other.siteID));
    browser.open(u"/login"_s);
    browser.evaluate(u"document.getElementById('username').value = 'mehmet';"
                     u"document.getElementById('signin').click(); true"_s);
    QVERIFY(test::waitUntil([&] { return service.currentPage()->url.endsWith(u"/account"_s); }));
    QVERIFY(browser.waitForPage(u"document.body.innerText.includes('Hoş geldin, mehmet')"_s));

    // Only the record goes: the session stays.
    test::await(service.removeSite(third.siteID, false));
    browser.open(u"/account"_s);
    QVERIFY(browser.waitForPage(u"document.body.innerText.includes('Hoş geldin, mehmet')"_s));

    test::await(service.removeSite(other.siteID, true));
    for (const BrowserSite &site : service.sites())
        QCOMPARE(site.sessionState, u"signed_out"_s);
    QCOMPARE(service.sites().size(), 1);
    browser.open(u"/account"_s);
    QVERIFY(browser.waitForPage(u"document.body.innerText.includes('Giriş gerekli.')"_s));
}

void TestBrowserWorkspace::panelFlagsFollowTheBrowserRun_data()
{
    QTest::addColumn<bool>("wasActive");
    QTest::addColumn<bool>("runActive");
    QTest::addColumn<bool>("runViewActive");
    QTest::addColumn<bool>("panelVisible");
    QTest::addColumn<bool>("activityOpen");
    // Starting from both flags set.
    QTest::newRow("run still active") << true << true << false << true << true;
    QTest::newRow("run ended, no agent run") << true << false << false << false << false;
    QTest::newRow("run ended, agent run goes on") << true << false << true << false << true;
    QTest::newRow("no run before or now") << false << false << false << true << true;
}

void TestBrowserWorkspace::panelFlagsFollowTheBrowserRun()
{
    QFETCH(bool, wasActive);
    QFETCH(bool, runActive);
    QFETCH(bool, runViewActive);
    QFETCH(bool, panelVisible);
    QFETCH(bool, activityOpen);
    BrowserPanelFlags flags{true, true, wasActive};
    flags.onBrowserChanged(runActive, runViewActive);
    QCOMPARE(flags.browserPanelVisible, panelVisible);
    QCOMPARE(flags.activityPanelOpen, activityOpen);
    QCOMPARE(flags.browserRunWasActive, runActive);

    BrowserPanelFlags idle;
    QVERIFY(!idle.showBrowserPanel(false));
    QVERIFY(!idle.toggleBrowserPanel(false, false));
    QVERIFY(!idle.browserPanelVisible && !idle.activityPanelOpen);
    QVERIFY(idle.showBrowserPanel(true));
    QVERIFY(idle.browserPanelVisible && idle.activityPanelOpen);
    QVERIFY(idle.toggleBrowserPanel(true, true)); // hidden; the run view keeps the panel open
    QVERIFY(!idle.browserPanelVisible && idle.activityPanelOpen);
    QVERIFY(idle.toggleBrowserPanel(true, false));
    QVERIFY(idle.browserPanelVisible && idle.activityPanelOpen);
    QVERIFY(idle.toggleBrowserPanel(true, false)); // hidden; nothing else to show
    QVERIFY(!idle.browserPanelVisible && !idle.activityPanelOpen);
}

void TestBrowserWorkspace::contextBlockListsTheWorkspacesSites()
{
    QTemporaryDir directory;
    BrowserWorkspaceService service(directory.path(), u"account-1"_s);
    test::await(service.initialize());
    const BrowserSite mine = test::await(
            service.addSite(u"Mağaza \"Bir\""_s, 42, u"https://bir.example/"_s));
    test::await(service.addSite(u"Başka alan"_s, 43, u"https://iki.example/"_s));
    test::await(service.markReady(mine.siteID));

    const QString block = service.browserContextBlock(42);
    QVERIFY(block.startsWith(u"ORVANE_LOCAL_BROWSER_CONTEXT\nAşağıdaki JSON yalnız Desktop"_s));
    const QString json = block.section(u'\n', 2);
    QCOMPARE(json.toUtf8(), service.browserContextJson(42));
    // (moc cannot read raw strings inside QCOMPARE.)
    const QByteArray expected
            = QByteArray("{\"sites\":[{\"siteID\":\"") + mine.siteID.toUtf8()
              + "\",\"displayName\":\"Mağaza \\\"Bir\\\"\",\"startUrl\":\"https://bir.example/\","
                "\"sessionState\":\"ready\"}]}";
    const QByteArray none = "{\"sites\":[]}";
    QCOMPARE(service.browserContextJson(42), expected);
    QCOMPARE(service.browserContextJson(std::nullopt), none);
    QCOMPARE(service.browserContextJson(7), none);
}

ORVANE_BROWSER_TEST_MAIN(TestBrowserWorkspace)
#include "tst_browserworkspace.moc"
