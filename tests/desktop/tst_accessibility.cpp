// Every screen as a screen reader and a keyboard meet it. Its accessibility tree (QAccessible)
// names every control a user can operate; Tab goes through its controls in reading order,
// starting where the focus is when the screen appears; dialogs take the focus and give it back;
// the password's eye, the conversation list, the message list and the composer work from the
// keyboard; the focus is in the composer again when a turn ends. Keys go to the active window,
// as a keyboard gives them. A screen added later joins by one entry in screens().
#include "desktopbed.h"

#include <browser/browserworkspaceservice.h>
#include <ui/connectedsitesdialog.h>
#include <ui/connectscreen.h>
#include <ui/desktop/accountbar.h>
#include <ui/desktop/activitypaneldialog.h>
#include <ui/desktop/approvaldialog.h>
#include <ui/desktop/composeredit.h>
#include <ui/desktop/conversationheader.h>
#include <ui/desktop/conversationlist.h>
#include <ui/desktop/desktoppage.h>
#include <ui/desktop/facebutton.h>
#include <ui/desktop/messagelistmodel.h>
#include <ui/desktop/messagelistview.h>
#include <ui/desktop/workspaceselector.h>
#include <ui/desktop/wrenactivitypanel.h>
#include <ui/orvaneauthpage.h>
#include <ui/signoutconfirmdialog.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QMetaEnum>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include <functional>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// ---- the accessibility tree --------------------------------------------------------------------

// A node a user operates (or reaches with the keyboard), as opposed to text, pictures and the
// panes that hold them.
bool isControl(QAccessibleInterface *node)
{
    switch (node->role()) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::Dial:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ButtonDropGrid:
    case QAccessible::Link:
    case QAccessible::List:
    case QAccessible::ListItem:
    case QAccessible::Tree:
    case QAccessible::TreeItem:
    case QAccessible::Table:
    case QAccessible::Cell:
    case QAccessible::MenuItem:
    case QAccessible::PageTab:
    case QAccessible::HotkeyField:
        return true;
    case QAccessible::ScrollBar:
    case QAccessible::Separator:
        return false;
    default:
        return node->state().focusable;
    }
}

QString describe(QAccessibleInterface *node)
{
    const char *role = QMetaEnum::fromType<QAccessible::Role>().valueToKey(node->role());
    QObject *object = node->object();
    return u"%1 (%2 \"%3\")"_s.arg(QLatin1String(role ? role : "?"),
                                   object ? QLatin1String(object->metaObject()->className())
                                          : QLatin1String("-"),
                                   object ? object->objectName() : QString());
}

struct TreeReading
{
    int controls = 0;
    QStringList unnamed;
};

void read(QAccessibleInterface *node, TreeReading &reading, int depth = 0)
{
    if (depth > 64)
        return;
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface *child = node->child(i);
        if (!child || child->state().invisible)
            continue;
        if (isControl(child)) {
            ++reading.controls;
            if (child->text(QAccessible::Name).trimmed().isEmpty())
                reading.unnamed.append(describe(child));
        }
        read(child, reading, depth + 1);
    }
}

TreeReading readTree(QObject *root)
{
    TreeReading reading;
    if (QAccessibleInterface *node = QAccessible::queryAccessibleInterface(root)) {
        if (isControl(node)) {
            ++reading.controls;
            if (node->text(QAccessible::Name).trimmed().isEmpty())
                reading.unnamed.append(describe(node));
        }
        read(node, reading);
    }
    return reading;
}

QString nameOf(QObject *object)
{
    QAccessibleInterface *node = object ? QAccessible::queryAccessibleInterface(object) : nullptr;
    return node ? node->text(QAccessible::Name) : u"<nothing>"_s;
}

QString descriptionOf(QObject *object)
{
    QAccessibleInterface *node = object ? QAccessible::queryAccessibleInterface(object) : nullptr;
    return node ? node->text(QAccessible::Description) : QString();
}

// ---- the keyboard ------------------------------------------------------------------------------

// A key as the keyboard gives it: to the active window, through its shortcuts to the focus.
bool press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    QWindow *window = QGuiApplication::focusWindow();
    if (!window)
        return false;
    QTest::keyClick(window, key, modifiers);
    return true;
}

bool type(const QString &text)
{
    for (const QChar character : text) {
        QWindow *window = QGuiApplication::focusWindow();
        if (!window)
            return false;
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(character), {});
    }
    return true;
}

