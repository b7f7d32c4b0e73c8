// The desktop page on the real session service with the fake agent and the local cloud: what
// the composer, "Gönder" and "Durdur" allow in each turn state, the approval dialog for each
// kind of question and its answers (a destroyed dialog declines), the activity panel docked on
// a wide window and as a dialog on a narrow one, and the streamed answer in the message list.
#include "desktopbed.h"

#include <codex/approvalqueue.h>
#include <core/channels.h>
#include <ui/desktop/activitypaneldialog.h>
#include <ui/desktop/approvaldialog.h>
#include <ui/desktop/composeredit.h>
#include <ui/desktop/conversationheader.h>
#include <ui/desktop/conversationlist.h>
#include <ui/desktop/desktoppage.h>
#include <ui/desktop/messagedelegate.h>
#include <ui/desktop/messagelistmodel.h>
#include <ui/desktop/messagelistview.h>
#include <ui/desktop/wrenactivitypanel.h>

#include <cloud/workspacerepository.h>

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The page on its account, shown at a given size, with a conversation open.
struct PageBed
{
    // Declared before page, so it is destroyed after it: members go in reverse order, and the page
    // holds a pointer to the service that the bed owns.
    DesktopBed bed;
    // Held by pointer so that a test can destroy the page while the bed lives on, as
    // destroyedApprovalDialogDeclines does with reset.
    std::unique_ptr<DesktopPage> page;

    // The default 1500 by 900 is the wide size at which the activity panel docks. It returns false
    // if the bed cannot start, otherwise the result of the wait below; the services are moved into
    // the page and are empty unless a test passes its own.
    bool open(int width = 1500, int height = 900, DesktopPageServices services = {})
    {
        if (!bed.start())
            return false;
        // Seeds the service with exactly one stored conversation; openConversation refuses to
        // click when the list does not hold exactly one row.
        CodexService &service = bed.service({storedConversation(u"thread-1"_s, u"Bütçe raporu"_s)});
        // The page is built on the service and on the bed's session, and then sized and shown
        // before any test reads its widgets.
        page = std::make_unique<DesktopPage>(&service, bed.session, std::move(services));
        page->resize(width, height);
        page->show();
        // The page loads the workspaces and makes the active one the service's.
        return waitUntil([&] { return service.activeAccessId() == 11; });
    }
    // Every test reads the service through the bed after open, so this accessor is used only after
    // open has succeeded.
    CodexService &service() { return *bed.codex; }

    // Opens the stored conversation from the list, as a click on it does.
    bool openConversation()
    {
        // Lets the page apply its pending updates first, so the list holds the loaded conversation
        // before its rows are counted and measured.
        page->flushFrame();
        ConversationList *list = page->conversationList();
        if (list->count() != 1)
            return false;
        // Mouse events go to the viewport, so the click lands at the centre of row 0's visual
        // rectangle in viewport coordinates.
        QTest::mouseClick(
                list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        // Waiting on both conditions means the load has finished and not just started: a
        // conversation is set and the service is no longer busy.
        return waitUntil([&] { return service().conversation() != nullptr && !service().busy(); });
    }

    // What the user may do now: composer, "Gönder", "Durdur" (shown, enabled).
    QString controls()
    {
        page->flushFrame();
        // Builds a space-separated summary, e.g. "composer send" when idle, "- -" with nothing
        // open, "- - stop(off)" while a turn start is still pending.
        QStringList state;
        state.append(page->composer()->isEnabled() ? u"composer"_s : u"-"_s);
        state.append(page->sendButton()->isEnabled() ? u"send"_s : u"-"_s);
        // The stop entry appears only when the button is visible relative to the page, so its
        // absence means hidden, while "stop(off)" means shown but disabled.
        if (page->stopButton()->isVisibleTo(page.get()))
            state.append(page->stopButton()->isEnabled() ? u"stop"_s : u"stop(off)"_s);
        return state.join(u' ');
    }

    void typeAndSend(const QString &text)
    {
        page->flushFrame();
        // The text is set directly and Return sends it; the tests below rely on Return alone
        // triggering the send.
        page->composer()->setPlainText(text);
        page->composer()->setFocus();
        QTest::keyClick(page->composer(), Qt::Key_Return);
    }

    // The agent streams an answer in the open conversation and ends the turn.
    void answer(const QString &turnId,
                const QString &itemId,
                const QStringList &pieces,
                bool complete = true,
                const QString &prompt = {})
    {
        // Requires an open conversation, because it dereferences it; every caller opens one first.
        const QString thread = service().conversation()->id;
        // The turn is announced before any delta, so the service knows the turn when the pieces
        // arrive.
        bed.notifyFromAgent(u"turn/started"_s,
                            {{u"threadId"_s, thread}, {u"turn"_s, QJsonObject{{u"id"_s, turnId}}}});
        // With a prompt, the user's own message is reported as a completed item with id "user-"
        // plus the turn id, e.g. "user-turn-1", so the list gets a user row before the answer.
        if (!prompt.isEmpty()) {
            const QJsonArray content{QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, prompt}}};
            bed.notifyFromAgent(u"item/completed"_s,
                                {{u"threadId"_s, thread},
                                 {u"item"_s,
                                  QJsonObject{{u"type"_s, u"userMessage"_s},
                                              {u"id"_s, QString(u"user-"_s + turnId)},
                                              {u"content"_s, content}}}});
        }
        // Every piece is a separate delta for the same item id; the receiver has to join them into
        // one message.
        for (const QString &piece : pieces)
            bed.notifyFromAgent(u"item/agentMessage/delta"_s,
                                {{u"threadId"_s, thread},
                                 {u"turnId"_s, turnId},
                                 {u"itemId"_s, itemId},
                                 {u"delta"_s, piece}});
        // Leaving the turn open keeps the answer streaming, as the scroll test needs when it sends
        // more text later.
        if (!complete)
            return;
        // The final item carries the concatenated pieces, so it matches what the deltas built:
        // {"Kısmi"} gives "Kısmi".
        const QJsonObject item{{u"type"_s, u"agentMessage"_s},
                               {u"id"_s, itemId},
                               {u"text"_s, pieces.join(QString())}};
        // Completing the turn with status "completed" is what makes the service stop running.
        bed.notifyFromAgent(u"turn/completed"_s,
                            {{u"threadId"_s, thread},
                             {u"turn"_s,
                              QJsonObject{{u"id"_s, turnId},
                                          {u"status"_s, u"completed"_s},
                                          {u"items"_s, QJsonArray{item}}}}});
    }
};

} // namespace

