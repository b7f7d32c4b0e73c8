// The application end to end, through its real window offscreen: the local cloud, the real
// agent CLI answering from the scripted model, the real tool bridge. A user signs in on the
// sign-in screen (the keychain still naming connection records of another cloud, which the
// program replaces), picks a workspace, opens a conversation, reads the streamed answer, approves
// a command in the dialog and sees its result, and the agent reads the workspace's mirrored
// data through the tool bridge; quitting while a turn waits for an approval leaves no process
// behind, a whole conversation index, and the agent's question declined. The same walk with
// the keyboard alone: sign in, pick a workspace, open a conversation, send, approve, quit. Needs
// scripts/lib/test-session (the Secret Service holds the cloud session and the agent's ChatGPT
// credentials).
#include "programbed.h"

#include <account/accountgraph.h>
#include <mainwindow.h>

#include <codex/codexruntime.h>
#include <codex/codexservice.h>
#include <mirror/mirrorsyncservice.h>
#include <mirror/mirrortoolserver.h>
#include <storage/jsonconversationstore.h>
#include <ui/desktop/approvaldialog.h>
#include <ui/desktop/composeredit.h>
#include <ui/desktop/desktoppage.h>
#include <ui/desktop/facebutton.h>
#include <ui/desktop/messagelistmodel.h>
#include <ui/desktop/messagelistview.h>
#include <ui/desktop/workspaceselector.h>

#include <codex/realcodex.h>
#include <testsupport.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLocalSocket>
#include <QTest>

#include <csignal>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// ---- processes -------------------------------------------------------------------------------

struct ProcessInfo
{
    qint64 pid = 0;
    qint64 parent = 0;
    bool zombie = false;
};

std::optional<ProcessInfo> processInfo(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    return ProcessInfo{pid, fields.at(1).toLongLong(), fields.at(0) == "Z"};
}

bool processRuns(qint64 pid)
{
    const std::optional<ProcessInfo> info = processInfo(pid);
    return info && !info->zombie;
}

QString commandLine(qint64 pid)
{
    QFile file(u"/proc/%1/cmdline"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll().replace('\0', ' ')).trimmed();
}

// Every running process below `root`, depth first.
QList<qint64> descendantsOf(qint64 root)
{
    QMultiHash<qint64, qint64> children;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        if (const std::optional<ProcessInfo> info = processInfo(pid); info && !info->zombie)
            children.insert(info->parent, pid);
    }
    QList<qint64> found;
    QList<qint64> open{root};
    while (!open.isEmpty()) {
        const qint64 pid = open.takeLast();
        for (const qint64 child : children.values(pid)) {
            found.append(child);
            open.append(child);
        }
    }
    return found;
}

// This process's descendants that belong to the agent (its app-server child and all below it).
QList<qint64> agentProcesses()
{
    const qint64 self = QCoreApplication::applicationPid();
    QList<qint64> agent;
    for (const qint64 pid : descendantsOf(self)) {
        const std::optional<ProcessInfo> info = processInfo(pid);
        if (info && info->parent == self && commandLine(pid).contains(u" app-server"_s)) {
            agent.append(pid);
            agent.append(descendantsOf(pid));
        }
    }
    return agent;
}

bool accepts(const QString &socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    return socket.waitForConnected(2000);
}

// The agent's own record of a thread (its rollout file under the agent home), one JSON object
// a line.
QList<QJsonObject> agentRecord(const QString &agentHome, const QString &threadId)
{
    QDirIterator files(agentHome + u"/sessions"_s,
                       {u"rollout-*"_s + threadId + u".jsonl"_s},
                       QDir::Files,
                       QDirIterator::Subdirectories);
    return files.hasNext() ? realcodex::readJsonLines(files.next()) : QList<QJsonObject>();
}

// ---- the page ----------------------------------------------------------------------------------

QCoro::Task<ApprovalChoice> answerOf(Promise<ApprovalChoice> choice)
{
    co_return co_await choice;
}

QCoro::Task<QList<Conversation>> loadIndex(QString path)
{
    JsonConversationStore store(path);
    co_return co_await store.load();
}