QString focusName()
{
    return nameOf(QApplication::focusWidget());
}

// The names the focus passes through: where it is, then after each of `steps` Tabs.
QStringList tabWalk(qsizetype steps)
{
    QStringList names{focusName()};
    for (qsizetype i = 0; i < steps; ++i) {
        press(Qt::Key_Tab);
        names.append(focusName());
    }
    return names;
}

// ---- the screens -------------------------------------------------------------------------------

const QString kConversation = u"Bütçe raporu"_s;
const QString kQuestion = u"Geçen ayın özeti?"_s;

// One signed-in account with a conversation open, a browser workspace with two sites, and the
// screens the tests look at.
struct Screens
{
    DesktopBed bed;
    QTemporaryDir browserDirectory;
    std::unique_ptr<BrowserWorkspaceService> browser;
    std::unique_ptr<OrvaneAuthPage> signIn;
    std::unique_ptr<ConnectScreen> connect;
    std::unique_ptr<DesktopPage> page;
    std::unique_ptr<ConnectedSitesDialog> sites;
    std::unique_ptr<SignOutConfirmDialog> signOut;

    ~Screens()
    {
        sites.reset();
        page.reset();
        if (browser)
            test::await(browser->disposeService());
    }

    CodexService &service() { return *bed.codex; }

    // Why a screen could not be made.
    QString failure;
    std::nullptr_t fail(const QString &why)
    {
        failure = why;
        return nullptr;
    }

    // The sign-in screen of a signed-out session, shown.
    OrvaneAuthPage *openSignIn(const QString &email = {}, const QString &password = {})
    {
        if (!bed.start())
            return nullptr;
        test::await(bed.session->logout());
        if (!email.isEmpty())
            test::await(bed.session->login(email, password));
        signIn = std::make_unique<OrvaneAuthPage>(bed.session);
        signIn->resize(900, 700);
        signIn->show();
        return shown(signIn.get());
    }

    // The desktop page with the conversation open and one question answered.
    DesktopPage *openPage(int width = 1500, int height = 900)
    {
        if (!bed.start())
            return fail(u"no cloud"_s);
        CodexService &codex = bed.service({storedConversation(u"thread-1"_s, kConversation),
                                           storedConversation(u"thread-2"_s, u"Stok sayımı"_s)});
        test::await(codex.select(codex.visibleConversations().constFirst()));
        DesktopPageServices services;
        services.browser = openBrowser();
        services.openMemory = [](QWidget *) {};
        services.openUsage = [](QWidget *) {};
        page = std::make_unique<DesktopPage>(&codex, bed.session, std::move(services));
        page->resize(width, height);
        page->show();
        if (!waitUntil([&] { return codex.activeAccessId() == 11; }))
            return fail(u"no workspace"_s);
        if (!shown(page.get()))
            return fail(u"the page is not active"_s);
        // A question sent and answered: the messages, and the run in the activity panel.
        page->composer()->setPlainText(kQuestion);
        page->send();
        if (!waitUntil([&] { return codex.currentTurnId() == u"turn-1" && !codex.busy(); }))
            return fail(u"no turn: "_s + codex.lastError().value_or(QString()));
        answer(u"turn-1"_s, kQuestion, {u"Özet "_s, u"**hazır**:\n\n- satışlar `arttı`"_s});
        if (!waitUntil([&] { return !codex.running() && codex.messages().size() == 2; }))
            return fail(u"no answer: %1 messages"_s.arg(codex.messages().size()));
        // The next turn the agent starts has an id of its own.
        QJsonObject scenario = bed.agent.scenario();
        QJsonObject results = scenario.value(u"results"_s).toObject();
        results.insert(u"turn/start"_s,
                       QJsonObject{{u"turn"_s, QJsonObject{{u"id"_s, u"turn-2"_s}}}});
        scenario.insert(u"results"_s, results);
        bed.agent.setScenario(scenario);
        page->flushFrame();
        return page.get();
    }

    BrowserWorkspaceService *openBrowser()
    {
        browser = std::make_unique<BrowserWorkspaceService>(browserDirectory.path() + u"/browser"_s,
                                                            u"account-1"_s);
        test::await(browser->initialize());
        test::await(browser->addSite(u"Pazar Yeri"_s, 11, u"https://pazar.example/"_s));
        const BrowserSite ready = test::await(
                browser->addSite(u"Kargo"_s, 11, u"https://kargo.example/giris"_s));
        test::await(browser->markReady(ready.siteID));
        return browser.get();
    }