// QtTest runs these private slots in declaration order, initTestCase first; each test builds its
// own PageBed, so no state carries from one to the next.
class TestDesktopPage final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Set before any page exists, so every service started by the tests launches the fake agent
    // binary.
    void initTestCase() { qputenv("ORVANE_CODEX_BINARY", ORVANE_FAKE_AGENT_PATH); }

    void controlsFollowTheTurnState();
    void failedSendKeepsTheTextAndShowsTheError();
    void sendThatStartsNoTurnKeepsTheText();
    void archivedConversationIsReadOnly();
    void voiceTurnWaitsForTheTurnToEnd();
    void newConversationAndAVoiceTurnWithoutOne();
    void approvalDialogForEachKind_data();
    void approvalDialogForEachKind();
    void destroyedApprovalDialogDeclines();
    void approvalsInARowAreAskedOneAfterTheOther();
    void approvalWithdrawnElsewhereIsNotAnsweredTwice();
    void activityPanelDocksOrOpensAsADialog();
    void streamedAnswerIsRenderedOncePerFrame();
};

void TestDesktopPage::controlsFollowTheTurnState()
{
    // A fresh bed and page, shown at the default wide size.
    PageBed p;
    QVERIFY(p.open());
    // No conversation yet.
    QCOMPARE(p.controls(), u"- -"_s);
    // With no conversation open, the page shows this placeholder line.
    QCOMPARE(p.page->placeholderText()->text(), u"Bir konuşma açın ve merhaba deyin."_s);

    QVERIFY(p.openConversation());
    QCOMPARE(p.controls(), u"composer send"_s);

    // The agent takes its time to start the turn: while "turn/start" waits, nothing else may
    // be done and there is no turn to stop yet.
    p.bed.agent.set(u"delays"_s, QJsonObject{{u"turn/start"_s, 400}});
    // With the 400 ms delay set above, turn/start stays unanswered for a while after this send.
    p.typeAndSend(u"Merhaba"_s);
    // running() is already true while turn/start is pending.
    QVERIFY(waitUntil([&] { return p.service().running(); }));
    // There is no turn id yet, so stop is shown but disabled and the composer and send are off.
    QCOMPARE(p.controls(), u"- - stop(off)"_s);
    // The busy line shows this text while the reply is pending.
    QCOMPARE(p.page->busyText()->text(), u"Codex yanıt hazırlıyor…"_s);
    // Enter while it runs sends nothing more.
    p.page->composer()->setPlainText(u"ikinci"_s);
    QTest::keyClick(p.page->composer(), Qt::Key_Return);

    // The turn runs: it can be stopped.
    QVERIFY(waitUntil(
            [&] { return p.service().currentTurnId().has_value() && !p.service().busy(); }));
    // Once the turn has an id and the service is no longer busy, stop becomes enabled.
    QCOMPARE(p.controls(), u"- - stop"_s);
    QCOMPARE(p.bed.agent.requests(u"turn/start"_s).size(), 1);

    // "Durdur" asks the agent to interrupt; the turn ends when the agent says so.
    p.page->stopButton()->click();
    // Clicking stop only sends turn/interrupt; the service keeps running until a turn/completed
    // arrives.
    QVERIFY(waitUntil([&] { return !p.bed.agent.requests(u"turn/interrupt"_s).isEmpty(); }));
    // The test plays the agent and ends the turn with a partial answer.
    p.answer(u"turn-1"_s, u"item-1"_s, {u"Kısmi"_s});
    QVERIFY(waitUntil([&] { return !p.service().running(); }));
    QCOMPARE(p.controls(), u"composer send"_s);
    // The busy row is hidden again after the turn ends.
    QVERIFY(!p.page->busyRow()->isVisibleTo(p.page.get()));
}

