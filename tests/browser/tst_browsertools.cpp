// The agent's browser tools on real web views: argument rules, the inspection with its element
// references and dialog roots, the interactions, sensitive fields, scrolling, run limits and
// hand-over.

#include "browserfixture.h"

#include <browser/browserscripts.h>
#include <browser/testsitemain.h>

#include <core/failure.h>
#include <core/json.h>
#include <mirror/mirrortoolserver.h>

#include <QCborArray>
#include <QCborMap>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace orvane;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Element names in inspection order; an inspection without elements gives an empty list.
QStringList namesOf(const QJsonObject &inspection)
{
    QStringList names;
    for (const QJsonValue &element : inspection[u"elements"_s].toArray())
        names.append(element[u"name"_s].toString());
    return names;
}

// The first element whose name matches exactly, or an empty object when none does.
QJsonObject elementNamed(const QJsonObject &inspection, const QString &name)
{
    for (const QJsonValue &element : inspection[u"elements"_s].toArray()) {
        if (element[u"name"_s].toString() == name)
            return element.toObject();
    }
    return {};
}

// The member names of a map of the exact reader, in their order.
QStringList membersOf(const QCborValue &map)
{
    // QCborMap keeps pairs in insertion order, unlike QJsonObject which sorts its keys, so this
    // list can check the order in which members were read.
    QStringList names;
    for (const QCborValue &key : map.toMap().keys())
        names.append(key.toString());
    return names;
}

// One call through the tool server as the tool bridge makes it; the bytes of its answer.
QByteArray callThroughToolServer(const MirrorToolServer &server,
                                 const QString &tool,
                                 const QJsonObject &arguments)
{
    // One request: the server's token, operation "browser", the tool and its arguments, sent as
    // one compact JSON line.
    const QJsonObject request{{u"token"_s, server.token()},
                              {u"operation"_s, u"browser"_s},
                              {u"tool"_s, tool},
                              {u"arguments"_s, arguments}};
    QLocalSocket socket;
    QByteArray reply;
    // The reply can arrive in several pieces, so each readyRead appends until the closing newline.
    QObject::connect(
            &socket, &QLocalSocket::readyRead, &socket, [&] { reply.append(socket.readAll()); });
    socket.connectToServer(server.socketPath());
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    // The wait's result is ignored: after 60 s the partial reply is returned, and the caller's
    // comparison fails on it.
    test::waitUntil([&] { return reply.endsWith('\n'); }, 60s);
    return reply;
}

} // namespace

// A fresh fixture is made in init() and dropped in cleanup(), so action counts, control state and
// generations never carry over between test functions.
class TestBrowserTools final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void argumentRules_data();
    void argumentRules();
    void inspectionReadsOnlyTheOpenDialog();
    void referencesGoStaleAfterAnotherInspectionAndAfterHandBack();
    void clickTypeAndSelectChangeThePage();
    void sensitiveFieldsAreRefusedAndNeverRead();
    void scrollMovesTheInnerPanelOrThePage();
    void viewportScopeLeavesOutWhatIsScrolledAway();
    void theAgentCannotTakeTheTabOffTheSite();
    void revealedPasswordsAndHiddenInputsAreNeverRead();
    void theUsersStopHoldsUntilTheirNextTurn();
    void runStopsAfterOneHundredCallsOrFifteenMinutes();
    void userControlBlocksEveryToolButStop();
    void pageChecksScreenshotAndClosedTabs();
    void resultsReachTheAgentWithPageFirstAndMembersInOrder();
    void scriptResultsAreDecodedOnceOrTwice_data();
    void scriptResultsAreDecodedOnceOrTwice();

private:
    // Started once for the case and shared by every fixture; it also records each request it
    // receives.
    test::TestSiteServer m_server;
    // Replaced for every test function; null between them.
    std::unique_ptr<test::BrowserFixture> m_browser;
};

void TestBrowserTools::initTestCase()
{
    m_server.start();
}

void TestBrowserTools::init()
{
    m_browser = std::make_unique<test::BrowserFixture>(m_server);
}

void TestBrowserTools::cleanup()
{
    m_browser.reset();
}