    // The agent streams an answer in the open conversation and ends the turn.
    void answer(const QString &turnId, const QString &prompt, const QStringList &pieces)
    {
        const QString thread = service().conversation()->id;
        const QString item = u"item-"_s + turnId;
        bed.notifyFromAgent(u"turn/started"_s,
                            {{u"threadId"_s, thread}, {u"turn"_s, QJsonObject{{u"id"_s, turnId}}}});
        // The agent's record of what the user sent.
        const QJsonArray content{QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, prompt}}};
        bed.notifyFromAgent(u"item/completed"_s,
                            {{u"threadId"_s, thread},
                             {u"item"_s,
                              QJsonObject{{u"type"_s, u"userMessage"_s},
                                          {u"id"_s, QString(u"user-"_s + turnId)},
                                          {u"content"_s, content}}}});
        for (const QString &piece : pieces)
            bed.notifyFromAgent(u"item/agentMessage/delta"_s,
                                {{u"threadId"_s, thread},
                                 {u"turnId"_s, turnId},
                                 {u"itemId"_s, item},
                                 {u"delta"_s, piece}});
        const QJsonObject done{{u"type"_s, u"agentMessage"_s},
                               {u"id"_s, item},
                               {u"text"_s, pieces.join(QString())}};
        bed.notifyFromAgent(u"turn/completed"_s,
                            {{u"threadId"_s, thread},
                             {u"turn"_s,
                              QJsonObject{{u"id"_s, turnId},
                                          {u"status"_s, u"completed"_s},
                                          {u"items"_s, QJsonArray{done}}}}});
    }

    // The approval dialog for a command the agent asks to run.
    ApprovalDialog *askApproval()
    {
        if (!openPage())
            return nullptr;
        bed.askFromAgent(u"req-1"_s,
                         u"item/commandExecution/requestApproval"_s,
                         {{u"command"_s, u"ls -la"_s},
                          {u"cwd"_s, u"/home/ayse/proje"_s},
                          {u"reason"_s, u"Dosyaları listelemek için"_s}});
        if (!waitUntil(
                    [&] { return page->approvalDialog() && page->approvalDialog()->isVisible(); }))
            return nullptr;
        return shown(page->approvalDialog());
    }

    // A window that is shown, active and settled; null otherwise.
    template<typename T>
    static T *shown(T *window)
    {
        if (!QTest::qWaitForWindowActive(window))
            return nullptr;
        test::spin(50ms);
        return window;
    }
};

// A screen as the tests meet it: `open` makes it ready and returns the window to read (null
// when it could not be made). `tabOrder`: the names Tab goes through, in order, starting with
// the control that has the focus once the screen appeared (empty: not walked with Tab, as in a
// menu, where the arrow keys move). A drop-down's name is the value it shows (Qt reads it so
// on Linux and macOS; a label next to it would add a relation).
struct ScreenCase
{
    QString name;
    std::function<QWidget *(Screens &)> open;
    QStringList tabOrder;
};