// What the page's message list shows: "author: text" per row.
QStringList shownMessages(DesktopPage *page)
{
    const MessageListModel *model = page->messageList()->messages();
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row)
        rows.append(model->message(row).author + u": "_s + model->message(row).text);
    return rows;
}

QString lastShownText(DesktopPage *page)
{
    const MessageListModel *model = page->messageList()->messages();
    return model->rowCount() ? model->message(model->rowCount() - 1).text : QString();
}

// ---- the keyboard -----------------------------------------------------------------------------

// The window the keyboard types into: the active one (a pop-up menu while it is open).
QWindow *keyboardWindow()
{
    if (QWindow *focused = QGuiApplication::focusWindow())
        return focused;
    QWidget *active = QApplication::activeWindow();
    return active ? active->windowHandle() : nullptr;
}

// A key as the keyboard gives it, through the window's shortcuts to the focus.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    if (QWindow *window = keyboardWindow())
        QTest::keyClick(window, key, modifiers);
}

void typeKeys(const QString &text)
{
    for (const QChar character : text) {
        if (QWindow *window = keyboardWindow())
            QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(character), {});
    }
}

// What a screen reader says of the control with the focus.
QString focusName()
{
    QWidget *focused = QApplication::focusWidget();
    QAccessibleInterface *node = focused ? QAccessible::queryAccessibleInterface(focused) : nullptr;
    return node ? node->text(QAccessible::Name) : QString();
}

// The approval dialog open over the window, if any.
ApprovalDialog *openApprovalDialog(DesktopPage *page)
{
    ApprovalDialog *dialog = page ? page->approvalDialog() : nullptr;
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

} // namespace

class TestEndToEnd final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void signInTalkAndApproveACommand();
    void theWholeWalkWithTheKeyboardAlone();
    void quitWhileAnApprovalIsOpen_data();
    void quitWhileAnApprovalIsOpen();

private:
    // A program signed in, with the second workspace picked and a new conversation open.
    void startInConversation(ProgramBed &bed);
};

void TestEndToEnd::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
    if (realcodex::binary().isEmpty())
        ORVANE_MISSING_REAL_PART("the agent CLI is not installed (scripts/setup)");
    if (!realcodex::waitForSecretService())
        ORVANE_MISSING_REAL_PART("needs a Secret Service: run inside scripts/lib/test-session");
}

void TestEndToEnd::startInConversation(ProgramBed &bed)
{
    const QString started = bed.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QString signedIn = bed.signInThroughThePage(kUserEmail, kUserPassword);
    QVERIFY2(signedIn.isEmpty(), qPrintable(signedIn));
    const QString picked = bed.pickWorkspace(kSecondWorkspace);
    QVERIFY2(picked.isEmpty(), qPrintable(picked));
    const QString opened = bed.newConversation();
    QVERIFY2(opened.isEmpty(), qPrintable(opened));
}