// Each row gives a tool, its arguments as JSON text and the expected failure code or message; an
// empty expectation means the call succeeds.
void TestBrowserTools::argumentRules_data()
{
    // {tab}, {site} and {other} are filled in. (A whole number written as "1000.0" reaches the
    // workspace as the integer 1000: the tool bridge's JSON keeps no difference.)
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("error"); // empty: the call succeeds
    // The failure most argument rows expect; the tab and site rows expect their own not-found
    // codes.
    const QString invalid = u"browser_invalid_argument"_s;
    const QString inspect = u"browser.inspect"_s;
    const QString wait = u"browser.wait"_s;
    // maxChars is accepted from 500 through 30000 inclusive; 499 and 30001 are refused, as are a
    // fraction, a string and a missing value.
    QTest::newRow("maxChars 499") << inspect << u"{\"tabID\":\"{tab}\",\"maxChars\":499}"_s
                                  << invalid;
    QTest::newRow("maxChars 500") << inspect << u"{\"tabID\":\"{tab}\",\"maxChars\":500}"_s
                                  << QString();
    QTest::newRow("maxChars 30000")
            << inspect << u"{\"tabID\":\"{tab}\",\"maxChars\":30000}"_s << QString();
    QTest::newRow("maxChars 30001")
            << inspect << u"{\"tabID\":\"{tab}\",\"maxChars\":30001}"_s << invalid;
    QTest::newRow("maxChars with a fraction")
            << inspect << u"{\"tabID\":\"{tab}\",\"maxChars\":1000.5}"_s << invalid;
    QTest::newRow("maxChars as text")
            << inspect << u"{\"tabID\":\"{tab}\",\"maxChars\":\"1000\"}"_s << invalid;
    QTest::newRow("maxChars missing") << inspect << u"{\"tabID\":\"{tab}\"}"_s << invalid;
    // milliseconds 100 is accepted; 99, 10001 and null are refused.
    QTest::newRow("milliseconds 99")
            << wait << u"{\"tabID\":\"{tab}\",\"milliseconds\":99}"_s << invalid;
    QTest::newRow("milliseconds 100")
            << wait << u"{\"tabID\":\"{tab}\",\"milliseconds\":100}"_s << QString();
    QTest::newRow("milliseconds 10001")
            << wait << u"{\"tabID\":\"{tab}\",\"milliseconds\":10001}"_s << invalid;
    QTest::newRow("milliseconds null")
            << wait << u"{\"tabID\":\"{tab}\",\"milliseconds\":null}"_s << invalid;
    // A tab id of the right form that names no tab, a numeric tabID and a missing tabID all give
    // browser_tab_not_found.
    QTest::newRow("unknown tab") << u"browser.current_url"_s
                                 << u"{\"tabID\":\"tab:000000000000000000000000\"}"_s
                                 << u"browser_tab_not_found"_s;
    QTest::newRow("tab as a number")
            << u"browser.current_url"_s << u"{\"tabID\":7}"_s << u"browser_tab_not_found"_s;
    QTest::newRow("no tab") << u"browser.click"_s << u"{\"elementRef\":\"e:1:0\"}"_s
                            << u"browser_tab_not_found"_s;
    // An unknown site id gives browser_site_not_found; these rows and the tab rows are the ones
    // the action count skips.
    QTest::newRow("unknown site") << u"browser.open"_s << u"{\"siteID\":\"site:nope\"}"_s
                                  << u"browser_site_not_found"_s;
    // Without an address, and with a null one, browser.open goes to the site's start page.
    QTest::newRow("open, start page")
            << u"browser.open"_s << u"{\"siteID\":\"{site}\"}"_s << QString();
    QTest::newRow("open, null address")
            << u"browser.open"_s << u"{\"siteID\":\"{site}\",\"url\":null}"_s << QString();
    // Another origin, or the same host on another port, is refused as an invalid argument; plain
    // http gets the same message the dialog shows for it.
    QTest::newRow("open, other origin")
            << u"browser.open"_s << u"{\"siteID\":\"{site}\",\"url\":\"{other}/\"}"_s << invalid;
    QTest::newRow("open, other port")
            << u"browser.open"_s << u"{\"siteID\":\"{site}\",\"url\":\"https://localhost:1/\"}"_s
            << invalid;
    QTest::newRow("open, plain http")
            << u"browser.open"_s << u"{\"siteID\":\"{site}\",\"url\":\"http://localhost/\"}"_s
            << u"Yalnız kullanıcı bilgisi içermeyen HTTPS adresleri eklenebilir."_s;
    // An unknown scroll direction is not a failure.
    QTest::newRow("scroll, unknown direction")
            << u"browser.scroll"_s << u"{\"tabID\":\"{tab}\",\"direction\":\"sideways\"}"_s
            << QString();
    // A click with no element reference is reported as a stale element rather than as an invalid
    // argument.
    QTest::newRow("click, no reference")
            << u"browser.click"_s << u"{\"tabID\":\"{tab}\"}"_s << u"browser_stale_element"_s;
}

void TestBrowserTools::argumentRules()
{
    QFETCH(QString, tool);
    QFETCH(QString, arguments);
    QFETCH(QString, error);
    // Every row first opens /form, so {tab} names a live tab on the site.
    const QString tab = m_browser->open(u"/form"_s);
    arguments.replace(u"{tab}"_s, tab)
            .replace(u"{site}"_s, m_browser->site().siteID)
            .replace(u"{other}"_s, m_server.otherOrigin());
    // A typo in a row's JSON would yield an empty object, which this check catches before the
    // call.
    const QJsonObject parsed = QJsonDocument::fromJson(arguments.toUtf8()).object();
    QVERIFY(!parsed.isEmpty());
    // Count before the call; a call on a known tab or site adds exactly one, even when it fails on
    // its arguments.
    const int calls = m_browser->service().actionCount();
    // failureOf returns "<no failure>" when the call succeeds.
    QCOMPARE(m_browser->failureOf(tool, parsed), error.isEmpty() ? u"<no failure>"_s : error);
    // A call that names a known tab or site is counted, whatever its arguments.
    if (error != u"browser_tab_not_found" && error != u"browser_site_not_found")
        QCOMPARE(m_browser->service().actionCount(), calls + 1);
}

void TestBrowserTools::inspectionReadsOnlyTheOpenDialog()
{
    // /dialog holds a background list and a closed confirmation dialog.
    m_browser->open(u"/dialog"_s);
    const QJsonObject page = m_browser->inspect();
    QCOMPARE(page[u"page"_s][u"title"_s].toString(), u"Kayıtlar"_s);
    QVERIFY(page[u"text"_s].toString().contains(u"Arka plandaki liste."_s));
    // truncated is false because the page fits within the default limit.
    QCOMPARE(page[u"truncated"_s].toBool(), false);
    const QStringList names = namesOf(page);
    // Visible elements first; the closed dialog's buttons only after them.
    QCOMPARE(names.mid(0, 2), (QStringList{u"Kaydı sil"_s, u"Ana sayfa"_s}));
    // The closed dialog's buttons are still listed, but after the visible ones.
    QVERIFY(names.indexOf(u"Evet, sil"_s) > 1);
    const QJsonObject button = elementNamed(page, u"Kaydı sil"_s);
    QCOMPARE(button[u"role"_s].toString(), u"button"_s);
    // A button's state always has all four members; those that do not apply to a button are null.
    QCOMPARE(button[u"state"_s].toObject(),
             (QJsonObject{{u"disabled"_s, false},
                          {u"selected"_s, QJsonValue::Null},
                          {u"checked"_s, QJsonValue::Null},
                          {u"expanded"_s, QJsonValue::Null}}));
    QCOMPARE(elementNamed(page, u"Ana sayfa"_s)[u"role"_s].toString(), u"link"_s);
    QCOMPARE(m_browser->service().activity(), u"Görünür sayfa incelendi."_s);

    // Clicking by a reference from this inspection keeps agent control and reports the page.
    const QJsonObject clicked = m_browser->call(
            u"browser.click"_s,
            {{u"tabID"_s, m_browser->tabID()},
             {u"elementRef"_s, test::BrowserFixture::referenceOf(page, u"Kaydı sil"_s)}});
    QCOMPARE(clicked[u"controlState"_s].toString(), u"agent"_s);
    QCOMPARE(m_browser->service().activity(), u"Sayfadaki öğe seçildi."_s);

    // With the dialog open, only its two buttons and its text are read; the background text is
    // left out.
    const QJsonObject dialog = m_browser->inspect();
    QCOMPARE(namesOf(dialog), (QStringList{u"Evet, sil"_s, u"Vazgeç"_s}));
    QVERIFY(dialog[u"text"_s].toString().contains(u"Kayıt silinsin mi?"_s));
    QVERIFY(!dialog[u"text"_s].toString().contains(u"Arka plandaki liste."_s));

    // Confirming changes the page title to "Silindi"; the background button is listed again
    // afterwards.
    const QJsonObject after = m_browser->call(
            u"browser.click"_s,
            {{u"tabID"_s, m_browser->tabID()},
             {u"elementRef"_s, test::BrowserFixture::referenceOf(dialog, u"Evet, sil"_s)}});
    QCOMPARE(after[u"title"_s].toString(), u"Silindi"_s);
    QVERIFY(namesOf(m_browser->inspect()).contains(u"Kaydı sil"_s));
}

