// The browser screens: the connected-sites dialog with its confirmation, the live preview with
// its input gate and hand-over buttons, and the run steps list. Set ORVANE_SCREENSHOT_DIR to
// keep pictures of the dialog and the preview.

#include "browserfixture.h"

#include <browser/testsitemain.h>
#include <orvaneapp.h>
#include <ui/browserpreview.h>
#include <ui/connectedsitesdialog.h>
#include <ui/runstepslist.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace orvane;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Collects the texts of labels visible within `widget` in findChildren order; hidden labels and
// empty ones are left out, so an unset error label never shows up.
QStringList labelTexts(const QWidget *widget)
{
    QStringList texts;
    for (const QLabel *label : widget->findChildren<QLabel *>()) {
        if (label->isVisibleTo(widget) && !label->text().isEmpty())
            texts.append(label->text());
    }
    return texts;
}

// `index` counts only visible buttons with the exact text: seen++ runs only after both tests pass,
// so with two matches index 1 returns the second and index 2 returns nullptr.
QPushButton *buttonNamed(const QWidget *widget, const QString &text, int index = 0)
{
    int seen = 0;
    for (QPushButton *button : widget->findChildren<QPushButton *>()) {
        if (button->text() == text && button->isVisibleTo(widget) && seen++ == index)
            return button;
    }
    return nullptr;
}

// Site rows are children named "siteRow"; rows whose "deleting" property is true are being
// replaced and are skipped, so the count reflects only the current list.
QList<QWidget *> rows(const QWidget *dialog)
{
    QList<QWidget *> found;
    for (QWidget *row : dialog->findChildren<QWidget *>(u"siteRow"_s)) {
        if (!row->property("deleting").toBool())
            found.append(row);
    }
    return found;
}

void settle()
{
    // Rebuilt rows are deleted later; let that happen before looking.
    test::spin(50ms);
    // Runs pending deferred deletions right away so that replaced rows are gone from findChildren
    // before the caller looks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Does nothing unless ORVANE_SCREENSHOT_DIR is set. A failed save fails the test, and QVERIFY
// returns only from this helper.
void saveShot(QWidget *widget, const QString &name)
{
    const QString directory = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
    if (directory.isEmpty())
        return;
    QDir().mkpath(directory);
    QVERIFY(widget->grab().save(directory + u'/' + name));
}

} // namespace

class TestBrowserScreens final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void addingNeedsAWorkspaceAndKeepsFailedInput();
    void siteRowsFollowTheirSessions();
    void removingAsksFirst_data();
    void removingAsksFirst();
    void signingInOpensThePageForTheUser();
    void previewPassesInputOnlyUnderUserControl();
    void runStepsShowTheirOutcome();

private:
    test::TestSiteServer m_server;
};

void TestBrowserScreens::initTestCase()
{
    OrvaneApp::applyTheme();
    m_server.start();
}

void TestBrowserScreens::addingNeedsAWorkspaceAndKeepsFailedInput()
{
    // The fixture's own site is already registered, which is why the count stays at 1 after the
    // refused add.
    test::BrowserFixture browser(m_server);
    BrowserWorkspaceService &service = browser.service();
    {
        // With no workspace (std::nullopt) the dialog refuses to add any site, even with a valid
        // name and address.
        ConnectedSitesDialog dialog(&service, std::nullopt);
        dialog.show();
        dialog.nameField()->setText(u"Pazar"_s);
        dialog.addressField()->setText(u"https://pazar.example"_s);
        test::await(dialog.addSite());
        QCOMPARE(dialog.errorText(), u"Önce bir çalışma alanı seçin."_s);
        QCOMPARE(service.sites().size(), 1);
    }
    // Workspace 42: the site added below must carry nodeID 42.
    ConnectedSitesDialog dialog(&service, 42);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), u"Bağlı siteler"_s);
    QCOMPARE(dialog.addressField()->text(), u"https://"_s);
    QVERIFY(labelTexts(&dialog).contains(
            u"Oturumunuz yalnız bu bilgisayardaki gömülü tarayıcıda saklanır."_s));

    // A name made only of spaces is refused; both fields keep what was typed so the user can
    // correct it.
    dialog.nameField()->setText(u"   "_s);
    dialog.addressField()->setText(u"https://pazar.example"_s);
    test::await(dialog.addSite());
    QCOMPARE(dialog.errorText(), u"Site adı geçersiz."_s);
    QCOMPARE(dialog.nameField()->text(), u"   "_s);
    QCOMPARE(dialog.addressField()->text(), u"https://pazar.example"_s);

    dialog.nameField()->setText(u"Pazar"_s);
    // A plain http address is refused. The click goes through the button's signal, so the error is
    // awaited instead of read at once.
    dialog.addressField()->setText(u"http://pazar.example"_s);
    QTest::mouseClick(dialog.addButton(), Qt::LeftButton);
    QVERIFY(test::waitUntil([&] { return dialog.errorText().startsWith(u"Yalnız"_s); }));
    QCOMPARE(dialog.errorText(),
             u"Yalnız kullanıcı bilgisi içermeyen HTTPS adresleri eklenebilir."_s);

    // Enter in the address field adds.
    dialog.addressField()->setText(u"https://Pazar.example/"_s);
    dialog.addressField()->setFocus();
    QTest::keyClick(dialog.addressField(), Qt::Key_Return);
    QVERIFY(test::waitUntil([&] { return service.sites().size() == 2; }));
    QVERIFY(test::waitUntil([&] { return dialog.nameField()->text().isEmpty(); }));
    // After a successful add the fields reset and the error text is cleared.
    QCOMPARE(dialog.addressField()->text(), u"https://"_s);
    QCOMPARE(dialog.errorText(), QString());
    QCOMPARE(service.sites().last().nodeID, 42);
    // The rows are rebuilt after the add; settle() removes the replaced ones so exactly two
    // remain.
    settle();
    QCOMPARE(rows(&dialog).size(), 2);
}