void TestDesktopPage::failedSendKeepsTheTextAndShowsTheError()
{
    PageBed p;
    QVERIFY(p.open());
    QVERIFY(p.openConversation());
    // Makes turn/start fail with code -32000 and message "boom".
    p.bed.agent.set(u"errors"_s,
                    QJsonObject{{u"turn/start"_s,
                                 QJsonObject{{u"code"_s, -32000}, {u"message"_s, u"boom"_s}}}});
    p.typeAndSend(u"Kaybolmasın"_s);
    // The failure shows as lastError, once the service is no longer busy.
    QVERIFY(waitUntil([&] { return p.service().lastError().has_value() && !p.service().busy(); }));
    // Applies the pending frame so the error box and composer are current before they are read.
    p.page->flushFrame();
    QCOMPARE(p.page->composer()->toPlainText(), u"Kaybolmasın"_s);
    QVERIFY(p.page->errorBox()->isVisibleTo(p.page.get()));
    // The box shows the service's error text exactly as it is.
    QCOMPARE(p.page->errorBox()->text(), *p.service().lastError());

    // Sent successfully: the composer is emptied.
    p.bed.agent.set(u"errors"_s, QJsonObject{});
    // The failed text is still in the composer, so Return alone sends it again without retyping.
    QTest::keyClick(p.page->composer(), Qt::Key_Return);
    QVERIFY(waitUntil([&] { return p.page->composer()->toPlainText().isEmpty(); }));
    // A successful send also clears the earlier error.
    QVERIFY(!p.service().lastError());
}

// A send may give up without an error line (here a turn of the thread began while the send
// prepared its own): the text stays in the composer, and the voice hears that nothing went.
void TestDesktopPage::sendThatStartsNoTurnKeepsTheText()
{
    PageBed p;
    QVERIFY(p.open());
    QVERIFY(p.openConversation());
    // Captured before the lambda, which notifies on this thread.
    const QString thread = p.service().conversation()->id;
    // An explicit instruction reloads the agent's tools first; that takes a while here.
    p.bed.agent.set(u"delays"_s, QJsonObject{{u"config/mcpServer/reload"_s, 300}});
    // Counts the sends so far; the lambda waits until the agent has seen that many reload
    // requests, which means the send is parked in its delayed reload step.
    int reloads = 0;
    const auto otherTurnMeanwhile = [&](const QString &turnId) {
        ++reloads;
        QVERIFY(waitUntil([&] {
            return p.bed.agent.requests(u"config/mcpServer/reload"_s).size() == reloads;
        }));
        // A turn of the same thread starts while the send is still reloading; this is what makes
        // the send give up.
        p.bed.notifyFromAgent(u"turn/started"_s,
                              {{u"threadId"_s, thread}, {u"turn"_s, QJsonObject{{u"id"_s, turnId}}}});
        QVERIFY(waitUntil([&] { return !p.service().busy(); }));
        // Giving up leaves no error line, and turn/start is never sent: the count stays 0 across
        // both sends.
        QVERIFY(!p.service().lastError());
        QCOMPARE(p.bed.agent.requests(u"turn/start"_s).size(), 0);
        // The other turn is completed, so the service is idle before the next step.
        p.bed.notifyFromAgent(
                u"turn/completed"_s,
                {{u"threadId"_s, thread},
                 {u"turn"_s, QJsonObject{{u"id"_s, turnId}, {u"status"_s, u"completed"_s}}}});
        QVERIFY(waitUntil([&] { return !p.service().running(); }));
    };

    p.typeAndSend(u"Instagram yorumuna cevapla"_s);
    otherTurnMeanwhile(u"turn-8"_s);
    p.page->flushFrame();
    // The typed text stays in the composer because nothing was sent.
    QCOMPARE(p.page->composer()->toPlainText(), u"Instagram yorumuna cevapla"_s);

    // The voice task is started before the other turn, so it too is parked in the reload; the
    // lambda's second run waits for reload request number 2.
    QCoro::Task<bool> voice = p.page->sendVoiceTurn(u"Instagram mesajına yanıt ver"_s);
    otherTurnMeanwhile(u"turn-9"_s);
    // The voice caller gets false: nothing went.
    QCOMPARE(test::await(std::move(voice)), false);
}