void TestBrowserTools::referencesGoStaleAfterAnotherInspectionAndAfterHandBack()
{
    m_browser->open(u"/dialog"_s);
    BrowserWorkspaceService &service = m_browser->service();
    const QJsonObject first = m_browser->inspect();
    // References have the form e:<generation>:<index>; "Kaydı sil" is the first element, so it has
    // index 0.
    const quint64 generation = service.generation();
    const QString home = test::BrowserFixture::referenceOf(first, u"Ana sayfa"_s);
    QVERIFY(home.startsWith(u"e:"_s + QString::number(generation) + u':'));
    QCOMPARE(test::BrowserFixture::referenceOf(first, u"Kaydı sil"_s),
             u"e:"_s + QString::number(generation) + u":0"_s);

    // Each inspection raises the generation by one: from g to g+1, and a reference of generation g
    // is then refused.
    m_browser->inspect();
    QCOMPARE(service.generation(), generation + 1);
    QCOMPARE(m_browser->failureOf(u"browser.click"_s,
                                  {{u"tabID"_s, m_browser->tabID()}, {u"elementRef"_s, home}}),
             u"browser_stale_element"_s);
    // The refused click left the page where it was.
    QCOMPARE(service.currentPage()->url, m_server.origin() + u"/dialog"_s);

    // A failed inspection still makes the earlier references stale.
    QCOMPARE(m_browser->failureOf(u"browser.inspect"_s,
                                  {{u"tabID"_s, m_browser->tabID()}, {u"maxChars"_s, 1}}),
             u"browser_invalid_argument"_s);
    // The refused inspection still raised the generation, here to g+2.
    QCOMPARE(service.generation(), generation + 2);

    const QJsonObject current = m_browser->inspect();
    const QString open = test::BrowserFixture::referenceOf(current, u"Kaydı sil"_s);
    // A reference of the current generation that names no element.
    const QString missing = u"e:"_s + QString::number(service.generation()) + u":999"_s;
    // A reference of the current generation whose index names no element is stale as well.
    QCOMPARE(m_browser->failureOf(u"browser.click"_s,
                                  {{u"tabID"_s, m_browser->tabID()}, {u"elementRef"_s, missing}}),
             u"browser_stale_element"_s);
    // A take-and-return round trip makes `open` stale, although it came from the latest
    // inspection.
    service.takeControl();
    service.returnControl();
    QCOMPARE(m_browser->failureOf(u"browser.click"_s,
                                  {{u"tabID"_s, m_browser->tabID()}, {u"elementRef"_s, open}}),
             u"browser_stale_element"_s);
    // None of the refused clicks reached the page: its dialog never opened.
    QCOMPARE(m_browser->evaluate(u"document.getElementById('confirm').open"_s).toBool(), false);
}

