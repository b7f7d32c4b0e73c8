// The desktop page's parts on their own: the account bar's two halves on a real session
// service, the workspace picker's list rules against the local cloud, the activity panel's
// width, the approval dialog's own answer, and the message list's cutting and syncing rules.
#include "desktopbed.h"

#include <cloud/authcontract.h>
#include <cloud/workspacerepository.h>
#include <ui/desktop/accountbar.h>
#include <ui/desktop/answerlinks.h>
#include <ui/desktop/approvaldialog.h>
#include <ui/desktop/facebutton.h>
#include <ui/desktop/markdownsegments.h>
#include <ui/desktop/messagelistmodel.h>
#include <ui/desktop/messagelistview.h>
#include <ui/desktop/workspaceselector.h>
#include <ui/desktop/wrenactivitypanel.h>
#include <ui/signoutconfirmdialog.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextLayout>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// What an account menu shows: its header lines, its action's text and whether it is enabled.
struct MenuContent
{
    QStringList header;
    QString action;
    bool enabled = false;
};

MenuContent contentOf(QMenu *menu)
{
    MenuContent content;
    for (QAction *action : menu->actions()) {
        if (auto *widgetAction = qobject_cast<QWidgetAction *>(action)) {
            for (QLabel *label : widgetAction->defaultWidget()->findChildren<QLabel *>())
                content.header.append(label->text());
        } else if (!action->isSeparator()) {
            content.action = action->text();
            content.enabled = action->isEnabled();
        }
    }
    return content;
}

MenuContent menuOf(AccountBar &bar, AccountBar::Menu which)
{
    QMenu *menu = bar.openMenu(which);
    const MenuContent content = contentOf(menu);
    menu->close();
    return content;
}

QStringList menuTitles(const WorkspaceSelector &selector)
{
    QStringList titles;
    for (QAction *action : selector.menu()->actions())
        titles.append(action->text() + (action->property("active").toBool() ? u" ✓"_s : QString()));
    return titles;
}

// Catches what the desktop would be asked to open.
class DesktopOpener final : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

ApprovalChoice settled(Promise<ApprovalChoice> choice)
{
    return test::await([](Promise<ApprovalChoice> p) -> QCoro::Task<ApprovalChoice> {
        co_return co_await p;
    }(std::move(choice)));
}

QJsonObject bootstrapReply(const QJsonValue &contexts, const QJsonValue &active = QJsonValue())
{
    QJsonObject data{{u"contexts"_s, contexts}};
    if (!active.isUndefined())
        data.insert(u"activeContext"_s, active);
    return QJsonObject{{u"success"_s, true}, {u"data"_s, data}};
}

} // namespace

class TestDesktopWidgets final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qputenv("ORVANE_CODEX_BINARY", ORVANE_FAKE_AGENT_PATH); }

    void accountBarHalvesFollowTheAccounts();
    void accountMenuSitsAboveItsButton_data();
    void accountMenuSitsAboveItsButton();
    void workspacePickerListRules();
    void workspacePickerDropsAReplyAfterSignOut();
    void activityPanelWidth_data();
    void activityPanelWidth();
    void approvalDialogAnswersOnceAndDeclinesWhenDestroyed();
    void approvalDialogShowsWhatIsGrantedWhole();
    void invisibleCharactersAreEscaped_data();
    void invisibleCharactersAreEscaped();
    void answerLinksOpenOnlyWebAndMailAfterTheAddressWasShown();
    void segmentsCutBetweenBlocksOnly_data();
    void segmentsCutBetweenBlocksOnly();
    void streamedSegmentsMatchACutOfTheWholeText();
    void messageModelChangesOnlyWhatChanged();
};