void TestDesktopPage::archivedConversationIsReadOnly()
{
    PageBed p;
    QVERIFY(p.open());
    QVERIFY(p.openConversation());
    p.page->flushFrame();
    // The header button is looked up by its label; it is shown only while a conversation is open.
    QToolButton *archive = p.page->header()->button(u"Konuşmayı arşivle"_s);
    QVERIFY(archive->isVisibleTo(p.page.get()));
    archive->click();
    // Archiving closes the open conversation.
    QVERIFY(waitUntil([&] { return !p.service().conversation() && !p.service().busy(); }));
    QCOMPARE(p.controls(), u"- -"_s);
    // The archive button hides with no conversation open.
    QVERIFY(!archive->isVisibleTo(p.page.get()));
    // The archived conversation stays in the service's list with status "archived"; it is the only
    // one, so it is first.
    QCOMPARE(p.service().conversations().constFirst().status, u"archived"_s);
}

void TestDesktopPage::voiceTurnWaitsForTheTurnToEnd()
{
    PageBed p;
    QVERIFY(p.open());
    QVERIFY(p.openConversation());
    // Scrolled away: a voice turn jumps back to the end, like a typed one.
    p.page->messageList()->setStickToBottom(false);
    // The task is kept and awaited only after the turn ends.
    QCoro::Task<bool> voice = p.page->sendVoiceTurn(u"Bugünkü siparişleri say"_s);
    QVERIFY(waitUntil(
            [&] { return p.service().currentTurnId().has_value() && !p.service().busy(); }));
    // Sending the voice turn turned sticking to the bottom back on.
    QVERIFY(p.page->messageList()->stickToBottom());
    // 100 ms of events pass while the turn runs; the voice result is read only after answer
    // completes the turn.
    test::spin(100ms);
    p.answer(u"turn-1"_s, u"item-1"_s, {u"12 sipariş var."_s});
    // The voice turn reports true once its turn completed.
    QCOMPARE(test::await(std::move(voice)), true);

    // The agent refuses the turn: not delivered.
    p.bed.agent.set(u"errors"_s,
                    QJsonObject{{u"turn/start"_s,
                                 QJsonObject{{u"code"_s, -32000}, {u"message"_s, u"boom"_s}}}});
    // turn/start fails, so the voice turn reports false.
    QCOMPARE(test::await(p.page->sendVoiceTurn(u"Tekrar dene"_s)), false);
    // While a turn runs nothing is sent for the voice either.
    p.bed.agent.set(u"errors"_s, QJsonObject{});
    p.typeAndSend(u"Yazılı soru"_s);
    QVERIFY(waitUntil([&] { return p.service().running(); }));
    // A typed turn is running, so the voice turn is refused and returns false without sending.
    QCOMPARE(test::await(p.page->sendVoiceTurn(u"Sesli soru"_s)), false);
}

void TestDesktopPage::newConversationAndAVoiceTurnWithoutOne()
{
    PageBed p;
    QVERIFY(p.open());
    // Each new thread gets an id of its own.
    const auto nextThread = [&p](const QString &id) {
        QJsonObject scenario = p.bed.agent.scenario();
        QJsonObject results = scenario.value(u"results"_s).toObject();
        results.insert(
                u"thread/start"_s,
                QJsonObject{{u"thread"_s, QJsonObject{{u"id"_s, id}}}, {u"model"_s, u"gpt-a"_s}});
        scenario.insert(u"results"_s, results);
        p.bed.agent.setScenario(scenario);
    };
    nextThread(u"thread-new"_s);
    p.page->flushFrame();
    // The new conversation button is enabled with no conversation open.
    QVERIFY(p.page->newConversationButton()->isEnabled());
    p.page->newConversationButton()->click();
    QVERIFY(waitUntil([&] { return p.service().conversation() && !p.service().busy(); }));
    // On failure, the error text is printed as the message.
    QVERIFY2(!p.service().lastError(), qPrintable(p.service().lastError().value_or(QString())));
    QCOMPARE(p.controls(), u"composer send"_s);
    p.page->flushFrame();
    // The stored conversation plus the new one; the new one is listed first.
    QCOMPARE(p.page->conversationList()->count(), 2);
    QCOMPARE(p.page->conversationList()->item(0)->text(), u"Yeni konuşma"_s);
    QCOMPARE(p.service().conversation()->id, u"thread-new"_s);
    // OpenRole marks the row of the conversation that is currently open.
    QVERIFY(p.page->conversationList()->item(0)->data(ConversationList::OpenRole).toBool());

    // Archived, no conversation is open: a voice turn opens a new one and sends into it.
    p.page->header()->button(u"Konuşmayı arşivle"_s)->click();
    // Archiving the new thread leaves no conversation open before the voice turn.
    QVERIFY(waitUntil([&] { return !p.service().conversation() && !p.service().busy(); }));
    nextThread(u"thread-voice"_s);
    QCoro::Task<bool> voice = p.page->sendVoiceTurn(u"Stokta ne kaldı?"_s);
    QVERIFY(waitUntil(
            [&] { return p.service().currentTurnId().has_value() && !p.service().busy(); }));
    // The voice turn opened its own thread first and sent into it.
    QCOMPARE(p.service().conversation()->id, u"thread-voice"_s);
    // Two thread/start requests: one for the button, one for the voice turn.
    QCOMPARE(p.bed.agent.requests(u"thread/start"_s).size(), 2);
    p.answer(u"turn-1"_s, u"item-1"_s, {u"Üç ürün kaldı."_s});
    QCOMPARE(test::await(std::move(voice)), true);
}