void TestBrowserTools::clickTypeAndSelectChangeThePage()
{
    m_browser->open(u"/form"_s);
    const QJsonObject form = m_browser->inspect();
    const QString tab = m_browser->tabID();
    // The name field is found by its name; the city list by role, the last combobox found winning.
    const QString name = test::BrowserFixture::referenceOf(form, u"Adınız"_s);
    QString city;
    for (const QJsonValue &element : form[u"elements"_s].toArray()) {
        if (element[u"role"_s].toString() == u"combobox")
            city = element[u"elementRef"_s].toString();
    }
    QVERIFY(!name.isEmpty());
    QVERIFY(!city.isEmpty());

    // Typing fires input and then change, which the page records in #events.
    m_browser->call(u"browser.type"_s,
                    {{u"tabID"_s, tab}, {u"elementRef"_s, name}, {u"text"_s, u"Ayşe Yılmaz"_s}});
    QCOMPARE(m_browser->service().activity(), u"Metin girildi."_s);
    QCOMPARE(m_browser->evaluate(u"document.getElementById('name').value"_s).toString(),
             u"Ayşe Yılmaz"_s);
    QCOMPARE(m_browser->evaluate(u"document.getElementById('events').textContent"_s).toString(),
             u"name:input name:change"_s);

    // An option can be named by its label ("Ankara" selects value "ank") or by its value ("izm").
    m_browser->call(u"browser.select"_s,
                    {{u"tabID"_s, tab}, {u"elementRef"_s, city}, {u"optionRef"_s, u"Ankara"_s}});
    QCOMPARE(m_browser->service().activity(), u"Seçenek değiştirildi."_s);
    QCOMPARE(m_browser->evaluate(u"document.getElementById('city').value"_s).toString(), u"ank"_s);
    m_browser->call(u"browser.select"_s,
                    {{u"tabID"_s, tab}, {u"elementRef"_s, city}, {u"optionRef"_s, u"izm"_s}});
    QCOMPARE(m_browser->evaluate(u"document.getElementById('city').value"_s).toString(), u"izm"_s);
    // An unknown option is refused as stale and leaves the value as it was.
    QCOMPARE(m_browser->failureOf(
                     u"browser.select"_s,
                     {{u"tabID"_s, tab}, {u"elementRef"_s, city}, {u"optionRef"_s, u"Paris"_s}}),
             u"browser_stale_element"_s);
    QCOMPARE(m_browser->evaluate(u"document.getElementById('city').value"_s).toString(), u"izm"_s);
    // Selecting on a text field is refused the same way.
    QCOMPARE(m_browser->failureOf(
                     u"browser.select"_s,
                     {{u"tabID"_s, tab}, {u"elementRef"_s, name}, {u"optionRef"_s, u"izm"_s}}),
             u"browser_stale_element"_s);

    // This reference comes from the first inspection; typing, selecting and clicking did not make
    // it stale, only another inspection would.
    m_browser->call(u"browser.click"_s,
                    {{u"tabID"_s, tab},
                     {u"elementRef"_s, test::BrowserFixture::referenceOf(form, u"Gönder"_s)}});
    // The submit result joins the typed name and the selected value.
    QVERIFY(m_browser->waitForPage(
            u"document.getElementById('result').textContent === 'Gönderildi: Ayşe Yılmaz / izm'"_s));

    // The checkbox reference from the same first inspection is still valid; a click toggles it and
    // a new inspection reports the change.
    const QJsonObject box = elementNamed(form, u"Koşulları kabul ediyorum"_s);
    QCOMPARE(box[u"state"_s][u"checked"_s], QJsonValue(false));
    m_browser->call(u"browser.click"_s,
                    {{u"tabID"_s, tab}, {u"elementRef"_s, box[u"elementRef"_s]}});
    QCOMPARE(m_browser->evaluate(u"document.getElementById('accept').checked"_s).toBool(), true);
    QCOMPARE(elementNamed(m_browser->inspect(),
                          u"Koşulları kabul ediyorum"_s)[u"state"_s][u"checked"_s],
             QJsonValue(true));
}

void TestBrowserTools::sensitiveFieldsAreRefusedAndNeverRead()
{
    m_browser->open(u"/form"_s);
    const QJsonObject form = m_browser->inspect();
    const QString tab = m_browser->tabID();
    // Password, one-time-code and card-number fields, found by their placeholder names, all refuse
    // typing.
    for (const QString &placeholder : {u"Parolanız"_s, u"6 haneli kod"_s, u"Kart numarası"_s}) {
        const QString reference = test::BrowserFixture::referenceOf(form, placeholder);
        QVERIFY2(!reference.isEmpty(), qPrintable(placeholder));
        QCOMPARE(m_browser->failureOf(u"browser.type"_s,
                                      {{u"tabID"_s, tab},
                                       {u"elementRef"_s, reference},
                                       {u"text"_s, u"123456"_s}}),
                 u"browser_sensitive_input_required"_s);
    }
    // The refused calls left every sensitive field empty and put focus on none of them.
    QCOMPARE(
            m_browser
                    ->evaluate(
                            u"['secret','code','card'].map(id => document.getElementById(id).value).join('')"_s)
                    .toString(),
            QString());
    QCOMPARE(m_browser->evaluate(u"document.activeElement === document.body"_s).toBool(), true);

    // What the user typed under their own control never reaches the agent.
    m_browser->evaluate(u"document.getElementById('secret').value = 'çok-gizli';"
                        u"document.getElementById('code').value = '654321'; true"_s);
    // Values set by the page's own script are absent from the whole inspection, though the field
    // is still listed by name.
    const QJsonObject after = m_browser->inspect();
    const QString text = QString::fromUtf8(QJsonDocument(after).toJson());
    QVERIFY(!text.contains(u"çok-gizli"_s));
    QVERIFY(!text.contains(u"654321"_s));
    QVERIFY(namesOf(after).contains(u"Parolanız"_s));
}

void TestBrowserTools::scrollMovesTheInnerPanelOrThePage()
{
    m_browser->open(u"/products"_s);
    const QString tab = m_browser->tabID();
    m_browser->inspect();
    // Reads the inner panel's scroll offset.
    const auto panelTop = [&] {
        return m_browser->evaluate(u"document.getElementById('panel').scrollTop"_s).toDouble();
    };
    // On /products a page step scrolls the inner panel, not the window: 0.8 × 240 = 192.
    m_browser->call(u"browser.scroll"_s,
                    {{u"tabID"_s, tab}, {u"direction"_s, u"down"_s}, {u"amount"_s, u"page"_s}});
    QCOMPARE(m_browser->service().activity(), u"Sayfa kaydırıldı."_s);
    QCOMPARE(panelTop(), 0.8 * 240);
    QCOMPARE(m_browser->evaluate(u"window.scrollY"_s).toDouble(), 0.0);
    // A small step up from 192 brings the panel back to its top.
    m_browser->call(u"browser.scroll"_s,
                    {{u"tabID"_s, tab}, {u"direction"_s, u"up"_s}, {u"amount"_s, u"small"_s}});
    QCOMPARE(panelTop(), 0.0);
    // With no amount the panel goes to its end: scrollHeight − clientHeight.
    m_browser->call(u"browser.scroll"_s, {{u"tabID"_s, tab}, {u"direction"_s, u"down"_s}});
    QCOMPARE(
            panelTop(),
            m_browser
                    ->evaluate(
                            u"(p => p.scrollHeight - p.clientHeight)(document.getElementById('panel'))"_s)
                    .toDouble());
    // An unknown direction leaves the panel where it was, in line with the argument rule that
    // accepts it.
    m_browser->call(u"browser.scroll"_s,
                    {{u"tabID"_s, tab}, {u"direction"_s, u"diagonal"_s}, {u"amount"_s, u"page"_s}});
    QCOMPARE(
            panelTop(),
            m_browser
                    ->evaluate(
                            u"(p => p.scrollHeight - p.clientHeight)(document.getElementById('panel'))"_s)
                    .toDouble());

    // A page without an inner panel scrolls the document by 0.8 of the window height.
    m_browser->open(u"/many?n=2000"_s);
    // A page with 2000 items and no inner panel, inspected first.
    m_browser->inspect();
    m_browser->call(u"browser.scroll"_s,
                    {{u"tabID"_s, tab}, {u"direction"_s, u"down"_s}, {u"amount"_s, u"page"_s}});
    // A page step on the document: with innerHeight 600, scrollY becomes 480.
    QCOMPARE(m_browser->evaluate(u"window.scrollY"_s).toDouble(),
             0.8 * m_browser->evaluate(u"window.innerHeight"_s).toDouble());
}

