// The update panel and its confirmation dialog over a real service: hidden until an update is
// ready, defer, cancel and confirm. With ORVANE_SCREENSHOT_DIR set it also saves pictures.
#include "updateservicefixture.h"

#include <orvaneapp.h>
#include <ui/desktopupdateconfirmdialog.h>
#include <ui/desktopupdatepanel.h>

#include <testsupport.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// Turns a Latin-1 C string into a QString for object names, JSON keys and versions.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Does nothing unless ORVANE_SCREENSHOT_DIR is set; otherwise it creates that directory and saves
// the widget as <name>.png, and a failed save fails the running test through QVERIFY.
void saveShot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QVERIFY(widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

} // namespace

// Each test gets a new fixture, a service that runs 2.3.1 while 2.4.0 is published, and a shown
// page that holds the panel.
class TestDesktopUpdatePanel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The theme is applied once for the whole run, before any widget is built, so the widgets and
    // the pictures use it.
    void initTestCase();
    void init();
    void cleanup();

    void hiddenUntilReadyThenShowsTheRelease();
    void deferHidesThePanel();
    void cancelDoesNothingAndConfirmInstalls();

private:
    // A page-like host for the panel, as the desktop page will hold it.
    std::unique_ptr<QWidget> m_page;
    // Owned by m_page through Qt parenting; this pointer dangles once m_page is reset.
    DesktopUpdatePanel *m_panel = nullptr;
    std::unique_ptr<test::UpdateServiceFixture> m_fx;
    std::unique_ptr<DesktopUpdateService> m_service;
};

void TestDesktopUpdatePanel::initTestCase()
{
    OrvaneApp::applyTheme();
}

void TestDesktopUpdatePanel::init()
{
    m_fx = std::make_unique<test::UpdateServiceFixture>();
    QVERIFY(m_fx->start());
    // The notes span three lines, and the test checks that the panel shows them from their first
    // bullet.
    m_fx->publish(key("2.4.0"),
                  {{key("releaseNotes"),
                    QStringLiteral("• Sesli komutlar artık daha hızlı yanıt veriyor.\n"
                                   "• Ayna eşitlemesi kesintiden sonra kaldığı yerden sürüyor.\n"
                                   "• Onay penceresindeki yazım hataları düzeltildi.")}});
    m_service = m_fx->service(key("2.3.1"));
    m_page = std::make_unique<QWidget>();
    // A fixed size and 24 px margins keep the saved pictures the same on every run; the stretch
    // below keeps the panel at the top.
    m_page->resize(720, 320);
    auto *layout = new QVBoxLayout(m_page.get());
    layout->setContentsMargins(24, 24, 24, 24);
    m_panel = new DesktopUpdatePanel(m_service.get(), m_page.get());
    layout->addWidget(m_panel);
    layout->addStretch();
    // The page must be shown, since isVisible is only true for a widget whose ancestors are all
    // shown.
    m_page->show();
}

void TestDesktopUpdatePanel::cleanup()
{
    // The page goes first, so the panel, which holds a raw pointer to the service, is destroyed
    // before the service and the fixture.
    m_page.reset();
    m_service.reset();
    m_fx.reset();
}

void TestDesktopUpdatePanel::hiddenUntilReadyThenShowsTheRelease()
{
    QVERIFY(!m_panel->isVisible());
    QSet<DesktopUpdatePhase> hiddenIn;
    // For each changed signal while the panel is hidden, records the phase the service is in.
    connect(m_service.get(), &DesktopUpdateService::changed, this, [&] {
        if (!m_panel->isVisible())
            hiddenIn.insert(m_service->status().phase);
    });
    test::await(m_service->checkNow(true));
    // The panel stays hidden through Checking, Downloading and Verifying, and no other phase is
    // ever seen while it is hidden.
    QCOMPARE(hiddenIn,
             (QSet<DesktopUpdatePhase>{DesktopUpdatePhase::Checking,
                                       DesktopUpdatePhase::Downloading,
                                       DesktopUpdatePhase::Verifying}));
    QVERIFY(m_panel->isVisible());
    // findChild looks the label up by object name; a renamed label gives a null pointer here.
    QCOMPARE(m_panel->findChild<QLabel *>(key("updateTitle"))->text(),
             QStringLiteral("Orvane AI 2.4.0 hazır"));
    QLabel *notes = m_panel->findChild<QLabel *>(key("releaseNotes"));
    QVERIFY(notes->isVisible());
    QVERIFY(notes->text().startsWith(QStringLiteral("• Sesli komutlar")));
    // The notes can be selected with the mouse.
    QVERIFY(notes->textInteractionFlags() & Qt::TextSelectableByMouse);
    // In the Ready phase the message label is hidden.
    QVERIFY(!m_panel->findChild<QLabel *>(key("updateMessage"))->isVisible());
    QCOMPARE(m_panel->deferButton()->text(), QStringLiteral("Daha sonra"));
    QCOMPARE(m_panel->installButton()->text(), QStringLiteral("Yükle"));
    saveShot(m_page.get(), key("update-panel-ready"));
}

void TestDesktopUpdatePanel::deferHidesThePanel()
{
    test::await(m_service->checkNow(true));
    QVERIFY(m_panel->isVisible());
    m_panel->deferButton()->click();
    // Hiding the panel and sending the report both happen after the click returns, so each is
    // awaited separately.
    QVERIFY(test::waitUntil([&] { return !m_panel->isVisible(); }, 5s));
    QVERIFY(test::waitUntil([&] { return m_fx->admin().reportStates().contains(key("deferred")); },
                            5s));
    saveShot(m_page.get(), key("update-panel-hidden"));
}

void TestDesktopUpdatePanel::cancelDoesNothingAndConfirmInstalls()
{
    test::await(m_service->checkNow(true));
    // Counts quitRequested, which only the confirmed install below may emit.
    QSignalSpy quit(m_service.get(), &DesktopUpdateService::quitRequested);

    m_panel->installButton()->click();
    // confirmation() returns the open dialog; once the dialog is closed it returns null, which the
    // wait below relies on.
    DesktopUpdateConfirmDialog *dialog = m_panel->confirmation();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Güncelleme yüklensin mi?"));
    QCOMPARE(dialog->findChild<QLabel *>(key("confirmText"))->text(),
             QStringLiteral("Orvane AI 2.4.0 için doğrulanmış yükleyici açılacak. Uygulama daha "
                            "sonra kapanacak."));
    QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("Vazgeç"));
    QCOMPARE(dialog->openButton()->text(), QStringLiteral("Yükleyiciyi aç"));
    saveShot(dialog, key("update-confirm-dialog"));

    dialog->cancelButton()->click();
    // Cancel closes the dialog; the 200 ms spin gives any install that was started time to show,
    // yet the phase stays Ready and nothing was opened.
    QVERIFY(test::waitUntil([&] { return !m_panel->confirmation(); }, 5s));
    test::spin(200ms);
    QCOMPARE(m_service->status().phase, DesktopUpdatePhase::Ready);
    QVERIFY(m_fx->opened.isEmpty());

    m_panel->installButton()->click();
    // A fresh dialog comes from the second click; confirming it opens the installer once, asks the
    // app to quit once and hides the panel.
    m_panel->confirmation()->openButton()->click();
    QVERIFY(test::waitUntil([&] { return quit.count() == 1; }, 10s));
    QCOMPARE(m_fx->opened.size(), 1);
    QVERIFY(!m_panel->isVisible());
}

ORVANE_TEST_MAIN_APP(QApplication, TestDesktopUpdatePanel)
#include "tst_desktopupdatepanel.moc"