void TestEndToEnd::signInTalkAndApproveACommand()
{
    QElapsedTimer clock;
    clock.start();
    ProgramBed bed;
    startInConversation(bed);
    if (QTest::currentTestFailed())
        return;
    qInfo("signed in, workspace picked, conversation open after %lld ms", clock.elapsed());
    DesktopPage *page = bed.page();
    CodexService *service = bed.service();
    QCOMPARE(service->activeAccessId(), std::optional<qint64>(kSecondWorkspaceId));

    // A Markdown question; the answer streams into the page and ends as the model's text.
    const QString question = u"Bugünün **özeti** nedir?\n- `kasa` kapanışı\n- üç randevu"_s;
    QString sent = bed.typeAndSend(question);
    QVERIFY2(sent.isEmpty(), qPrintable(sent));
    const QString answer = fakemodel::textReplyTo(question);
    QVERIFY2(waitUntil([&] { return !service->running() && lastShownText(page) == answer; }, 60s),
             qPrintable(shownMessages(page).join(u'\n')));
    QCOMPARE(shownMessages(page), (QStringList{u"Siz: "_s + question, u"Codex: "_s + answer}));

    // While an answer streams, the page shows what came so far, with the stop button.
    sent = bed.typeAndSend(fakemodel::stall(3));
    QVERIFY2(sent.isEmpty(), qPrintable(sent));
    const QString stalled = u"Working on it… done"_s;
    QVERIFY(waitUntil(
            [&] {
                const QString shown = lastShownText(page);
                return service->running() && !shown.isEmpty() && shown != stalled
                       && stalled.startsWith(shown);
            },
            60s));
    QVERIFY(page->stopButton()->isVisible());
    QVERIFY(!page->composer()->isEnabled());
    QVERIFY(waitUntil([&] { return !service->running(); }, 60s));
    QCOMPARE(lastShownText(page), stalled);
    QVERIFY(waitUntil([&] { return !page->stopButton()->isVisible(); }, 10s));

    // The model asks to run a command; the user allows it once in the dialog.
    const QString marker = bed.paths().sessionDirectory() + u"/e2e-approved.txt"_s;
    QFile::remove(marker);
    sent = bed.typeAndSend(fakemodel::shell(u"echo ORVANE_E2E > e2e-approved.txt"_s));
    QVERIFY2(sent.isEmpty(), qPrintable(sent));
    QVERIFY(waitUntil([&] { return openApprovalDialog(page) != nullptr; }, 60s));
    ApprovalDialog *dialog = openApprovalDialog(page);
    QCOMPARE(dialog->findChild<QLabel *>(u"approvalTitle"_s)->text(), u"Komut çalıştırma izni"_s);
    QVERIFY2(dialog->detailView()->toPlainText().contains(u"ORVANE_E2E"_s),
             qPrintable(dialog->detailView()->toPlainText()));
    QCOMPARE(dialog->declineButton()->text(), u"Reddet"_s);
    QVERIFY(dialog->sessionButton());
    QVERIFY(service->running());
    QVERIFY2(!QFile::exists(marker), "the command ran before it was approved");
    QTest::mouseClick(dialog->onceButton(), Qt::LeftButton);

    QVERIFY(waitUntil([&] { return !service->running(); }, 60s));
    QVERIFY(!openApprovalDialog(page));
    QFile ran(marker);
    QVERIFY2(ran.open(QIODevice::ReadOnly), "the approved command did not run");
    QCOMPARE(ran.readAll().trimmed(), QByteArray("ORVANE_E2E"));
    QVERIFY2(lastShownText(page).startsWith(u"TOOL-RESULT:"_s), qPrintable(lastShownText(page)));
    QCOMPARE(service->lastError(), std::nullopt);

    // The agent reads the workspace's data through the tool bridge, from the local mirror of
    // the picked workspace.
    qsizetype customers = 0;
    const QJsonArray served = bed.cloud()
                                      .call("GET",
                                            u"/__admin/mirror/rows?accessID=%1"_s.arg(
                                                    kSecondWorkspaceId))
                                      .value(u"body"_s)
                                      .toObject()
                                      .value(u"data"_s)
                                      .toObject()
                                      .value(u"tables"_s)
                                      .toObject()
                                      .value(u"customers"_s)
                                      .toArray();
    for (const QJsonValue &row : served)
        customers += row.toObject().value(u"isDeleted"_s).toBool() ? 0 : 1;
    QVERIFY(customers > 0);
    MirrorSyncService *mirror = bed.graph()->mirror();
    QVERIFY(waitUntil(
            [&] {
                // "Ready" shows for a few seconds only and then gives way to idle; on a
                // loaded machine the walk above can outlast it.
                const MirrorSyncPhase phase = mirror->progress().phase;
                return mirror->accessID() == kSecondWorkspaceId
                       && (phase == MirrorSyncPhase::Ready || phase == MirrorSyncPhase::Idle);
            },
            60s));
    sent = bed.typeAndSend(fakemodel::toolCall(
            u"query_orvane_data"_s, {{u"sql"_s, u"SELECT COUNT(*) AS n FROM customers"_s}}));
    QVERIFY2(sent.isEmpty(), qPrintable(sent));
    QVERIFY(waitUntil([&] { return !service->running(); }, 60s));
    const QString result = lastShownText(page);
    QVERIFY2(result.startsWith(u"TOOL-RESULT:"_s), qPrintable(result));
    QVERIFY2(result.contains(u"\"workspaceID\":%1"_s.arg(kSecondWorkspaceId))
                     && result.contains(u"\"rows\":[{\"n\":%1}]"_s.arg(customers)),
             qPrintable(result));
    qInfo("whole walk: %lld ms", clock.elapsed());
}