const QList<ScreenCase> &screens()
{
    static const QList<ScreenCase> all{
            {u"sign-in"_s,
             [](Screens &s) -> QWidget * { return s.openSignIn(); },
             {u"E-posta"_s,
              u"Parola"_s,
              u"Parolayı göster"_s,
              u"Giriş yap"_s,
              u"Hesabınız yok mu? Kayıt olun"_s}},
            {u"registration"_s,
             [](Screens &s) -> QWidget * {
                 OrvaneAuthPage *page = s.openSignIn();
                 if (!page)
                     return nullptr;
                 page->toggleRegisterMode();
                 if (!waitUntil(
                             [&] { return s.bed.session->authConfig() && !s.bed.session->busy(); }))
                     return nullptr;
                 page->findChild<QLineEdit *>(u"email"_s)->setFocus();
                 return page;
             },
             {u"E-posta"_s,
              u"Adınız"_s,
              u"Parola"_s,
              u"Parolayı göster"_s,
              u"Parola tekrar"_s,
              u"Kullanım Koşulları *"_s,
              u"Gizlilik *"_s,
              u"Bülten"_s,
              u"Kayıt ol"_s,
              u"Hesabınız var mı? Giriş yapın"_s}},
            {u"second factor"_s,
             [](Screens &s) -> QWidget * {
                 return s.openSignIn(u"second@test.local"_s, u"second-password"_s);
             },
             {u"Doğrulama kodu"_s,
              u"Doğrula"_s,
              u"Güvenilir cihazdan onayla"_s,
              u"Girişe dön"_s,
              u"Doğrulayıcı uygulama kodu"_s}},
            {u"connect"_s,
             [](Screens &s) -> QWidget * {
                 s.connect = std::make_unique<ConnectScreen>();
                 ConnectScreen::View view;
                 view.account = u"plain@test.local"_s;
                 view.mainLabel = u"Codex'e Bağlan"_s;
                 view.mainEnabled = true;
                 view.signOutEnabled = true;
                 s.connect->setView(view);
                 s.connect->resize(900, 700);
                 s.connect->show();
                 return Screens::shown(s.connect.get());
             },
             {u"Codex'e Bağlan"_s, u"Orvane hesabından çıkış yap"_s}},
            {u"desktop page with a conversation"_s,
             [](Screens &s) -> QWidget * { return s.openPage(); },
             {u"Mesajınızı yazın…"_s,
              u"Gönder"_s,
              u"Çalışma alanlarını yenile"_s,
              u"Çalışma alanı: Birinci"_s,
              u"Yeni konuşma"_s,
              u"Konuşmalar"_s,
              u"Orvane"_s,
              u"Codex"_s,
              u"Wren hafızası"_s,
              u"Bağlı siteler"_s,
              u"Wren etkinliği"_s,
              u"Kullanım limitleri"_s,
              u"Konuşmayı arşivle"_s,
              u"GPT-A"_s,
              u"Düşünme: Orta"_s,
              u"İzinler: Onay iste"_s,
              u"Mesajlar"_s}},
            {u"approval dialog"_s,
             [](Screens &s) -> QWidget * { return s.askApproval(); },
             {u"Reddet"_s,
              u"Bu oturumda izin ver"_s,
              u"Bir kez izin ver"_s,
              u"Onaylarsanız izin verilecek olan:"_s,
              u"Codex’in açıklaması (Codex’in kendi sözleri; doğruluğu denetlenmedi):"_s}},
            {u"connected sites"_s,
             [](Screens &s) -> QWidget * {
                 if (!s.openPage())
                     return nullptr;
                 s.page->header()->button(u"Bağlı siteler"_s)->click();
                 auto *dialog = s.page->findChild<ConnectedSitesDialog *>();
                 return dialog ? Screens::shown(dialog) : nullptr;
             },
             {u"Site adı"_s,
              u"HTTPS başlangıç adresi"_s,
              u"Ekle"_s,
              u"Giriş yap"_s,
              u"Hazır olarak işaretle"_s,
              u"Siteyi kaldır"_s,
              u"Giriş yap"_s,
              u"Siteyi kaldır"_s,
              u"Kapat"_s}},
            {u"removing a site"_s,
             [](Screens &s) -> QWidget * {
                 if (!s.openBrowser())
                     return nullptr;
                 s.sites = std::make_unique<ConnectedSitesDialog>(s.browser.get(), 11);
                 s.sites->show();
                 if (!Screens::shown(s.sites.get()))
                     return nullptr;
                 s.sites->askToRemove(s.browser->sites().constFirst());
                 return s.sites->confirmation() ? Screens::shown(s.sites->confirmation()) : nullptr;
             },
             {u"Yalnız kaydı kaldır"_s, u"Kaydı ve tüm oturumları sil"_s}},
            {u"activity panel as a dialog"_s,
             [](Screens &s) -> QWidget * {
                 if (!s.openPage(1000, 800))
                     return nullptr;
                 s.page->showActivityPanel();
                 return s.page->activityDialog() ? Screens::shown(s.page->activityDialog())
                                                 : nullptr;
             },
             {u"Paneli kapat"_s, u"Çalışma adımları"_s}},
            {u"Orvane account menu"_s,
             [](Screens &s) -> QWidget * {
                 if (!s.openPage())
                     return nullptr;
                 QMenu *menu = s.page->accountBar()->openMenu(AccountBar::Menu::Orvane);
                 return QTest::qWaitForWindowExposed(menu) ? menu : nullptr;
             },
             {}},
            {u"Codex account menu"_s,
             [](Screens &s) -> QWidget * {
                 if (!s.openPage())
                     return nullptr;
                 QMenu *menu = s.page->accountBar()->openMenu(AccountBar::Menu::Codex);
                 return QTest::qWaitForWindowExposed(menu) ? menu : nullptr;
             },
             {}},
            {u"workspace menu"_s,
             [](Screens &s) -> QWidget * {
                 if (!s.openPage())
                     return nullptr;
                 WorkspaceSelector *selector = s.page->workspaceSelector();
                 selector->openMenu();
                 return QTest::qWaitForWindowExposed(selector->menu()) ? selector->menu() : nullptr;
             },
             {}},
            {u"signing out"_s,
             [](Screens &s) -> QWidget * {
                 s.signOut = std::make_unique<SignOutConfirmDialog>();
                 s.signOut->show();
                 return Screens::shown(s.signOut.get());
             },
             {u"Vazgeç"_s, u"Çıkış yap"_s}},
    };
    return all;
}

} // namespace