void TestBrowserScreens::siteRowsFollowTheirSessions()
{
    test::BrowserFixture browser(m_server);
    BrowserWorkspaceService &service = browser.service();
    // Removes the fixture's site so the dialog first shows the empty-list text.
    test::await(service.removeSite(browser.site().siteID, false));
    ConnectedSitesDialog dialog(&service, 42);
    dialog.resize(640, 520);
    dialog.show();
    settle();
    QVERIFY(labelTexts(&dialog).contains(u"Henüz bağlı site yok."_s));
    saveShot(&dialog, u"connected-sites-empty.png"_s);

    // Two sites on different nodes (42 and 7); the dialog opened for 42 still lists both.
    const BrowserSite shop = test::await(
            service.addSite(u"Test Mağazası"_s, 42, QString(m_server.origin() + u"/"_s)));
    const BrowserSite panel = test::await(
            service.addSite(u"Yönetim Paneli"_s, 7, u"https://panel.example.com:8443/giris"_s));
    test::await(service.markReady(shop.siteID));
    settle();
    QCOMPARE(rows(&dialog).size(), 2);
    const QStringList texts = labelTexts(&dialog);
    // Each row shows the origin and the session state on two lines. For the panel the path
    // "/giris" is dropped and the port 8443 kept.
    QVERIFY(texts.contains(m_server.origin() + u"\nOturum hazır"_s));
    QVERIFY(texts.contains(u"https://panel.example.com:8443\nGiriş bekleniyor"_s));
    // Only the site that is not ready offers to be marked.
    QVERIFY(buttonNamed(&dialog, u"Hazır olarak işaretle"_s));
    QVERIFY(!buttonNamed(&dialog, u"Hazır olarak işaretle"_s, 1));
    // The ready shop row has a single push button; its remove control is a QToolButton with its
    // own tooltip.
    QCOMPARE(rows(&dialog).at(0)->findChildren<QPushButton *>().size(), 1);
    QCOMPARE(rows(&dialog).at(0)->findChild<QToolButton *>()->toolTip(), u"Siteyi kaldır"_s);
    saveShot(&dialog, u"connected-sites.png"_s);

    // The only mark-ready button belongs to the panel row, so clicking it makes that site ready
    // and the button disappears.
    QTest::mouseClick(buttonNamed(&dialog, u"Hazır olarak işaretle"_s), Qt::LeftButton);
    QVERIFY(test::waitUntil([&] { return service.site(panel.siteID)->isReady(); }));
    settle();
    QVERIFY(!buttonNamed(&dialog, u"Hazır olarak işaretle"_s));
}

void TestBrowserScreens::removingAsksFirst_data()
{
    // "answer" is the confirmation button to click, or empty to dismiss with reject();
    // "othersSignedOut" tells whether the other ready site must lose its session.
    QTest::addColumn<QString>("answer"); // empty: dismissed
    QTest::addColumn<int>("sitesLeft");
    QTest::addColumn<bool>("othersSignedOut");
    QTest::newRow("record only") << u"Yalnız kaydı kaldır"_s << 1 << false;
    QTest::newRow("record and sessions") << u"Kaydı ve tüm oturumları sil"_s << 1 << true;
    // Dismissing removes nothing, so both sites remain.
    QTest::newRow("dismissed") << QString() << 2 << false;
}