void TestBrowserTools::viewportScopeLeavesOutWhatIsScrolledAway()
{
    m_browser->open(u"/products"_s);
    // scope "viewport" lists only what is in view; the default scope lists the whole document.
    const QJsonObject viewport = m_browser->inspect({{u"scope"_s, u"viewport"_s}});
    const QJsonObject document = m_browser->inspect();
    const QStringList inView = namesOf(viewport);
    const QStringList all = namesOf(document);
    QVERIFY(inView.contains(u"Sepete ekle: Ürün 1"_s));
    QVERIFY(!inView.contains(u"Sepete ekle: Ürün 60"_s));
    QVERIFY(all.contains(u"Sepete ekle: Ürün 60"_s));
    // The visible ones come first, in the same order.
    QCOMPARE(all.mid(0, inView.size()), inView);
    // Items scrolled away come after every visible one.
    QVERIFY(all.indexOf(u"Sepete ekle: Ürün 60"_s) >= inView.size());

    // Text is cut at maxChars.
    m_browser->open(u"/many?n=2000"_s);
    // On 2000 items a 500-character limit gives exactly 500 characters, truncated true and 500
    // elements.
    const QJsonObject cut = m_browser->inspect({{u"maxChars"_s, 500}});
    QCOMPARE(cut[u"text"_s].toString().size(), 500);
    QCOMPARE(cut[u"truncated"_s].toBool(), true);
    QCOMPARE(cut[u"elements"_s].toArray().size(), 500);
}

void TestBrowserTools::theAgentCannotTakeTheTabOffTheSite()
{
    BrowserWorkspaceService &service = m_browser->service();
    const QString other = u"127.0.0.1:"_s + QString::number(m_server.port()) + u' ';
    const auto otherOriginReached = [&] {
        return std::any_of(m_server.requests().begin(),
                           m_server.requests().end(),
                           [&](const QString &request) { return request.startsWith(other); });
    };
    // Each click inspects first, so its reference is always of the current generation; a failed
    // QVERIFY leaves only this lambda.
    const auto click = [&](const QString &name) {
        const QJsonObject page = m_browser->inspect();
        const QString reference = test::BrowserFixture::referenceOf(page, name);
        QVERIFY2(!reference.isEmpty(), qPrintable(name));
        m_browser->call(u"browser.click"_s,
                        {{u"tabID"_s, m_browser->tabID()}, {u"elementRef"_s, reference}});
    };
    // Reads the address through the tool, so each use counts as an action.
    const auto currentUrl = [&] {
        return m_browser->call(u"browser.current_url"_s, {{u"tabID"_s, m_browser->tabID()}})
                .value(u"url"_s)
                .toString();
    };

    // A link that asks for a new window on the site opens in the one tab.
    m_browser->open(u"/links"_s);
    // A link that asks for a new window still loads in the same tab.
    click(u"Yeni pencerede ürünler"_s);
    QVERIFY(test::waitUntil([&] { return service.currentPage()->title == u"Ürünler"; }));

    // A link, a redirect and a page-opened window towards another origin are refused before
    // any request reaches it; the tab stays where it was.
    for (const QString &name : {u"Başka köken"_s, u"Yönlendirme"_s, u"Açılır pencere"_s}) {
        // Each case starts again from /links, since the previous one may have left the page
        // mid-load.
        m_browser->open(u"/links"_s);
        // (After a refused navigation the engine may report the next load done before its
        // document is in place.)
        QVERIFY(m_browser->waitForPage(u"!!document.getElementById('file-popup')"_s));
        // A fresh spy on the current view for each case: exactly one refused navigation is
        // expected.
        QSignalSpy refused(service.currentController(), &BrowserWebView::navigationRefused);
        click(name);
        QVERIFY2(test::waitUntil([&] { return refused.size() == 1; }), qPrintable(name));
        QCOMPARE(refused.first().first().toUrl().host(), u"127.0.0.1"_s);
        QCOMPARE(service.activity(),
                 u"Bağlı sitenin dışına geçiş engellendi: "_s + m_server.otherOrigin());
        // The tab stays on /links and the other origin received no request.
        QCOMPARE(currentUrl(), m_server.origin() + u"/links"_s);
        QVERIFY2(!otherOriginReached(), qPrintable(m_server.requests().join(u", "_s)));
    }
    // A new window on an address that is not http(s) never opens, not even in the tab.
    click(u"Dosya penceresi"_s);
    // A fixed wait, since the refused window gives no signal to wait on.
    test::spin(500ms);
    QCOMPARE(currentUrl(), m_server.origin() + u"/links"_s);

    // The user may go anywhere; the agent then acts on nothing there.
    service.takeControl();
    // Under user control a script click may take the tab to the other origin.
    m_browser->evaluate(u"document.getElementById('other').click(); true"_s);
    QVERIFY(test::waitUntil([&] { return service.currentPage()->origin == m_server.otherOrigin(); }));
    service.returnControl();
    // One set of arguments serves every tool below; the element reference is of the current
    // generation.
    const QJsonObject withTab{
            {u"tabID"_s, m_browser->tabID()},
            {u"maxChars"_s, 500},
            {u"direction"_s, u"down"_s},
            {u"elementRef"_s,
             QString(u"e:"_s + QString::number(service.generation()) + u":0"_s)},
            {u"text"_s, u"x"_s},
            {u"optionRef"_s, u"x"_s}};
    for (const QString &tool : {u"browser.inspect"_s,
                                u"browser.click"_s,
                                u"browser.type"_s,
                                u"browser.select"_s,
                                u"browser.scroll"_s}) {
        // Off the site every acting tool is refused with the same code and activity text.
        QCOMPARE(m_browser->failureOf(tool, withTab), u"browser_origin_not_allowed"_s);
        QCOMPARE(service.activity(),
                 u"Sayfa bağlı sitenin dışına çıktı; Codex bu sayfada işlem yapamaz."_s);
    }
    // current_url still answers, reporting the foreign origin and originAllowed false.
    const QJsonObject page = m_browser->call(u"browser.current_url"_s,
                                             {{u"tabID"_s, m_browser->tabID()}});
    QCOMPARE(page[u"origin"_s].toString(), m_server.otherOrigin());
    QCOMPARE(page[u"originAllowed"_s].toBool(), false);
    // Opening the site brings the tab back.
    m_browser->open(u"/form"_s);
    // browser.open returns the tab to the site, and inspection works there again.
    QVERIFY(namesOf(m_browser->inspect()).contains(u"Adınız"_s));
}