void TestDesktopPage::approvalDialogForEachKind_data()
{
    // Each row gives the question's method and parameters, the expected title and detail text, the
    // objectName of the button to click and the expected result.
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("reason"); // the agent's words, shown apart; empty: none
    QTest::addColumn<QString>("button");
    QTest::addColumn<QJsonObject>("answer");

    // What is granted is shown, not the agent's account of it.
    QTest::newRow("command, once")
            << u"item/commandExecution/requestApproval"_s
            << QJsonObject{{u"command"_s, u"ls -la"_s},
                           {u"cwd"_s, u"/home/ayse/proje"_s},
                           {u"reason"_s, u"Dosyaları listelemek için"_s}}
            << u"Komut çalıştırma izni"_s << u"ls -la\n\nÇalışma klasörü: /home/ayse/proje"_s
            << u"Dosyaları listelemek için"_s << u"onceButton"_s
            << QJsonObject{{u"decision"_s, u"accept"_s}};
    // The detail names the folder from grantRoot, not the reason, which is shown apart.
    QTest::newRow("file change, for the session")
            << u"item/fileChange/requestApproval"_s
            << QJsonObject{{u"reason"_s, u"README güncellenecek"_s}, {u"grantRoot"_s, u"/"_s}}
            << u"Dosya değişikliği izni"_s << u"Yazma izni istenen klasör: /"_s
            << u"README güncellenecek"_s << u"sessionButton"_s
            << QJsonObject{{u"decision"_s, u"acceptForSession"_s}};
    // Shared by the two permission rows: declining answers with empty permissions and scope
    // "turn", while the session button echoes these permissions with scope "session".
    const QJsonObject permissions{
            {u"network"_s, QJsonObject{{u"enabled"_s, true}}},
            {u"fileSystem"_s, QJsonObject{{u"write"_s, QJsonArray{u"/home/ayse"_s}}}}};
    QTest::newRow("permissions, declined")
            << u"item/permissions/requestApproval"_s
            << QJsonObject{{u"reason"_s, u"Ağ erişimi"_s}, {u"permissions"_s, permissions}}
            << u"Ek erişim izni"_s << u"Yazma: /home/ayse\nAğ erişimi: açık"_s << u"Ağ erişimi"_s
            << u"declineButton"_s
            << QJsonObject{{u"permissions"_s, QJsonObject{}}, {u"scope"_s, u"turn"_s}};
    QTest::newRow("permissions, for the session")
            << u"item/permissions/requestApproval"_s
            << QJsonObject{{u"reason"_s, u"Ağ erişimi"_s}, {u"permissions"_s, permissions}}
            << u"Ek erişim izni"_s << u"Yazma: /home/ayse\nAğ erişimi: açık"_s << u"Ağ erişimi"_s
            << u"sessionButton"_s
            << QJsonObject{{u"permissions"_s, permissions}, {u"scope"_s, u"session"_s}};
    // A business action of the tool server: no session button, "İşlemi onayla".
    QTest::newRow("capability") << CodexApproval::kCapabilityMethod << QJsonObject{}
                                << u"Yorum yanıtı gönderilsin mi?"_s << u"Yanıt: Teşekkürler"_s
                                << QString() << u"onceButton"_s
                                << QJsonObject{{u"approved"_s, true}};
}