class TestAccessibility final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qputenv("ORVANE_CODEX_BINARY", ORVANE_FAKE_AGENT_PATH); }

    void everyControlHasAName_data();
    void everyControlHasAName();
    void tabFollowsTheReadingOrder_data();
    void tabFollowsTheReadingOrder();

    void signInFromTheKeyboard();
    void messagesReadTheirAuthorAndText();
    void conversationListAndMessagesFromTheKeyboard();
    void dialogsTakeTheFocusAndGiveItBack();
    void focusComesBackToTheComposerAfterATurn();
};

void TestAccessibility::everyControlHasAName_data()
{
    QTest::addColumn<int>("screen");
    for (qsizetype i = 0; i < screens().size(); ++i)
        QTest::newRow(qPrintable(screens().at(i).name)) << int(i);
}

void TestAccessibility::everyControlHasAName()
{
    QFETCH(int, screen);
    Screens s;
    QWidget *window = screens().at(screen).open(s);
    QVERIFY2(window, qPrintable(s.failure));
    const TreeReading reading = readTree(window);
    QVERIFY2(reading.controls > 0, "no control found");
    QVERIFY2(reading.unnamed.isEmpty(), qPrintable(reading.unnamed.join(u"; "_s)));
}

void TestAccessibility::tabFollowsTheReadingOrder_data()
{
    QTest::addColumn<int>("screen");
    for (qsizetype i = 0; i < screens().size(); ++i) {
        if (!screens().at(i).tabOrder.isEmpty())
            QTest::newRow(qPrintable(screens().at(i).name)) << int(i);
    }
}

void TestAccessibility::tabFollowsTheReadingOrder()
{
    QFETCH(int, screen);
    const ScreenCase &entry = screens().at(screen);
    Screens s;
    QWidget *window = entry.open(s);
    QVERIFY2(window, qPrintable(s.failure));
    QCOMPARE(QApplication::activeWindow(), window);
    // Round and back to the start: every control once, nothing else, in reading order.
    QCOMPARE(tabWalk(entry.tabOrder.size()), entry.tabOrder + QStringList{entry.tabOrder.first()});
    // Shift+Tab goes the same way back.
    QStringList back{focusName()};
    for (qsizetype i = 0; i < entry.tabOrder.size(); ++i) {
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        back.prepend(focusName());
    }
    QCOMPARE(back, entry.tabOrder + QStringList{entry.tabOrder.first()});
}