void TestBrowserScreens::removingAsksFirst()
{
    QFETCH(QString, answer);
    QFETCH(int, sitesLeft);
    QFETCH(bool, othersSignedOut);
    test::BrowserFixture browser(m_server);
    BrowserWorkspaceService &service = browser.service();
    // A second site marked ready: its ready state shows whether the sessions were wiped, since the
    // session store is shared across sites.
    const BrowserSite other = test::await(service.addSite(u"Diğer"_s, 42, m_server.otherOrigin()));
    test::await(service.markReady(other.siteID));
    ConnectedSitesDialog dialog(&service, 42);
    dialog.show();
    settle();
    // Row 0 is the fixture's site, as the confirmation title shows; its tool button asks before
    // removing.
    QTest::mouseClick(rows(&dialog).at(0)->findChild<QToolButton *>(), Qt::LeftButton);
    QDialog *confirmation = dialog.confirmation();
    QVERIFY(confirmation);
    QCOMPARE(confirmation->windowTitle(), u"Test Mağazası kaldırılsın mı?"_s);
    QVERIFY(labelTexts(confirmation)
                    .contains(u"Gömülü tarayıcının oturum deposu uygulama genelindedir. Oturumları "
                              u"silerseniz bağlı tüm sitelerden çıkış yapılır."_s));
    QVERIFY(buttonNamed(confirmation, u"Yalnız kaydı kaldır"_s));
    // The destructive answer is the one flagged with the "primary" property.
    QVERIFY(buttonNamed(confirmation, u"Kaydı ve tüm oturumları sil"_s)
                    ->property("primary")
                    .toBool());
    if (answer.isEmpty())
        confirmation->reject();
    else
        QTest::mouseClick(buttonNamed(confirmation, answer), Qt::LeftButton);
    // dialog.confirmation() returns null once the confirmation is closed, whichever answer was
    // given.
    QVERIFY(test::waitUntil([&] { return !dialog.confirmation(); }));
    QVERIFY(test::waitUntil([&] { return service.sites().size() == sitesLeft; }));
    // Only the answer that deletes all sessions leaves the other site not ready.
    QCOMPARE(service.site(other.siteID)->isReady(), !othersSignedOut);
}

void TestBrowserScreens::signingInOpensThePageForTheUser()
{
    test::BrowserFixture browser(m_server);
    BrowserWorkspaceService &service = browser.service();
    ConnectedSitesDialog dialog(&service, 42);
    // open() shows the dialog without blocking, so the click and the wait below can run.
    dialog.open();
    settle();
    // Signing in hides the dialog with Accepted and opens the site under user control, starting a
    // run.
    QTest::mouseClick(buttonNamed(&dialog, u"Giriş yap"_s), Qt::LeftButton);
    QVERIFY(test::waitUntil([&] { return !dialog.isVisible(); }));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(service.currentPage()->controlState, BrowserControl::User);
    QVERIFY(service.runActive());
    QVERIFY(service.activity().startsWith(u"Test Mağazası uygulama içinde açıldı."_s));

    // "Kapat" closes without a result.
    ConnectedSitesDialog second(&service, 42);
    second.open();
    QTest::mouseClick(buttonNamed(&second, u"Kapat"_s), Qt::LeftButton);
    QCOMPARE(second.result(), int(QDialog::Rejected));
}