void TestDesktopWidgets::accountBarHalvesFollowTheAccounts()
{
    DesktopBed bed;
    QVERIFY(bed.start());
    bed.agent.set(u"account"_s, QJsonValue::Null);
    CodexService &service = bed.service();
    QVERIFY(!service.connected());
    AccountBar bar(&service, bed.session);
    bar.resize(250, AccountBar::kHeight);
    bar.show();
    QCOMPARE(bar.height(), AccountBar::kHeight);

    // The cloud account; the agent not signed in to ChatGPT.
    MenuContent orvane = menuOf(bar, AccountBar::Menu::Orvane);
    QCOMPARE(orvane.header,
             (QStringList{u"Orvane hesabı"_s, u"Düz Kullanıcı"_s, u"plain@test.local"_s}));
    QCOMPARE(orvane.action, u"Orvane hesabından çık"_s);
    QVERIFY(orvane.enabled);
    MenuContent codex = menuOf(bar, AccountBar::Menu::Codex);
    QCOMPARE(codex.header,
             (QStringList{u"Codex hesabı"_s, u"Not connected"_s, QString(), u" · ChatGPT"_s}));
    QCOMPARE(codex.action, u"Codex'e bağlan"_s);
    QVERIFY(codex.enabled);
    QCOMPARE(bar.codexButton()->property("connected").toBool(), false);

    // Choosing it starts the ChatGPT sign-in; while it waits no account action is offered.
    QMenu *menu = bar.openMenu(AccountBar::Menu::Codex);
    menu->actions().constLast()->trigger();
    QVERIFY(waitUntil([&] { return service.loginId().has_value(); }));
    QVERIFY(!menuOf(bar, AccountBar::Menu::Codex).enabled);
    QVERIFY(!menuOf(bar, AccountBar::Menu::Orvane).enabled);

    // Signed in: the account and its plan.
    bed.agent.set(u"account"_s, agentScenario().value(u"account"_s));
    bed.notifyFromAgent(u"account/login/completed"_s,
                        QJsonObject{{u"loginId"_s, u"login-1"_s}, {u"success"_s, true}});
    QVERIFY(waitUntil([&] { return service.connected() && service.canAct(); }));
    codex = menuOf(bar, AccountBar::Menu::Codex);
    QCOMPARE(codex.header,
             (QStringList{u"Codex hesabı"_s,
                          u"Connected"_s,
                          u"kullanici@example.com"_s,
                          u"plus · ChatGPT"_s}));
    QCOMPARE(codex.action, u"Codex bağlantısını kes"_s);
    QVERIFY(codex.enabled);
    QVERIFY(waitUntil([&] { return bar.codexButton()->property("connected").toBool(); }));

    // Disconnecting asks the agent to sign out.
    menu = bar.openMenu(AccountBar::Menu::Codex);
    menu->actions().constLast()->trigger();
    QVERIFY(waitUntil([&] { return !bed.agent.requests(u"account/logout"_s).isEmpty(); }));

    // Signing out of the cloud asks first, with the connect screen's question.
    QVERIFY(waitUntil([&] { return service.canAct(); }));
    const auto question = [&] { return bar.findChild<SignOutConfirmDialog *>(); };
    menu = bar.openMenu(AccountBar::Menu::Orvane);
    menu->actions().constLast()->trigger();
    QVERIFY(waitUntil([&] { return question() && question()->isVisible(); }));
    question()->cancelButton()->click();
    QVERIFY(waitUntil([&] { return !question(); }));
    test::spin(100ms);
    QVERIFY(bed.session->signedIn());
    menu = bar.openMenu(AccountBar::Menu::Orvane);
    menu->actions().constLast()->trigger();
    bar.requestSignOut(); // one question at a time
    QVERIFY(waitUntil([&] { return question() && question()->isVisible(); }));
    QCOMPARE(bar.findChildren<SignOutConfirmDialog *>().size(), 1);
    question()->signOutButton()->click();
    QVERIFY(waitUntil([&] { return !bed.session->signedIn(); }));
}

void TestDesktopWidgets::accountMenuSitsAboveItsButton_data()
{
    QTest::addColumn<QRect>("button");
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QRect>("menu");
    const QRect window(100, 50, 1500, 900);
    // Room above: 188 high, its bottom on the button's top, its left edge on the button's.
    QTest::newRow("room above") << QRect(114, 900, 110, 40) << window << QRect(114, 712, 270, 188);
    // Near the window's top: at least 8 pixels below it.
    QTest::newRow("low window") << QRect(114, 150, 110, 40) << window << QRect(114, 58, 270, 92);
    // Near the right edge: at least 8 pixels from it.
    QTest::newRow("right edge") << QRect(1500, 900, 90, 40) << window << QRect(1322, 712, 270, 188);
}

void TestDesktopWidgets::accountMenuSitsAboveItsButton()
{
    QFETCH(QRect, button);
    QFETCH(QRect, window);
    QFETCH(QRect, menu);
    QCOMPARE(AccountBar::menuGeometry(button, window), menu);
}