void TestDesktopPage::approvalDialogForEachKind()
{
    QFETCH(QString, method);
    QFETCH(QJsonObject, params);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    QFETCH(QString, reason);
    QFETCH(QString, button);
    QFETCH(QJsonObject, answer);

    PageBed p;
    QVERIFY(p.open());
    // A capability question comes from the service call, not from the agent, and its answer comes
    // back as the task's result.
    const bool capability = method == CodexApproval::kCapabilityMethod;
    // Only the capability path has a task to await, so it is optional and built in place.
    std::optional<QCoro::Task<bool>> confirmation;
    if (capability)
        confirmation.emplace(p.service().requestCapabilityApproval(title, detail));
    else
        p.bed.askFromAgent(u"req-1"_s, method, params);

    // Waits for the dialog to exist and to be visible, in either path.
    QVERIFY(waitUntil(
            [&] { return p.page->approvalDialog() && p.page->approvalDialog()->isVisible(); }));
    ApprovalDialog *dialog = p.page->approvalDialog();
    QCOMPARE(dialog->windowTitle(), title);
    QCOMPARE(dialog->detailView()->toPlainText(), detail);
    QVERIFY(dialog->detailView()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // A dialog without a reason view counts as an empty reason, which is what the capability row
    // expects.
    QCOMPARE(dialog->reasonView() ? dialog->reasonView()->toPlainText() : QString(), reason);
    QCOMPARE(dialog->declineButton()->text(), u"Reddet"_s);
    QCOMPARE(dialog->onceButton()->text(), capability ? u"İşlemi onayla"_s : u"Bir kez izin ver"_s);
    // The session button exists only for agent questions.
    QCOMPARE(dialog->sessionButton() != nullptr, !capability);
    if (!capability)
        QCOMPARE(dialog->sessionButton()->text(), u"Bu oturumda izin ver"_s);
    QVERIFY(dialog->isModal());

    // The button is found by the objectName from the data column, e.g. "onceButton".
    dialog->findChild<QPushButton *>(button)->click();
    if (capability) {
        // For a capability, the awaited task yields the "approved" value of the expected answer.
        QCOMPARE(test::await(std::move(*confirmation)), answer.value(u"approved"_s).toBool());
    } else {
        QVERIFY(waitUntil([&] { return !p.bed.answersToAgent().isEmpty(); }));
        const QJsonObject reply = p.bed.answersToAgent().constFirst();
        // The reply carries the request id it answers and a result equal to the row's answer
        // object.
        QCOMPARE(reply.value(u"id"_s).toString(), u"req-1"_s);
        QCOMPARE(reply.value(u"result"_s).toObject(), answer);
    }
    // After the answer the dialog is gone and no approval is pending at the service.
    QVERIFY(waitUntil([&] { return !p.page->approvalDialog(); }));
    QVERIFY(!p.service().pendingApproval());
}

void TestDesktopPage::destroyedApprovalDialogDeclines()
{
    PageBed p;
    QVERIFY(p.open());
    // This request uses a numeric id; the previous test used a string.
    p.bed.askFromAgent(
            7, u"item/commandExecution/requestApproval"_s, {{u"command"_s, u"rm -rf build"_s}});
    QVERIFY(waitUntil([&] { return p.page->approvalDialog() != nullptr; }));
    // The dialog is destroyed without any button being clicked.
    delete p.page->approvalDialog();
    QVERIFY(waitUntil([&] { return !p.bed.answersToAgent().isEmpty(); }));
    QCOMPARE(p.bed.answersToAgent().constFirst().value(u"result"_s).toObject(),
             (QJsonObject{{u"decision"_s, u"decline"_s}}));

    // The page itself going away with its dialog open declines too.
    p.bed.askFromAgent(8, u"item/commandExecution/requestApproval"_s, {{u"command"_s, u"make"_s}});
    QVERIFY(waitUntil([&] { return p.page->approvalDialog() != nullptr; }));
    // Destroying the page with a dialog open destroys the dialog as well; the second question is
    // declined the same way.
    p.page.reset();
    QVERIFY(waitUntil([&] { return p.bed.answersToAgent().size() == 2; }));
    QCOMPARE(p.bed.answersToAgent().at(1).value(u"result"_s).toObject(),
             (QJsonObject{{u"decision"_s, u"decline"_s}}));
    // Neither question is left pending.
    QVERIFY(!p.service().pendingApproval());
}

void TestDesktopPage::approvalsInARowAreAskedOneAfterTheOther()
{
    // The host's attention channel, as the host registers it.
    ChannelMessenger messenger;
    // Records the method of each attention call, in order.
    QStringList attention;
    // The handler records the method and returns the task of a coroutine lambda called at once,
    // which replies with success.
    messenger.setMethodHandler(ApprovalAttention::channelName(),
                               [&attention](QString method, QVariant) -> QCoro::Task<ChannelReply> {
                                   attention.append(method);
                                   return [](QString) -> QCoro::Task<ChannelReply> {
                                       co_return ChannelReply::success();
                                   }(method);
                               });
    DesktopPageServices services;
    // The page gets this messenger through its services, so its attention calls reach the handler
    // above.
    services.channels = &messenger;
    PageBed p;
    QVERIFY(p.open(1500, 900, services));
    // Two questions are asked back to back, before either is answered.
    p.bed.askFromAgent(
            1, u"item/commandExecution/requestApproval"_s, {{u"command"_s, u"birinci"_s}});
    p.bed.askFromAgent(
            2, u"item/commandExecution/requestApproval"_s, {{u"command"_s, u"ikinci"_s}});
    QVERIFY(waitUntil([&] { return p.page->approvalDialog() != nullptr; }));
    QCOMPARE(p.page->approvalDialog()->detailView()->toPlainText(), u"birinci"_s);
    // After 50 ms there is still only one dialog: the second question waits for the first.
    test::spin(50ms);
    QCOMPARE(p.page->findChildren<ApprovalDialog *>().size(), 1);
    p.page->approvalDialog()->onceButton()->click();
    // After the first answer, the dialog shows the second command.
    QVERIFY(waitUntil([&] {
        return p.page->approvalDialog()
               && p.page->approvalDialog()->detailView()->toPlainText() == u"ikinci";
    }));
    p.page->approvalDialog()->declineButton()->click();
    QVERIFY(waitUntil([&] { return p.bed.answersToAgent().size() == 2; }));
    // Answers reach the agent in the order asked: accept for the first, decline for the second.
    QCOMPARE(p.bed.answersToAgent()
                     .at(0)
                     .value(u"result"_s)
                     .toObject()
                     .value(u"decision"_s)
                     .toString(),
             u"accept"_s);
    QCOMPARE(p.bed.answersToAgent()
                     .at(1)
                     .value(u"result"_s)
                     .toObject()
                     .value(u"decision"_s)
                     .toString(),
             u"decline"_s);

    // The window was asked for attention for each question, and released once none waits.
    QVERIFY(waitUntil([&] { return attention.size() == 3; }));
    // One request per question and a single clear after the last answer.
    QCOMPARE(attention,
             (QStringList{u"requestApprovalAttention"_s,
                          u"requestApprovalAttention"_s,
                          u"clearApprovalAttention"_s}));
}

void TestDesktopPage::approvalWithdrawnElsewhereIsNotAnsweredTwice()
{
    PageBed p;
    QVERIFY(p.open());
    // This request uses id 5.
    p.bed.askFromAgent(
            5, u"item/commandExecution/requestApproval"_s, {{u"command"_s, u"make deploy"_s}});
    QVERIFY(waitUntil(
            [&] { return p.page->approvalDialog() && p.page->approvalDialog()->isVisible(); }));
    // Another workspace: the question of the one left is declined by the service, and its
    // dialog goes without answering it again.
    test::await(p.page->workspaces()->select(12));
    // The page was opened on access 11; selecting 12 makes it the service's active one.
    QVERIFY(waitUntil([&] { return p.service().activeAccessId() == 12; }));
    QVERIFY(waitUntil([&] { return !p.page->approvalDialog(); }));
    // Gives 100 ms for any second answer to arrive before the answers are counted.
    test::spin(100ms);
    QCOMPARE(p.bed.answersToAgent().size(), 1);
    // The only answer is the service's decline.
    QCOMPARE(p.bed.answersToAgent().constFirst().value(u"result"_s).toObject(),
             (QJsonObject{{u"decision"_s, u"decline"_s}}));
}

void TestDesktopPage::activityPanelDocksOrOpensAsADialog()
{
    PageBed p;
    QVERIFY(p.open(1500, 900));
    QVERIFY(p.openConversation());
    // The turn's first step opens the activity panel at the service.
    p.typeAndSend(u"Rapor hazırla"_s);
    // The turn's run: its first step opens the panel, docked on this wide window.
    QVERIFY(waitUntil(
            [&] { return p.service().runView().has_value() && p.service().activityPanelOpen(); }));
    // Applies the pending frame so the panel's visibility and width are current.
    p.page->flushFrame();
    QVERIFY(p.page->dockedPanel()->isVisibleTo(p.page.get()));
    // 690 pixels for this 1500-wide page; at 1300 wide the width is compared to panelWidth(1300)
    // further down.
    QCOMPARE(p.page->dockedPanel()->width(), 690);
    // The header's activity button hides while the panel is docked.
    QVERIFY(!p.page->header()->button(u"Wren etkinliği"_s)->isVisibleTo(p.page.get()));
    // Only the prefix is fixed; the run number after '#' varies.
    QVERIFY(p.page->dockedPanel()->statusLine()->text().startsWith(
            u"Bağlantı bekleniyor · Çalışma #"_s));

    // Narrow: no docked panel; the header offers it, and it opens as a dialog at the right edge.
    p.page->resize(1000, 800);
    // At 1000 wide the docked panel hides while the service still has it open.
    QVERIFY(waitUntil([&] { return !p.page->dockedPanel()->isVisibleTo(p.page.get()); }));
    QToolButton *activity = p.page->header()->button(u"Wren etkinliği"_s);
    QVERIFY(activity->isVisibleTo(p.page.get()));
    activity->click();
    QVERIFY(waitUntil(
            [&] { return p.page->activityDialog() && p.page->activityDialog()->isVisible(); }));
    // The dialog is 460 wide and as tall as the 800-pixel page, with its right edge on the page's
    // right edge.
    ActivityPanelDialog *dialog = p.page->activityDialog();
    QCOMPARE(dialog->width(), 460);
    QCOMPARE(dialog->height(), 800);
    QCOMPARE(dialog->geometry().right(), p.page->geometry().right());
    // The dialog and the docked panel are never shown together.
    QVERIFY(!p.page->dockedPanel()->isVisibleTo(p.page.get()));

    // Closing the dialog closes the panel at the service.
    dialog->panel()->closeButton()->click();
    QVERIFY(waitUntil([&] { return !p.page->activityDialog(); }));
    // Closing the dialog closes the panel at the service, not only the window.
    QVERIFY(!p.service().activityPanelOpen());

    // Wide again: the panel stays closed until asked for, then docks.
    p.page->resize(1300, 800);
    p.page->flushFrame();
    // The page is wide again, but the service has the panel closed, so it does not dock by itself.
    QVERIFY(!p.page->dockedPanel()->isVisibleTo(p.page.get()));
    p.page->header()->button(u"Wren etkinliği"_s)->click();
    QVERIFY(waitUntil([&] { return p.page->dockedPanel()->isVisibleTo(p.page.get()); }));
    // The docked width follows the page width through panelWidth.
    QCOMPARE(p.page->dockedPanel()->width(), WrenActivityPanel::panelWidth(1300));
    // Opened on a wide page, it docks and no dialog appears.
    QVERIFY(!p.page->activityDialog());
}

void TestDesktopPage::streamedAnswerIsRenderedOncePerFrame()
{
    PageBed p;
    QVERIFY(p.open());
    QVERIFY(p.openConversation());
    p.typeAndSend(u"Bir tablo yaz"_s);
    // The turn runs before any delta is sent.
    QVERIFY(waitUntil(
            [&] { return p.service().currentTurnId().has_value() && !p.service().busy(); }));

    // Many deltas between two frames are one change of the list.
    MessageListModel *model = p.page->messageList()->messages();
    // Each dataChanged signal counts as one update of the list.
    QSignalSpy rowChanges(model, &QAbstractItemModel::dataChanged);
    QStringList pieces;
    // 40 pieces, each a line with inline code and bold text followed by a blank line.
    for (int i = 0; i < 40; ++i)
        pieces.append(u"Satır %1 `kod` **kalın**\n\n"_s.arg(i));
    // Not completed, so the turn keeps streaming; the prompt puts the user's row at 0 and the
    // answer at 1.
    p.answer(u"turn-1"_s, u"item-1"_s, pieces, false, u"Bir tablo yaz"_s);
    QVERIFY(waitUntil([&] {
        // Waits until all the pieces have arrived: the answer's length equals the joined length.
        return model->rowCount() == 2
               && model->message(1).text.size() == pieces.join(QString()).size();
    }));
    // Fewer than 20 updates for 40 deltas; on failure the count is printed.
    QVERIFY2(rowChanges.size() < pieces.size() / 2, qPrintable(QString::number(rowChanges.size())));

    // The list follows the end while it streams.
    QVERIFY(p.page->messageList()->stickToBottom());
    // While sticking, the view ends at the scroll bar's maximum.
    QScrollBar *scroll = p.page->messageList()->verticalScrollBar();
    QVERIFY(waitUntil(
            [&] { return scroll->maximum() > 0 && scroll->value() == scroll->maximum(); }));
    // Scrolled up by more than 80 pixels it stays where the user left it.
    scroll->setValue(0);
    // Scrolling to the top turns sticking off.
    QVERIFY(!p.page->messageList()->stickToBottom());
    p.answer(u"turn-1"_s, u"item-1"_s, {u"daha fazla\n\n"_s}, false);
    // 60 ms lets a frame pass with the new text in it.
    test::spin(60ms);
    // The position is kept while the answer grows.
    QCOMPARE(scroll->value(), 0);

    // The user's message and the answer, the answer as Markdown.
    QCOMPARE(model->message(0).author, u"Siz"_s);
    QCOMPARE(model->message(1).author, u"Codex"_s);
    // The answer's layout comes from the view's delegate for row 1.
    const MessageLayout *layout = p.page->messageList()->messageDelegate()->layoutOf(
            model->index(1));
    QVERIFY(layout);
    QCOMPARE(layout->kind(), MessageLayout::Kind::Markdown);
    // The 40 formatted lines render into more than 10 segments.
    QVERIFY(layout->segmentCount() > 10);
}

// Widgets need a QApplication; the moc include is required because the Q_OBJECT class is declared
// in this .cpp file.
ORVANE_TEST_MAIN_APP(QApplication, TestDesktopPage)
#include "tst_desktoppage.moc"