void TestBrowserScreens::previewPassesInputOnlyUnderUserControl()
{
    test::BrowserFixture browser(m_server);
    BrowserWorkspaceService &service = browser.service();
    // Opening and inspecting first gives the preview a tab to show and an activity line to
    // display.
    browser.open(u"/dialog"_s);
    browser.inspect();

    QWidget panel;
    panel.resize(560, 720);
    auto *layout = new QVBoxLayout(&panel);
    // The layout parents the preview to the panel; it is deleted by hand at the end to check that
    // the view outlives it.
    auto *preview = new BrowserPreview(&service);
    layout->addWidget(preview);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCOMPARE(preview->shownView(), service.currentController());
    // Waits until the embedded page counts as visible before measuring or clicking in it.
    QVERIFY(browser.waitForPage(u"document.visibilityState === 'visible'"_s));
    QVERIFY(labelTexts(preview).contains(u"Kayıtlar"_s));
    QVERIFY(labelTexts(preview).contains(m_server.origin()));
    QVERIFY(labelTexts(preview).contains(u"Görünür sayfa incelendi."_s));
    // Under agent control only the take-control button is shown.
    QVERIFY(preview->button(u"Kontrolü al"_s)->isVisible());
    QVERIFY(!preview->button(u"Kontrolü Codex’e ver"_s)->isVisible());
    // Gives the view time to paint before the optional screenshot.
    test::spin(300ms);
    saveShot(&panel, u"browser-preview.png"_s);

    // Where the button that opens the dialog is drawn.
    const QVariantList box
            = browser.evaluate(u"(b => [b.left + b.width / 2, b.top + b.height / 2])"
                               u"(document.getElementById('open').getBoundingClientRect())"_s)
                      .toList();
    const QPoint target(qRound(box.at(0).toDouble()), qRound(box.at(1).toDouble()));
    QWidget *surface = service.currentController()->focusProxy();
    QVERIFY(surface);
    const auto dialogOpen = [&] {
        return browser.evaluate(u"document.getElementById('confirm').open"_s).toBool();
    };

    // Under agent control a user click on the view must not reach the page; after 300 ms the
    // dialog is still closed.
    QTest::mouseClick(surface, Qt::LeftButton, {}, target);
    test::spin(300ms);
    QVERIFY(!dialogOpen());

    // Taking control switches the state at once and swaps which control button is visible.
    QTest::mouseClick(preview->button(u"Kontrolü al"_s), Qt::LeftButton);
    QCOMPARE(service.currentPage()->controlState, BrowserControl::User);
    QVERIFY(!preview->button(u"Kontrolü al"_s)->isVisible());
    QVERIFY(preview->button(u"Kontrolü Codex’e ver"_s)->isVisible());
    // The same click now reaches the page and opens its dialog.
    QTest::mouseClick(surface, Qt::LeftButton, {}, target);
    QVERIFY(test::waitUntil(dialogOpen, 10s));

    // Handing back returns control to the agent and posts a notice that the page will be inspected
    // again.
    QTest::mouseClick(preview->button(u"Kontrolü Codex’e ver"_s), Qt::LeftButton);
    QCOMPARE(service.currentPage()->controlState, BrowserControl::Agent);
    QVERIFY(labelTexts(preview).contains(u"Kontrol Codex’e döndü; sayfa yeniden incelenecek."_s));

    // The user's stop ends the run and hides both control buttons.
    QTest::mouseClick(preview->button(u"Çalışmayı durdur"_s), Qt::LeftButton);
    QVERIFY(!service.runActive());
    // The user's stop: the agent waits for the user's next turn.
    QVERIFY(service.userStopped());
    QVERIFY(!preview->button(u"Kontrolü al"_s)->isVisible());
    QVERIFY(!preview->button(u"Kontrolü Codex’e ver"_s)->isVisible());

    // Closing the tab takes the view out of the preview; the service still owns it.
    QPointer<BrowserWebView> view = service.currentController();
    // Closing the tab empties the preview, and the view survives with no parent.
    QTest::mouseClick(preview->button(u"Sekmeyi kapat"_s), Qt::LeftButton);
    QVERIFY(!preview->shownView());
    QVERIFY(view);
    QVERIFY(!view->parent());
    // After the user's stop the agent's tools, browser.open included, stay refused until the
    // user's next turn begins.
    service.userTurnStarted();
    browser.open(u"/dialog"_s);
    // The reopened tab reuses the same view object, and the preview shows it again.
    QCOMPARE(preview->shownView(), view.data());
    // Deleting the preview does not delete the view the service owns.
    delete preview;
    QVERIFY(view);
}

void TestBrowserScreens::runStepsShowTheirOutcome()
{
    // Before any steps are set the list shows a preparing text and a progress bar.
    RunStepsList list;
    list.resize(420, 400);
    list.show();
    QVERIFY(labelTexts(&list).contains(u"Çalışma hazırlanıyor…"_s));
    QVERIFY(list.findChild<QProgressBar *>());

    // Three steps as (status, text, optional address); only the first carries an address.
    list.setSteps({{u"completed"_s, u"Sayfa açıldı"_s, u"https://localhost"_s},
                   {u"failed"_s, u"Metin girilemedi"_s, std::nullopt},
                   {u"running"_s, u"Sayfa inceleniyor"_s, std::nullopt}});
    settle();
    QStringList icons;
    // Status icons are the labels with an accessible name, read in child order, one per step.
    for (const QLabel *label : list.findChildren<QLabel *>()) {
        if (!label->accessibleName().isEmpty())
            icons.append(label->accessibleName());
    }
    QCOMPARE(icons, (QStringList{u"Tamamlandı"_s, u"Başarısız"_s, u"Tamamlandı"_s}));
    const QStringList texts = labelTexts(&list);
    QVERIFY(texts.contains(u"Metin girilemedi"_s));
    QVERIFY(texts.contains(u"https://localhost"_s));
    // Once steps are set the preparing text is no longer visible.
    QVERIFY(!texts.contains(u"Çalışma hazırlanıyor…"_s));
}

ORVANE_BROWSER_TEST_MAIN(TestBrowserScreens)
#include "tst_browserscreens.moc"