void TestDesktopWidgets::workspacePickerListRules()
{
    DesktopBed bed;
    QVERIFY(bed.start());
    WorkspaceRepository repository(bed.session);
    WorkspaceSelector selector(&repository, true);
    selector.resize(230, 120);
    selector.show();
    QCOMPARE(selector.pickButton()->faceText(), u"Çalışma alanı seçin"_s);
    QVERIFY(!selector.pickButton()->isEnabled()); // nothing listed yet

    // Loading: a progress bar, no refresh, no menu.
    bed.cloud.injectFault({{u"path"_s, endpoints::kAppBootstrap.path()}, {u"delayMs"_s, 300}});
    QCoro::Task<void> loading = repository.load();
    QVERIFY(waitUntil([&] { return selector.progress()->isVisible(); }));
    QVERIFY(!selector.refreshButton()->isEnabled());
    test::await(std::move(loading));
    QVERIFY(waitUntil([&] { return !selector.progress()->isVisible(); }));
    QCOMPARE(menuTitles(selector), (QStringList{u"Birinci ✓"_s, u"İkinci"_s}));
    QCOMPARE(selector.pickButton()->faceText(), u"Birinci"_s);
    QVERIFY(selector.pickButton()->isEnabled());
    QVERIFY(selector.refreshButton()->isEnabled());

    // The button pops the menu up and returns: no event loop nests inside the click.
    bool ranInsideTheClick = false;
    QTimer::singleShot(0, &selector, [&] {
        ranInsideTheClick = true;
        selector.menu()->close();
    });
    selector.pickButton()->click();
    QVERIFY(!ranInsideTheClick);
    QVERIFY(selector.menu()->isVisible());
    QVERIFY(waitUntil([&] { return !selector.menu()->isVisible(); }));

    // Choosing an entry switches the workspace at the service.
    selector.menu()->actions().at(1)->trigger();
    QVERIFY(waitUntil([&] { return selector.pickButton()->faceText() == u"İkinci"; }));
    QCOMPARE(menuTitles(selector), (QStringList{u"Birinci"_s, u"İkinci ✓"_s}));

    // Repeated ids make one entry where the first stood, with the later title; entries
    // without a positive id are left out.
    const QJsonArray contexts{QJsonObject{{u"accessID"_s, 5}, {u"title"_s, u"Beş"_s}},
                              QJsonObject{{u"accessID"_s, 0}, {u"title"_s, u"Sıfır"_s}},
                              QJsonObject{{u"accessID"_s, -2}, {u"title"_s, u"Eksi"_s}},
                              QJsonObject{{u"accessID"_s, u"abc"_s}, {u"title"_s, u"Harf"_s}},
                              QJsonObject{{u"accessID"_s, u"7"_s}},
                              QJsonObject{{u"accessID"_s, 5}, {u"title"_s, u"Beş & yeni"_s}}};
    bed.cloud.injectFault({{u"path"_s, endpoints::kAppBootstrap.path()},
                           {u"status"_s, 200},
                           {u"json"_s, bootstrapReply(contexts, QJsonObject{{u"accessID"_s, 7}})}});
    selector.refreshButton()->click();
    // An "&" in a title is shown (doubled, so that it is no shortcut mark).
    QVERIFY(waitUntil([&] { return menuTitles(selector).value(0) == u"Beş && yeni"; }));
    QCOMPARE(menuTitles(selector), (QStringList{u"Beş && yeni"_s, u"Çalışma alanı ✓"_s}));
    QCOMPARE(selector.errorText(), QString());

    // A list that is not a list: the error, and the earlier list stays.
    bed.cloud.injectFault({{u"path"_s, endpoints::kAppBootstrap.path()},
                           {u"status"_s, 200},
                           {u"json"_s, bootstrapReply(QJsonObject{})}});
    selector.refreshButton()->click();
    QVERIFY(waitUntil([&] { return !selector.errorText().isEmpty(); }));
    QCOMPARE(selector.errorText(), u"Çalışma alanı listesi geçersiz."_s);
    QCOMPARE(menuTitles(selector).size(), 2);

    // An empty list says so and offers nothing.
    bed.cloud.injectFault({{u"path"_s, endpoints::kAppBootstrap.path()},
                           {u"status"_s, 200},
                           {u"json"_s, bootstrapReply(QJsonArray{})}});
    selector.refreshButton()->click();
    QVERIFY(waitUntil(
            [&] { return selector.pickButton()->faceText() == u"Çalışma alanınız yok"; }));
    QVERIFY(!selector.pickButton()->isEnabled());

    // Not allowed to act (a turn runs): neither refresh nor menu.
    test::await(repository.load());
    QVERIFY(waitUntil([&] { return selector.pickButton()->isEnabled(); }));
    selector.setSelectorEnabled(false);
    QVERIFY(!selector.pickButton()->isEnabled());
    QVERIFY(!selector.refreshButton()->isEnabled());
}