void TestBrowserTools::revealedPasswordsAndHiddenInputsAreNeverRead()
{
    BrowserWorkspaceService &service = m_browser->service();
    const QString tab = m_browser->open(u"/form"_s);
    // Handoff gives control to the user; the fixture's script calls still reach the page.
    m_browser->call(u"browser.handoff"_s, {{u"tabID"_s, tab}});
    // The user types a password and presses "Parolayı göster"; the page changes a one-time-code
    // field into a plain one.
    QCOMPARE(m_browser
                     ->evaluate(u"const f = document.getElementById('secret'); f.focus();"
                                u"f.value = 'çok-gizli'; f.dispatchEvent(new Event('input', {bubbles: true}));"
                                u"document.getElementById('reveal').click();"
                                u"const c = document.getElementById('code'); c.value = '654321';"
                                u"c.setAttribute('autocomplete', 'off'); f.blur(); f.type"_s)
                     .toString(),
             u"text"_s);
    // Control goes back to the agent before inspecting.
    service.returnControl();
    // In both scopes neither the revealed password, the plain one-time code nor
    // "gizli-belirtec-42" appears, and the inspection has no top-level "origin" member.
    for (const QString &scope : {u"document"_s, u"viewport"_s}) {
        const QJsonObject page = m_browser->inspect({{u"scope"_s, scope}});
        const QString text = QString::fromUtf8(QJsonDocument(page).toJson());
        QVERIFY2(!text.contains(u"çok-gizli"_s), qPrintable(scope));
        QVERIFY2(!text.contains(u"654321"_s), qPrintable(scope));
        QVERIFY2(!text.contains(u"gizli-belirtec-42"_s), qPrintable(scope));
        QVERIFY(!page.contains(u"origin"_s));
        QVERIFY(namesOf(page).contains(u"Parolanız"_s));
        QVERIFY(namesOf(page).contains(u"6 haneli kod"_s));
    }
    // The revealed field is still refused to typing.
    const QJsonObject page = m_browser->inspect();
    // The field is now of type text and is still refused to typing.
    QCOMPARE(m_browser->failureOf(
                     u"browser.type"_s,
                     {{u"tabID"_s, tab},
                      {u"elementRef"_s, test::BrowserFixture::referenceOf(page, u"Parolanız"_s)},
                      {u"text"_s, u"x"_s}}),
             u"browser_sensitive_input_required"_s);
    // The refusal left the user's value in the field.
    QCOMPARE(m_browser->evaluate(u"document.getElementById('secret').value"_s).toString(),
             u"çok-gizli"_s);
}

void TestBrowserTools::theUsersStopHoldsUntilTheirNextTurn()
{
    BrowserWorkspaceService &service = m_browser->service();
    const QString tab = m_browser->open(u"/form"_s);
    const QJsonObject form = m_browser->inspect();
    const QJsonObject withTab{
            {u"tabID"_s, tab},
            {u"maxChars"_s, 500},
            {u"milliseconds"_s, 100},
            {u"elementRef"_s, test::BrowserFixture::referenceOf(form, u"Adınız"_s)},
            {u"text"_s, u"x"_s}};
    // Six tab tools and browser.open must all be refused with browser_user_control_active;
    // browser.stop is left out because it is allowed.
    const auto everythingButStopIsRefused = [&] {
        for (const QString &tool : {u"browser.inspect"_s,
                                    u"browser.click"_s,
                                    u"browser.type"_s,
                                    u"browser.wait"_s,
                                    u"browser.current_url"_s,
                                    u"browser.handoff"_s}) {
            if (m_browser->failureOf(tool, withTab) != u"browser_user_control_active")
                return false;
        }
        return m_browser->failureOf(u"browser.open"_s, {{u"siteID"_s, m_browser->site().siteID}})
               == u"browser_user_control_active";
    };

    // "Çalışmayı durdur" while the agent drives.
    service.stop();
    // service.stop() is the user's stop and sets userStopped.
    QVERIFY(service.userStopped());
    QVERIFY(everythingButStopIsRefused());
    // browser.stop still answers with "stopped", and the refusal holds afterwards.
    QCOMPARE(m_browser->call(u"browser.stop"_s, {{u"tabID"_s, tab}})[u"controlState"_s].toString(),
             u"stopped"_s);
    QVERIFY(everythingButStopIsRefused());
    // The refused type changed nothing, and the page stayed on /form.
    QCOMPARE(m_browser->evaluate(u"document.getElementById('name').value"_s).toString(), QString());
    QCOMPARE(service.currentPage()->url, m_server.origin() + u"/form"_s);

    // The user's next turn lets the agent go on.
    service.userTurnStarted();
    // After the user's next turn, opening the site gives back the same tab, under agent control.
    QCOMPARE(m_browser->open(u"/form"_s), tab);
    QCOMPARE(service.currentPage()->controlState, BrowserControl::Agent);
    m_browser->inspect();

    // A hand-over the user ends with a stop holds the same way.
    m_browser->call(u"browser.handoff"_s, {{u"tabID"_s, tab}});
    // The user's stop during a hand-over blocks the agent in the same way until userTurnStarted().
    service.stop();
    QVERIFY(everythingButStopIsRefused());
    service.userTurnStarted();
    m_browser->open(u"/form"_s);

    // The agent's own stop (and a run limit) leaves it free to go on.
    m_browser->call(u"browser.stop"_s, {{u"tabID"_s, tab}});
    // browser.stop called by the agent does not set userStopped, so the next call goes through.
    QVERIFY(!service.userStopped());
    m_browser->call(u"browser.current_url"_s, {{u"tabID"_s, tab}});
}