void TestAccessibility::signInFromTheKeyboard()
{
    Screens s;
    OrvaneAuthPage *page = s.openSignIn();
    QVERIFY(page);
    auto *password = page->findChild<QLineEdit *>(u"password"_s);

    // Enter with nothing typed: the focus goes to the first field in error, which reads it.
    QCOMPARE(focusName(), u"E-posta"_s);
    press(Qt::Key_Tab);
    press(Qt::Key_Return);
    QVERIFY(waitUntil([&] { return focusName() == u"E-posta"; }));
    QCOMPARE(descriptionOf(QApplication::focusWidget()), u"En az 1 karakter girin."_s);

    // The eye says what pressing it does; Space presses it.
    QVERIFY(type(u"plain@test.local"_s));
    press(Qt::Key_Tab);
    QVERIFY(type(u"yanlış-parola"_s));
    press(Qt::Key_Tab);
    QCOMPARE(focusName(), u"Parolayı göster"_s);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    press(Qt::Key_Space);
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    QCOMPARE(focusName(), u"Parolayı gizle"_s);
    press(Qt::Key_Space);
    QCOMPARE(password->echoMode(), QLineEdit::Password);

    // A refused sign-in disables the form while it runs; the focus comes back where it was.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focusName(), u"Parola"_s);
    press(Qt::Key_Return);
    QVERIFY(waitUntil(
            [&] { return s.bed.session->error().has_value() && !s.bed.session->busy(); }));
    QVERIFY(waitUntil([&] { return QApplication::focusWidget() == password; }));

    // The second factor starts in its code field.
    s.signIn.reset();
    Screens two;
    QVERIFY(two.openSignIn(u"second@test.local"_s, u"second-password"_s));
    QVERIFY(waitUntil([&] { return focusName() == u"Doğrulama kodu"; }));
}

void TestAccessibility::messagesReadTheirAuthorAndText()
{
    Screens s;
    QVERIFY(s.openPage());
    MessageListView *list = s.page->messageList();
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(list);
    QVERIFY(node);
    QStringList rows;
    for (int i = 0; i < node->childCount(); ++i)
        rows.append(node->child(i)->text(QAccessible::Name));
    // The agent's Markdown is read as the list shows it, without its marks.
    QCOMPARE(rows, (QStringList{u"Siz: "_s + kQuestion, u"Codex: Özet hazır:\nsatışlar arttı"_s}));

    // The conversations read their titles; the open one says so.
    ConversationList *conversations = s.page->conversationList();
    QCOMPARE(conversations->item(0)->data(Qt::AccessibleTextRole).toString(), kConversation);
    QCOMPARE(conversations->item(0)->data(Qt::AccessibleDescriptionRole).toString(),
             u"Açık konuşma"_s);
    QVERIFY(conversations->item(1)->data(Qt::AccessibleDescriptionRole).isNull());

    // The composer is named by what it shows and says how it sends.
    QCOMPARE(nameOf(s.page->composer()), u"Mesajınızı yazın…"_s);
    QCOMPARE(descriptionOf(s.page->composer()), u"Enter gönderir, Shift+Enter yeni satır ekler."_s);
    // The effort's description, which the mouse finds in a tooltip.
    QCOMPARE(descriptionOf(s.page->header()->effortChoice()), u"Düşünme: medium"_s);
    QCOMPARE(descriptionOf(s.page->accountBar()->codexButton()), u"Codex hesabı: bağlı"_s);
}

void TestAccessibility::conversationListAndMessagesFromTheKeyboard()
{
    Screens s;
    QVERIFY(s.openPage());
    QCOMPARE(focusName(), u"Mesajınızı yazın…"_s);

    // Enter on a message opens its text for selecting; Esc comes back to the list.
    MessageListView *messages = s.page->messageList();
    messages->setFocus(Qt::TabFocusReason);
    // The keyboard starts on the latest message.
    QCOMPARE(messages->currentIndex().row(), 1);
    press(Qt::Key_Return);
    auto *text = qobject_cast<QTextBrowser *>(QApplication::focusWidget());
    QVERIFY(text);
    QCOMPARE(nameOf(text), u"Codex"_s);
    QVERIFY(text->toPlainText().contains(u"satışlar arttı"_s));
    press(Qt::Key_Escape);
    QCOMPARE(QApplication::focusWidget(), messages);

    // Another conversation, from the list with the arrow keys and Enter; the keyboard starts
    // on the open one.
    ConversationList *list = s.page->conversationList();
    list->setFocus(Qt::TabFocusReason);
    QCOMPARE(list->currentRow(), 0);
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    QVERIFY(waitUntil([&] {
        return s.service().conversation() && s.service().conversation()->id == u"thread-2"
               && !s.service().busy();
    }));
    s.page->flushFrame();
    // The rebuilt list keeps the keyboard on its entry.
    QCOMPARE(list->currentRow(), 1);
    QCOMPARE(QApplication::focusWidget(), list);
}