void TestDesktopWidgets::workspacePickerDropsAReplyAfterSignOut()
{
    DesktopBed bed;
    QVERIFY(bed.start());
    WorkspaceRepository repository(bed.session);
    WorkspaceSelector selector(&repository, true);
    test::await(repository.load());
    QVERIFY(waitUntil([&] { return menuTitles(selector).size() == 2; }));

    bed.cloud.injectFault({{u"path"_s, endpoints::kAppBootstrap.path()}, {u"delayMs"_s, 700}});
    QCoro::Task<void> late = repository.load();
    test::await(bed.session->logout());
    QVERIFY(waitUntil([&] { return menuTitles(selector).isEmpty(); }));
    QCOMPARE(selector.pickButton()->faceText(), u"Çalışma alanı seçin"_s);
    test::await(std::move(late));
    test::spin(50ms);
    QVERIFY(menuTitles(selector).isEmpty());
    QCOMPARE(selector.pickButton()->faceText(), u"Çalışma alanı seçin"_s);
    QVERIFY(!selector.progress()->isVisible());
}

void TestDesktopWidgets::activityPanelWidth_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("panel");
    QTest::newRow("wide") << 2000 << 720;
    QTest::newRow("at the cap") << 1565 << 720;
    QTest::newRow("docking width") << 1250 << 575;
    QTest::newRow("narrow") << 900 << 460;
    QTest::newRow("minimum window") << 850 << 460;
}

void TestDesktopWidgets::activityPanelWidth()
{
    QFETCH(int, window);
    QFETCH(int, panel);
    QCOMPARE(WrenActivityPanel::panelWidth(window), panel);
}

void TestDesktopWidgets::approvalDialogAnswersOnceAndDeclinesWhenDestroyed()
{
    // Esc is a decline; the first answer stays.
    auto *dialog = new ApprovalDialog(u"Komut çalıştırma izni"_s, u"ls -la"_s, {}, false);
    Promise<ApprovalChoice> choice = dialog->choice();
    dialog->open();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QTest::keyClick(dialog, Qt::Key_Escape);
    QCOMPARE(settled(choice), ApprovalChoice::Decline);
    dialog->answer(ApprovalChoice::Once);
    QCOMPARE(settled(choice), ApprovalChoice::Decline);
    delete dialog;

    // Destroyed before anyone answered: declined.
    dialog = new ApprovalDialog(u"İşlem"_s, u"Ayrıntı"_s, {}, true);
    choice = dialog->choice();
    dialog->open();
    QVERIFY(!choice.isSettled());
    delete dialog;
    QVERIFY(choice.isSettled());
    QCOMPARE(settled(choice), ApprovalChoice::Decline);
}