void TestBrowserTools::runStopsAfterOneHundredCallsOrFifteenMinutes()
{
    BrowserWorkspaceService &service = m_browser->service();
    // A fake clock the test moves by hand; the service reads the time only through it.
    auto now = std::chrono::steady_clock::now();
    service.setClock([&now] { return now; });
    // browser.open is call 1 and the loop makes calls 2 to 100, so the count reaches 100.
    const QString tab = m_browser->open(u"/form"_s);
    for (int call = 2; call <= 100; ++call)
        m_browser->call(u"browser.current_url"_s, {{u"tabID"_s, tab}});
    QCOMPARE(service.actionCount(), 100);
    // The 101st call is refused, the page is stopped and the count is reset to 0.
    QCOMPARE(m_browser->failureOf(u"browser.current_url"_s, {{u"tabID"_s, tab}}),
             u"browser_limit_reached"_s);
    QCOMPARE(service.currentPage()->controlState, BrowserControl::Stopped);
    QCOMPARE(service.actionCount(), 0);
    QCOMPARE(service.activity(), u"Tarayıcı çalışması durduruldu."_s);
    // A stopped page still takes calls; the next one starts a new run.
    m_browser->call(u"browser.current_url"_s, {{u"tabID"_s, tab}});
    // The next call starts a new run and counts as its first.
    QCOMPARE(service.actionCount(), 1);

    // 900 whole seconds are allowed, the 901st is not.
    now += 900s;
    // Taking the new run's first call as time T: T+900 s and T+900.999 s pass, T+901 s is refused.
    m_browser->call(u"browser.current_url"_s, {{u"tabID"_s, tab}});
    now += 999ms;
    m_browser->call(u"browser.current_url"_s, {{u"tabID"_s, tab}});
    now += 1ms;
    QCOMPARE(m_browser->failureOf(u"browser.current_url"_s, {{u"tabID"_s, tab}}),
             u"browser_limit_reached"_s);
    QCOMPARE(service.currentPage()->controlState, BrowserControl::Stopped);
    // browser.open ends the stopped state.
    m_browser->open(u"/form"_s);
    // browser.open ends the stopped state and is counted as the new run's first call.
    QCOMPARE(service.currentPage()->controlState, BrowserControl::Agent);
    QCOMPARE(service.actionCount(), 1);
}

void TestBrowserTools::userControlBlocksEveryToolButStop()
{
    BrowserWorkspaceService &service = m_browser->service();
    const QString tab = m_browser->open(u"/form"_s);
    const QJsonObject form = m_browser->inspect();
    // Handoff reports waiting_for_user and a page under user control.
    const QJsonObject handoff = m_browser->call(u"browser.handoff"_s, {{u"tabID"_s, tab}});
    QCOMPARE(handoff[u"handoffState"_s].toString(), u"waiting_for_user"_s);
    QCOMPARE(handoff[u"page"_s][u"controlState"_s].toString(), u"user"_s);
    QCOMPARE(service.activity(), u"Kontrol sizde. Hassas bilgileri yalnız bu tarayıcıya girin."_s);

    const QJsonObject withTab{
            {u"tabID"_s, tab},
            {u"maxChars"_s, 500},
            {u"milliseconds"_s, 100},
            {u"direction"_s, u"down"_s},
            {u"elementRef"_s, test::BrowserFixture::referenceOf(form, u"Adınız"_s)},
            {u"text"_s, u"x"_s}};
    // Every tool, an unknown name included, is refused with browser_user_control_active, so the
    // control check comes before the name is looked up.
    for (const QString &tool : {u"browser.inspect"_s,
                                u"browser.screenshot"_s,
                                u"browser.click"_s,
                                u"browser.type"_s,
                                u"browser.select"_s,
                                u"browser.scroll"_s,
                                u"browser.wait"_s,
                                u"browser.current_url"_s,
                                u"browser.handoff"_s,
                                u"browser.unknown"_s}) {
        QCOMPARE(m_browser->failureOf(tool, withTab), u"browser_user_control_active"_s);
    }
    QCOMPARE(m_browser->failureOf(u"browser.open"_s, {{u"siteID"_s, m_browser->site().siteID}}),
             u"browser_user_control_active"_s);
    // None of the refused calls typed into the page.
    QCOMPARE(m_browser->evaluate(u"document.getElementById('name').value"_s).toString(), QString());

    // Only stop is accepted; it ends the run.
    const QJsonObject stopped = m_browser->call(u"browser.stop"_s, {{u"tabID"_s, tab}});
    QCOMPARE(stopped[u"controlState"_s].toString(), u"stopped"_s);
    QCOMPARE(service.activity(), u"Tarayıcı çalışması durduruldu."_s);
    QVERIFY(!service.runActive());
}