void TestAccessibility::dialogsTakeTheFocusAndGiveItBack()
{
    Screens s;
    QVERIFY(s.openPage(1000, 800));
    ConversationHeader *header = s.page->header();

    // Each opened from its button with Space, closed with Esc: the focus is inside while it is
    // open and back on the button afterwards.
    struct Opened
    {
        QWidget *opener;
        std::function<QWidget *()> dialog;
        QString focusInside;
    };
    const QList<Opened> cases{
            {header->button(u"Bağlı siteler"_s),
             [&]() -> QWidget * { return s.page->findChild<ConnectedSitesDialog *>(); },
             u"Site adı"_s},
            {header->button(u"Wren etkinliği"_s),
             [&]() -> QWidget * { return s.page->activityDialog(); },
             u"Paneli kapat"_s},
    };
    for (const Opened &opened : cases) {
        QVERIFY(opened.opener && opened.opener->isVisible());
        opened.opener->setFocus(Qt::TabFocusReason);
        const QString openerName = focusName();
        press(Qt::Key_Space);
        QVERIFY2(waitUntil([&] {
                     QWidget *dialog = opened.dialog();
                     return dialog && dialog->isVisible() && QApplication::activeWindow() == dialog;
                 }),
                 qPrintable(openerName));
        QCOMPARE(focusName(), opened.focusInside);
        press(Qt::Key_Escape);
        QVERIFY2(waitUntil([&] { return QApplication::focusWidget() == opened.opener; }),
                 qPrintable(openerName + u" → "_s + focusName()));
        QCOMPARE(QApplication::activeWindow(), s.page.get());
    }

    // The account menu (a pop-up) and the question it leads to, all with the keyboard; "Vazgeç"
    // brings the focus back to the account button.
    FaceButton *orvane = s.page->accountBar()->orvaneButton();
    orvane->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    QVERIFY(waitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    QVERIFY(waitUntil([] {
        return qobject_cast<SignOutConfirmDialog *>(QApplication::activeWindow()) != nullptr;
    }));
    QCOMPARE(focusName(), u"Vazgeç"_s);
    press(Qt::Key_Return);
    QVERIFY(waitUntil([&] { return QApplication::focusWidget() == orvane; }));
    QVERIFY(s.bed.session->signedIn());
}

void TestAccessibility::focusComesBackToTheComposerAfterATurn()
{
    Screens s;
    QVERIFY(s.openPage());
    ComposerEdit *composer = s.page->composer();
    QCOMPARE(QApplication::focusWidget(), composer);

    // Sent with Enter: while the turn runs, the focus waits in the message list.
    QVERIFY(type(u"Komut çalıştır"_s));
    press(Qt::Key_Return);
    QVERIFY(waitUntil([&] { return s.service().running() && !composer->isEnabled(); }));
    s.page->flushFrame();
    QCOMPARE(QApplication::focusWidget(), s.page->messageList());

    // The agent asks; Enter in the dialog approves nothing; Tab, Tab, Space allows it once.
    QVERIFY(waitUntil([&] { return s.service().currentTurnId() == u"turn-2"; }));
    s.bed.askFromAgent(
            u"req-2"_s, u"item/commandExecution/requestApproval"_s, {{u"command"_s, u"ls"_s}});
    QVERIFY(waitUntil([&] {
        return s.page->approvalDialog() && QApplication::activeWindow() == s.page->approvalDialog();
    }));
    QCOMPARE(focusName(), u"Reddet"_s);
    press(Qt::Key_Return);
    test::spin(100ms);
    QVERIFY(s.page->approvalDialog() && s.page->approvalDialog()->isVisible());
    QVERIFY(s.bed.answersToAgent().isEmpty());
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    QCOMPARE(focusName(), u"Bir kez izin ver"_s);
    press(Qt::Key_Space);
    QVERIFY(waitUntil([&] { return !s.bed.answersToAgent().isEmpty(); }));
    QCOMPARE(s.bed.answersToAgent().constFirst().value(u"result"_s).toObject(),
             (QJsonObject{{u"decision"_s, u"accept"_s}}));
    // Back in the page, where the focus waited.
    QVERIFY(waitUntil([&] { return QApplication::focusWidget() == s.page->messageList(); }));

    // The turn ends: the composer has the focus again.
    s.answer(u"turn-2"_s, u"Komut çalıştır"_s, {u"Tamam."_s});
    QVERIFY(waitUntil([&] { return !s.service().running(); }));
    QVERIFY(waitUntil([&] { return QApplication::focusWidget() == composer; }));
}

ORVANE_TEST_MAIN_APP(QApplication, TestAccessibility)
#include "tst_accessibility.moc"