void TestDesktopWidgets::approvalDialogShowsWhatIsGrantedWhole()
{
    // A 5,000-character command: a 300-character unbroken token, a right-to-left override
    // that would show "exe.txt" as "txt.exe", and its end far below the first screen.
    const QString token = QString(u"0123456789abcdef"_s).repeated(19).left(300);
    QString command = u"curl -o /tmp/a https://example.com/"_s + token
                      + u" && cp rapor\u202Etxt.exe /usr/local/bin/"_s;
    while (command.size() < 4990)
        command += u" && echo satır-"_s + QString::number(command.size());
    command = command.left(4989) + u" ; rm -rf ~"_s;
    QCOMPARE(command.size(), 5000);
    const QString reason = u"Sadece derlemeyi deniyorum\u200B."_s;

    QWidget window;
    window.resize(1366, 768);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *dialog = new ApprovalDialog(u"Komut çalıştırma izni"_s, command, reason, false, &window);
    Promise<ApprovalChoice> choice = dialog->choice();
    dialog->open();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QPlainTextEdit *view = dialog->detailView();

    // Whole, the override and the zero-width space escaped.
    const QString shown = view->toPlainText();
    QCOMPARE(shown, command.replace(QChar(0x202E), u"\\u202E"_s));
    QVERIFY(shown.contains(u"rapor\\u202Etxt.exe"_s));
    QVERIFY(shown.contains(token));
    QCOMPARE(dialog->reasonView()->toPlainText(), u"Sadece derlemeyi deniyorum\\u200B."_s);
    QVERIFY(view->isReadOnly());
    QVERIFY(dialog->reasonView()->y() > view->y());

    // Every line fits the view's width (the long token wraps anywhere instead of being cut)...
    const int width = view->viewport()->width();
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        QTextLayout *layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i)
            QVERIFY2(layout->lineAt(i).naturalTextWidth() <= width + 1, qPrintable(block.text()));
    }
    // ... and scrolling down shows every character, the last included.
    QScrollBar *bar = view->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    const QPoint bottomRight(view->viewport()->width() - 1, view->viewport()->height() - 1);
    int seen = 0;
    for (int value = 0;; value = qMin(value + qMax(1, bar->pageStep() - 1), bar->maximum())) {
        bar->setValue(value);
        QCoreApplication::processEvents();
        QVERIFY(view->cursorForPosition(QPoint(0, 0)).position() <= seen);
        seen = qMax(seen, view->cursorForPosition(bottomRight).position());
        if (value == bar->maximum())
            break;
    }
    QCOMPARE(seen, shown.size());

    // A picture of it, for looking at.
    const QString pictures = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
    if (!pictures.isEmpty()) {
        bar->setValue(0);
        QImage picture = window.grab().toImage();
        QPainter painter(&picture);
        painter.fillRect(picture.rect(), QColor(0, 0, 0, 110));
        painter.drawPixmap(dialog->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0)),
                           dialog->grab());
        painter.end();
        QVERIFY(picture.save(pictures + u"/approval-long-command.png"_s));
    }

    // Enter approves nothing, wherever the focus is.
    for (QWidget *focus : {static_cast<QWidget *>(view),
                           static_cast<QWidget *>(dialog->onceButton()),
                           static_cast<QWidget *>(dialog->sessionButton())}) {
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Return);
        QTest::keyClick(focus, Qt::Key_Enter);
        QVERIFY(!choice.isSettled());
    }
    delete dialog;
}

void TestDesktopWidgets::invisibleCharactersAreEscaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain Turkish") << u"çğıöşü İ\n\tsekme"_s << u"çğıöşü İ\n\tsekme"_s;
    QTest::newRow("bidi override and isolate")
            << u"a\u202Eb\u2066c\u2069"_s << u"a\\u202Eb\\u2066c\\u2069"_s;
    QTest::newRow("marks and zero widths")
            << u"\u200E\u200F\u200B\u200D\uFEFF\u00AD"_s
            << u"\\u200E\\u200F\\u200B\\u200D\\uFEFF\\u00AD"_s;
    QTest::newRow("carriage return and escape") << u"a\rb\x1B[2J"_s << u"a\\u000Db\\u001B[2J"_s;
    QTest::newRow("line separator") << u"a\u2028b"_s << u"a\\u2028b"_s;
    QTest::newRow("emoji stays") << u"tamam 👍"_s << u"tamam 👍"_s;
    QTest::newRow("tag character") << QString::fromUcs4(U"a\U000E0041") << u"a\\u{E0041}"_s;
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << u"\\uD800"_s;
    QTest::newRow("Hangul filler") << u"x\u3164y"_s << u"x\\u3164y"_s;
}

void TestDesktopWidgets::invisibleCharactersAreEscaped()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(ApprovalDialog::visibleText(text), shown);
}