void TestBrowserTools::pageChecksScreenshotAndClosedTabs()
{
    BrowserWorkspaceService &service = m_browser->service();
    const QString tab = m_browser->open(u"/form"_s);
    m_browser->inspect();
    // The screenshot refers to the live tab ("live:" + tab) with a 1 × 1 size and carries the
    // page.
    const QJsonObject shot = m_browser->call(u"browser.screenshot"_s, {{u"tabID"_s, tab}});
    QCOMPARE(shot[u"localArtifactRef"_s].toString(), u"live:"_s + tab);
    QCOMPARE(shot[u"width"_s].toInt(), 1);
    QCOMPARE(shot[u"height"_s].toInt(), 1);
    QCOMPARE(shot[u"page"_s][u"tabID"_s].toString(), tab);
    QCOMPARE(service.activity(), u"Görünür sayfa incelendi."_s);

    // An unknown tool name answers like browser.current_url, with the page and the same activity
    // text.
    for (const QString &tool : {u"browser.current_url"_s, u"browser.unknown"_s}) {
        const QJsonObject page = m_browser->call(tool, {{u"tabID"_s, tab}});
        QCOMPARE(service.activity(), u"Tarayıcı sayfası doğrulandı."_s);
        // QJsonObject sorts its keys, so this checks which members are present, not their order.
        QCOMPARE(page.keys(),
                 (QStringList{u"controlState"_s,
                              u"origin"_s,
                              u"originAllowed"_s,
                              u"tabID"_s,
                              u"title"_s,
                              u"url"_s}));
        QCOMPARE(page[u"title"_s].toString(), u"Sipariş formu"_s);
        QCOMPARE(page[u"url"_s].toString(), m_server.origin() + u"/form"_s);
    }

    // A closed tab is opened again before the agent acts in it; stopping still works.
    service.closeTab();
    // After closeTab() a tool on the old tab id gets browser_tab_not_found.
    QCOMPARE(m_browser->failureOf(u"browser.inspect"_s, {{u"tabID"_s, tab}, {u"maxChars"_s, 500}}),
             u"browser_tab_not_found"_s);
    // Stop still fails on the closed tab, but it records the stopped activity text.
    QCOMPARE(m_browser->failureOf(u"browser.stop"_s, {{u"tabID"_s, tab}}),
             u"<other failure: no browser tab is open>"_s);
    QCOMPARE(service.activity(), u"Tarayıcı çalışması durduruldu."_s);
}

void TestBrowserTools::resultsReachTheAgentWithPageFirstAndMembersInOrder()
{
    // No first argument: the server serves only browser operations for the fixture's service.
    MirrorToolServer server(nullptr, &m_browser->service());
    test::await(server.start());
    const QString tab = m_browser->open(u"/form"_s);
    const QString origin = m_server.origin();

    // The bytes the agent reads: "page" first, its members in their fixed order.
    QCOMPARE(callThroughToolServer(server, u"browser.screenshot"_s, {{u"tabID"_s, tab}}),
             QByteArray(
                     R"({"ok":true,"result":{"page":{"tabID":")" + tab.toUtf8() + R"(","url":")"
                     + origin.toUtf8() + R"(/form","origin":")" + origin.toUtf8()
                     + R"(","title":"Sipariş formu","originAllowed":true,"controlState":"agent"},)"
                       R"("localArtifactRef":"live:)"
                     + tab.toUtf8() + R"(","width":1,"height":1}})" + '\n'));

    // The inspection's own members follow "page" in the order the page script wrote them.
    const QCborMap inspected = json::parseExact(callThroughToolServer(
                                                        server,
                                                        u"browser.inspect"_s,
                                                        {{u"tabID"_s, tab}, {u"maxChars"_s, 500}}))
                                       .toMap()
                                       .value(u"result"_s)
                                       .toMap();
    // The result's members in reading order: page first, then what the page script wrote.
    QCOMPARE(membersOf(inspected),
             (QStringList{u"page"_s, u"text"_s, u"elements"_s, u"truncated"_s}));
    QCOMPARE(membersOf(inspected.value(u"page"_s)),
             (QStringList{u"tabID"_s,
                          u"url"_s,
                          u"origin"_s,
                          u"title"_s,
                          u"originAllowed"_s,
                          u"controlState"_s}));
    // The first element's members and its state's members in their fixed order.
    const QCborMap element = inspected.value(u"elements"_s).toArray().first().toMap();
    QCOMPARE(membersOf(element), (QStringList{u"elementRef"_s, u"role"_s, u"name"_s, u"state"_s}));
    QCOMPARE(membersOf(element.value(u"state"_s)),
             (QStringList{u"disabled"_s, u"selected"_s, u"checked"_s, u"expanded"_s}));

    // The handoff bytes open with page and end with handoffState after page.
    const QByteArray handoff = callThroughToolServer(
            server, u"browser.handoff"_s, {{u"tabID"_s, tab}});
    QVERIFY2(handoff.startsWith(R"({"ok":true,"result":{"page":{"tabID":)"), handoff.constData());
    QVERIFY2(handoff.endsWith(R"("controlState":"user"},"handoffState":"waiting_for_user"}})"
                              "\n"),
             handoff.constData());
    test::await(server.close());
}

void TestBrowserTools::scriptResultsAreDecodedOnceOrTwice_data()
{
    // Each row is a script result and whether decodeScriptMap must turn it into {ok: true}.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("decoded");
    // Object text, the same text quoted once more as a JSON string, and a QVariantMap are decoded.
    QTest::newRow("JSON text") << QVariant(u"{\"ok\":true}"_s) << true;
    QTest::newRow("quoted twice") << QVariant(u"\"{\\\"ok\\\":true}\""_s) << true;
    QTest::newRow("a map") << QVariant(QVariantMap{{u"ok"_s, true}}) << true;
    // An array, a quoted non-object, malformed text and an empty variant are rejected.
    QTest::newRow("an array") << QVariant(u"[1]"_s) << false;
    QTest::newRow("quoted text") << QVariant(u"\"ok\""_s) << false;
    QTest::newRow("not JSON") << QVariant(u"{ok"_s) << false;
    QTest::newRow("nothing") << QVariant() << false;
}

void TestBrowserTools::scriptResultsAreDecodedOnceOrTwice()
{
    QFETCH(QVariant, value);
    QFETCH(bool, decoded);
    try {
        // Decoded rows must give exactly {ok: true}; rejected ones must throw BrowserScriptError,
        // which the catch accepts only when decoded is false.
        QCOMPARE(browserscripts::decodeScriptMap(value), (QCborMap{{u"ok"_s, true}}));
        QVERIFY(decoded);
    } catch (const BrowserScriptError &) {
        QVERIFY(!decoded);
    }
}

ORVANE_BROWSER_TEST_MAIN(TestBrowserTools)
#include "tst_browsertools.moc"