void TestEndToEnd::theWholeWalkWithTheKeyboardAlone()
{
    // The walk ends with the Quit key, which the offscreen platform does not bind.
    if (QKeySequence(QKeySequence::Quit).isEmpty())
        QSKIP("this platform binds no Quit key: run by tst_endtoend_keyboard (Xvfb)");
    QElapsedTimer clock;
    clock.start();
    ProgramBed bed;
    const QString started = bed.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const auto waitForFocus = [](const QString &name) {
        return waitUntil([&] { return focusName() == name; }, 60s);
    };

    // The sign-in screen starts in "E-posta"; Tab to "Parola", Enter signs in.
    QVERIFY2(waitForFocus(u"E-posta"_s), qPrintable(focusName()));
    typeKeys(kUserEmail);
    press(Qt::Key_Tab);
    QCOMPARE(focusName(), u"Parola"_s);
    typeKeys(kUserPassword);
    press(Qt::Key_Return);
    const QString desktop = bed.waitForDesktop();
    QVERIFY2(desktop.isEmpty(), qPrintable(desktop));
    DesktopPage *page = bed.page();
    CodexService *service = bed.service();

    // The page starts on "Yeni konuşma" (no conversation is open). Shift+Tab reaches the
    // workspace picker once the list is there; Space opens its menu, the arrows and Enter pick.
    QVERIFY2(waitForFocus(u"Yeni konuşma"_s), qPrintable(focusName()));
    QVERIFY(waitUntil([&] { return page->workspaceSelector()->pickButton()->isEnabled(); }, 30s));
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY2(focusName().startsWith(u"Çalışma alanı: "_s), qPrintable(focusName()));
    press(Qt::Key_Space);
    QVERIFY(waitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    QVERIFY(waitUntil([&] { return service->activeAccessId() == kSecondWorkspaceId; }, 30s));
    QVERIFY(waitForFocus(u"Çalışma alanı: "_s + kSecondWorkspace));

    // Tab to "Yeni konuşma", Space: the new conversation opens with the focus in the composer.
    press(Qt::Key_Tab);
    QCOMPARE(focusName(), u"Yeni konuşma"_s);
    press(Qt::Key_Space);
    QVERIFY2(waitForFocus(u"Mesajınızı yazın…"_s), qPrintable(focusName()));
    QVERIFY(service->conversation());

    // Enter sends; the model asks to run a command.
    const QString marker = bed.paths().sessionDirectory() + u"/e2e-keyboard.txt"_s;
    QFile::remove(marker);
    typeKeys(fakemodel::shell(u"echo KLAVYE > e2e-keyboard.txt"_s));
    press(Qt::Key_Return);
    QVERIFY(waitUntil([&] { return openApprovalDialog(page) != nullptr; }, 60s));
    QVERIFY(waitUntil([&] { return QApplication::activeWindow() == openApprovalDialog(page); }));
    QCOMPARE(focusName(), u"Reddet"_s);
    // Enter approves nothing.
    press(Qt::Key_Return);
    test::spin(300ms);
    QVERIFY(openApprovalDialog(page));
    QVERIFY(!QFile::exists(marker));
    // Tab, Tab, Space: allowed once.
    press(Qt::Key_Tab);
    QCOMPARE(focusName(), u"Bu oturumda izin ver"_s);
    press(Qt::Key_Tab);
    QCOMPARE(focusName(), u"Bir kez izin ver"_s);
    press(Qt::Key_Space);
    QVERIFY(waitUntil([&] { return !service->running() && !openApprovalDialog(page); }, 60s));
    QFile ran(marker);
    QVERIFY2(ran.open(QIODevice::ReadOnly), "the approved command did not run");
    QCOMPARE(ran.readAll().trimmed(), QByteArray("KLAVYE"));
    // The turn is over: the focus is in the composer again.
    QVERIFY2(waitForFocus(u"Mesajınızı yazın…"_s), qPrintable(focusName()));

    // Ctrl+Q quits: the window closes through the program's way out.
    press(Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(waitUntil([&] { return bed.window() == nullptr; }, 30s));
    QVERIFY(agentProcesses().isEmpty());
    qInfo("the keyboard walk: %lld ms", clock.elapsed());
}

void TestEndToEnd::quitWhileAnApprovalIsOpen_data()
{
    QTest::addColumn<bool>("terminate");
    QTest::newRow("the window closes") << false;
    QTest::newRow("SIGTERM") << true;
}

void TestEndToEnd::quitWhileAnApprovalIsOpen()
{
    QFETCH(bool, terminate);
    QElapsedTimer clock;
    clock.start();
    ProgramBed bed;
    startInConversation(bed);
    if (QTest::currentTestFailed())
        return;
    DesktopPage *page = bed.page();
    CodexService *service = bed.service();
    const QString conversationId = service->conversation()->id;
    const QString index = bed.paths().conversationsFile(kUserId);

    const QString sent = bed.typeAndSend(fakemodel::shell(u"echo QUIT > e2e-quit.txt"_s));
    QVERIFY2(sent.isEmpty(), qPrintable(sent));
    QVERIFY(waitUntil([&] { return openApprovalDialog(page) != nullptr; }, 60s));
    QVERIFY(service->running());
    const Promise<ApprovalChoice> choice = openApprovalDialog(page)->choice();
    const QList<qint64> agent = agentProcesses();
    QVERIFY2(!agent.isEmpty(), "no agent child found");
    const QString toolSocket = bed.graph()->toolServer()->socketPath();
    QVERIFY(accepts(toolSocket));

    QElapsedTimer quitClock;
    quitClock.start();
    if (terminate)
        QCOMPARE(::kill(pid_t(QCoreApplication::applicationPid()), SIGTERM), 0);
    else
        bed.window()->close();
    QVERIFY(waitUntil([&] { return bed.window() == nullptr; }, 30s));
    qInfo("the window was gone %lld ms after the quit", quitClock.elapsed());

    // No process of the agent is left, and nothing listens on the tool server's socket.
    for (const qint64 pid : agent)
        QVERIFY2(!processRuns(pid),
                 qPrintable(u"still runs: %1 %2"_s.arg(pid).arg(commandLine(pid))));
    QVERIFY(agentProcesses().isEmpty());
    QVERIFY(!accepts(toolSocket));
    QVERIFY2(!QFile::exists(bed.paths().sessionDirectory() + u"/e2e-quit.txt"_s),
             "the command ran although nobody approved it");

    // The question was declined, not left waiting: the dialog answered "Reddet", and the
    // agent's own record of the thread ends the command declined and the turn aborted.
    QCOMPARE(test::await(answerOf(choice), 1s), ApprovalChoice::Decline);
    const QList<QJsonObject> record = agentRecord(bed.paths().codexHome(), conversationId);
    QVERIFY2(!record.isEmpty(), "the agent kept no record of the thread");
    QString commandStatus;
    bool aborted = false;
    for (const QJsonObject &line : record) {
        const QJsonObject payload = line.value(u"payload"_s).toObject();
        const QString type = payload.value(u"type"_s).toString();
        const QJsonObject item = payload.value(u"item"_s).toObject();
        if (type == u"item_completed" && item.value(u"type"_s).toString() == u"CommandExecution"
            && item.value(u"command"_s).toArray().contains(u"echo QUIT > e2e-quit.txt"_s))
            commandStatus = item.value(u"status"_s).toString();
        aborted = aborted || type == u"turn_aborted";
    }
    QCOMPARE(commandStatus, u"declined"_s);
    QVERIFY(aborted);

    // The conversation index is whole: readable JSON with the open conversation.
    QFile file(index);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    const QList<Conversation> stored = test::await(loadIndex(index));
    QVERIFY(std::any_of(stored.cbegin(), stored.cend(), [&](const Conversation &conversation) {
        return conversation.id == conversationId;
    }));
    const QStringList leftovers = QDir(QFileInfo(index).path())
                                          .entryList({QFileInfo(index).fileName() + u".*"_s},
                                                     QDir::Files | QDir::Hidden);
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(u", "_s)));
    qInfo("whole case: %lld ms", clock.elapsed());
}

ORVANE_TEST_MAIN_APP(QApplication, TestEndToEnd)
#include "tst_endtoend.moc"