void TestDesktopWidgets::answerLinksOpenOnlyWebAndMailAfterTheAddressWasShown()
{
    DesktopOpener opener;
    const QStringList schemes{u"http"_s, u"https"_s, u"mailto"_s, u"file"_s, u"javascript"_s,
                              u"smb"_s};
    for (const QString &scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, &opener, "open");
    const auto unset = qScopeGuard([&] {
        for (const QString &scheme : schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    });

    MessageListView view;
    view.resize(900, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.messages()->sync(
            {ChatMessage{u"m1"_s,
                         u"Codex"_s,
                         u"Bağlantılar: [web](https://example.com/yol?q=1) ve "
                         u"[dosya](file:///etc/passwd) ve [betik](javascript:alert(1)) ve "
                         u"[paylaşım](smb://sunucu/pay) ve [göreli](notlar.txt) ve "
                         u"[posta](mailto:destek@example.com)"_s}},
            true);
    QVERIFY(waitUntil([&] { return view.messages()->rowCount() == 1; }));
    const QModelIndex index = view.messages()->index(0, 0);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(index).topLeft() + QPoint(2, 2));
    auto *editor = qobject_cast<QTextBrowser *>(view.indexWidget(index));
    QVERIFY(editor);
    const QString before = editor->toPlainText();
    QVERIFY(before.contains(u"posta"_s));
    const auto clickLink = [&](const QString &word) {
        const QTextCursor found = editor->document()->find(word);
        QVERIFY2(!found.isNull(), qPrintable(word));
        QTextCursor inside(editor->document());
        inside.setPosition(found.selectionStart() + 1);
        QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, editor->cursorRect(inside).center());
    };
    const auto shownDialog = [&] {
        LinkConfirmDialog *shown = nullptr;
        waitUntil([&] {
            for (LinkConfirmDialog *dialog : view.findChildren<LinkConfirmDialog *>()) {
                if (dialog->isVisible())
                    shown = dialog;
            }
            return shown != nullptr;
        }, 2s);
        return shown;
    };

    // Other schemes: nothing is asked, nothing loads into the view, nothing reaches the desktop.
    for (const QString &word : {u"dosya"_s, u"betik"_s, u"paylaşım"_s, u"göreli"_s}) {
        clickLink(word);
        test::spin(50ms);
        QVERIFY2(view.findChildren<LinkConfirmDialog *>().isEmpty(), qPrintable(word));
        QCOMPARE(editor->toPlainText(), before);
        QVERIFY(editor->source().isEmpty());
    }
    QVERIFY(opener.opened.isEmpty());

    // A web address is shown whole first; "Vazgeç" (the default) opens nothing.
    clickLink(u"web"_s);
    QPointer<LinkConfirmDialog> dialog = shownDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->addressView()->toPlainText(), u"https://example.com/yol?q=1"_s);
    QVERIFY(dialog->cancelButton()->isDefault());
    QTest::keyClick(dialog, Qt::Key_Return);
    QVERIFY(waitUntil([&] { return !dialog; }));
    QVERIFY(opener.opened.isEmpty());
    clickLink(u"web"_s);
    dialog = shownDialog();
    QVERIFY(dialog);
    dialog->openButton()->click();
    QCOMPARE(opener.opened, (QList<QUrl>{QUrl(u"https://example.com/yol?q=1"_s)}));
    QVERIFY(waitUntil([&] { return !dialog; }));
    clickLink(u"posta"_s);
    dialog = shownDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->addressView()->toPlainText(), u"mailto:destek@example.com"_s);
    dialog->openButton()->click();
    QCOMPARE(opener.opened.size(), 2);
    QCOMPARE(opener.opened.last(), QUrl(u"mailto:destek@example.com"_s));
    QCOMPARE(editor->toPlainText(), before);

    // The rule itself, and the address as it is shown.
    QVERIFY(!answerlinks::mayOpen(QUrl(u"https:///yol"_s)));
    QVERIFY(!answerlinks::mayOpen(QUrl(u"HTTPS"_s)));
    QVERIFY(!answerlinks::mayOpen(QUrl(u"data:text/html,<b>x</b>"_s)));
    QVERIFY(answerlinks::mayOpen(QUrl(u"HTTP://example.com"_s)));
    // A look-alike letter shows in the host's ASCII form; nothing outside ASCII stays.
    const QString lookalike = answerlinks::shownAddress(QUrl(u"https://ex\u0430mple.com/ö yol"_s));
    QVERIFY2(lookalike.startsWith(u"https://xn--"_s), qPrintable(lookalike));
    QVERIFY2(lookalike.endsWith(u".com/%C3%B6%20yol"_s), qPrintable(lookalike));
}

void TestDesktopWidgets::segmentsCutBetweenBlocksOnly_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("segments");
    QTest::newRow("paragraphs") << u"Bir.\n\nİki.\n\n# Başlık\n\n> alıntı\n"_s
                                << QStringList{u"Bir.\n\n"_s,
                                               u"İki.\n\n"_s,
                                               u"# Başlık\n\n"_s,
                                               u"> alıntı\n"_s};
    // A loose list stays whole, and so does an ordered list (its numbers go on).
    QTest::newRow("lists") << u"Liste:\n\n- a\n\n- b\n\n1. x\n\n2. y\n\nSon."_s
                           << QStringList{u"Liste:\n\n- a\n\n- b\n\n1. x\n\n2. y\n\n"_s, u"Son."_s};
    // A blank line inside a code block is code.
    QTest::newRow("code block") << u"```\nbir\n\niki\n```\n\nSonra."_s
                                << QStringList{u"```\nbir\n\niki\n```\n\n"_s, u"Sonra."_s};
    // Indented lines continue what came before.
    QTest::newRow("indented") << u"Madde\n\n    kod\n\nSon"_s
                              << QStringList{u"Madde\n\n    kod\n\n"_s, u"Son"_s};
    // A blank line at the very end allows no cut yet.
    QTest::newRow("open end") << u"Bir.\n\n"_s << QStringList{u"Bir.\n\n"_s};
}

void TestDesktopWidgets::segmentsCutBetweenBlocksOnly()
{
    QFETCH(QString, text);
    QFETCH(QStringList, segments);
    MarkdownSegments cut;
    cut.update(text);
    QStringList found;
    for (qsizetype i = 0; i < cut.segments().size(); ++i)
        found.append(cut.segmentText(i));
    QCOMPARE(found, segments);
}

void TestDesktopWidgets::streamedSegmentsMatchACutOfTheWholeText()
{
    // A long answer with a long code block: streamed in 7-character pieces, it is cut exactly
    // as the whole text is, and a code block cut for its length is closed and reopened.
    QString text;
    for (int i = 0; i < 60; ++i)
        text += u"Paragraf %1 biraz metin, **kalın** ve `kod` ile.\n\n"_s.arg(i);
    text += u"```cpp\n"_s;
    for (int i = 0; i < 400; ++i)
        text += u"int satir%1 = %1; // açıklama\n"_s.arg(i);
    text += u"```\n\nSon paragraf.\n"_s;

    MarkdownSegments streamed;
    for (qsizetype at = 7; at < text.size() + 7; at += 7)
        streamed.update(text.left(at));
    MarkdownSegments whole;
    whole.update(text);
    QCOMPARE(streamed.segments().size(), whole.segments().size());
    QStringList pieces;
    for (qsizetype i = 0; i < whole.segments().size(); ++i) {
        QCOMPARE(streamed.segmentText(i), whole.segmentText(i));
        pieces.append(whole.segmentText(i));
        QVERIFY(whole.segmentText(i).size() < MarkdownSegments::kSoftLimit + 200);
    }
    const QStringList code = pieces.filter(u"int satir"_s);
    QVERIFY(code.size() >= 2);
    for (const QString &piece : code) {
        QVERIFY2(piece.startsWith(u"```cpp\n"_s) && piece.trimmed().endsWith(u"```"_s),
                 qPrintable(piece.left(40)));
    }
}

void TestDesktopWidgets::messageModelChangesOnlyWhatChanged()
{
    MessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    QList<ChatMessage> messages{{u"u1"_s, u"Siz"_s, u"Merhaba"_s}, {u"a1"_s, u"Codex"_s, u"Mer"_s}};
    model.sync(messages);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(inserted.size(), 1);

    // A streamed delta: only its row.
    messages[1].text += u"haba!"_s;
    model.sync(messages);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
    QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 1);
    const quint64 revision = model.data(model.index(1), MessageListModel::RevisionRole)
                                     .toULongLong();

    // Nothing changed: nothing to tell.
    model.sync(messages);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(model.data(model.index(1), MessageListModel::RevisionRole).toULongLong(), revision);

    // A notice appended.
    messages.append({u"turn-status-t1"_s, u"Durum"_s, u"Durdu."_s});
    model.sync(messages);
    QCOMPARE(inserted.size(), 2);
    QCOMPARE(model.data(model.index(2), MessageListModel::AuthorRole).toString(), u"Durum"_s);

    // Another conversation, or a list that is no longer an extension: a reset.
    model.sync(messages, true);
    QCOMPARE(reset.size(), 1);
    model.sync({{u"x"_s, u"Siz"_s, u"Başka"_s}});
    QCOMPARE(reset.size(), 2);
    QCOMPARE(model.rowCount(), 1);
}

ORVANE_TEST_MAIN_APP(QApplication, TestDesktopWidgets)
#include "tst_desktopwidgets.moc"
