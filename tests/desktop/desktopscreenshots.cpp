// Pictures of the desktop page's main states for looking at, written as PNG files:
//   desktop-page.png           a streamed Markdown answer, the run's steps docked at the right
//   desktop-approval.png       the approval dialog over the page
//   desktop-narrow-activity.png a narrow window with the activity panel as a dialog
//   desktop-account-menu.png   the Codex account menu above the account bar
//   desktop-focus-*.png        the keyboard's focus on "Durdur", a conversation, a message,
//                              "Gönder", the workspace picker
// Usage: orvane_desktop_screenshots [output directory] (default build/screenshots). Runs the
// local cloud stand-in and the fake agent, offscreen.
#include "desktopbed.h"

#include <orvaneapp.h>
#include <ui/desktop/accountbar.h>
#include <ui/desktop/activitypaneldialog.h>
#include <ui/desktop/approvaldialog.h>
#include <ui/desktop/composeredit.h>
#include <ui/desktop/conversationlist.h>
#include <ui/desktop/desktoppage.h>
#include <ui/desktop/facebutton.h>
#include <ui/desktop/messagelistview.h>
#include <ui/desktop/workspaceselector.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cstdio>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The answer mixes a heading, bold text, a numbered list, a quote, an SQL code block, a table and
// inline code, so the picture shows each Markdown form.
const QString kAnswer = uR"(## Nisan satış özeti

Bu ay **toplam satış** geçen aya göre %12 arttı. En çok satan üç ürün:

1. Organik zeytinyağı — 184 adet
2. Kekik balı — 121 adet
3. Kuru incir — 97 adet

> Not: İade edilen siparişler bu rakamlara dahil değildir.

Veriyi yerel kopyadan şu sorguyla aldım:

```sql
SELECT product_name, SUM(quantity) AS adet
FROM order_lines
WHERE ordered_at >= '2026-04-01'
GROUP BY product_name
ORDER BY adet DESC
LIMIT 3;
```

| Ürün | Adet | Ciro |
|---|---:|---:|
| Zeytinyağı | 184 | 46.000 ₺ |
| Kekik balı | 121 | 30.250 ₺ |

İsterseniz `order_lines` tablosundan haftalık bir kırılım da çıkarabilirim.
)"_s;

// The page's window and the dialogs over it, as one picture.
QImage composite(QWidget *window, const QList<QWidget *> &over, bool dim)
{
    // The page window is grabbed first. Dialogs are separate windows, so they are painted over it
    // afterwards.
    QImage image = window->grab().toImage();
    QPainter painter(&image);
    // Translucent black (alpha 110 of 255) darkens the page behind a dialog.
    if (dim)
        painter.fillRect(image.rect(), QColor(0, 0, 0, 110));
    // Each widget's screen position minus the window's gives where it sits within the window
    // image.
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    for (QWidget *widget : over) {
        // Null or hidden widgets are skipped, so a dialog that failed to appear leaves only the
        // page.
        if (widget && widget->isVisible())
            painter.drawPixmap(widget->mapToGlobal(QPoint(0, 0)) - origin, widget->grab());
    }
    return image;
}

bool save(const QImage &image, const QString &directory, const QString &name)
{
    const QString path = QDir(directory).filePath(name);
    const bool saved = image.save(path);
    // The outcome is printed for every file. The return value feeds the exit status.
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

// One bed with a page window over it. Only the top window is deleted, in the destructor.
struct Scene
{
    DesktopBed bed;
    OrvaneApp *root = nullptr;
    DesktopPage *page = nullptr;

    // Steps in order: sign in; build the service with three stored conversations; show the page;
    // wait for its workspace; click the first conversation; wait until it is loaded. Returns false
    // at the first step that fails.
    bool open(int width, int height)
    {
        if (!bed.start())
            return false;
        CodexService &service = bed.service(
                {storedConversation(u"thread-1"_s, u"Nisan satış özeti"_s),
                 storedConversation(u"thread-2"_s, u"Kargo gecikmeleri için müşteri yanıtları"_s),
                 storedConversation(u"thread-3"_s, u"Instagram yorum otomasyonu"_s)});
        page = new DesktopPage(&service, bed.session);
        root = new OrvaneApp(page);
        root->setWindowTitle(OrvaneApp::title());
        root->resize(width, height);
        root->show();
        if (!QTest::qWaitForWindowExposed(root))
            return false;
        // 11 is the access id storedConversation gives by default.
        if (!waitUntil([&] { return service.activeAccessId() == 11; }))
            return false;
        page->flushFrame();
        ConversationList *list = page->conversationList();
        // The click lands in the centre of the first item's rectangle, in viewport coordinates.
        QTest::mouseClick(
                list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        return waitUntil([&] { return service.conversation() && !service.busy(); });
    }
    ~Scene() { delete root; }

    // Sends the prompt, then plays the agent's side: the user message, the answer in 40-character
    // pieces, and a completed tool call. The turn is left unfinished, so the page still shows it
    // as running.
    void streamAnswer(const QString &prompt)
    {
        CodexService &service = *bed.codex;
        page->flushFrame();
        page->composer()->setPlainText(prompt);
        page->send();
        waitUntil([&] { return service.currentTurnId().has_value() && !service.busy(); });
        const QString thread = service.conversation()->id;
        bed.notifyFromAgent(u"item/completed"_s,
                            {{u"threadId"_s, thread},
                             {u"item"_s,
                              QJsonObject{{u"type"_s, u"userMessage"_s},
                                          {u"id"_s, u"user-1"_s},
                                          {u"content"_s,
                                           QJsonArray{QJsonObject{{u"type"_s, u"text"_s},
                                                                  {u"text"_s, prompt}}}}}}});
        // A 600-character answer would arrive in 15 pieces. mid() cuts the last piece short when
        // fewer than 40 characters remain.
        for (qsizetype at = 0; at < kAnswer.size(); at += 40)
            bed.notifyFromAgent(u"item/agentMessage/delta"_s,
                                {{u"threadId"_s, thread},
                                 {u"turnId"_s, u"turn-1"_s},
                                 {u"itemId"_s, u"item-1"_s},
                                 {u"delta"_s, kAnswer.mid(at, 40)}});
        // The completed tool call gives the run a step to show in the activity panel.
        bed.notifyFromAgent(u"item/completed"_s,
                            {{u"threadId"_s, thread},
                             {u"item"_s,
                              QJsonObject{{u"type"_s, u"mcpToolCall"_s},
                                          {u"tool"_s, u"query_orvane_data"_s},
                                          {u"status"_s, u"completed"_s}}}});
        settle();
    }

    // Spin, flush, spin again, so that queued events and the flushed frame are both painted before
    // a grab.
    void settle()
    {
        test::spin(120ms);
        page->flushFrame();
        test::spin(60ms);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    // Offscreen; scripts/screenshots may pass a screen of its own ("offscreen:configfile=…").
    if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(u"offscreen"_s))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Makes the service start the fake agent; this has to be in place before any Scene builds its
    // service.
    qputenv("ORVANE_CODEX_BINARY", ORVANE_FAKE_AGENT_PATH);
    QApplication app(argc, argv);
    // The output directory is the first argument, or the default under the build tree.
    const QString directory = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                       : QStringLiteral(ORVANE_BINARY_DIR "/../screenshots");
    QDir().mkpath(directory);
    // A failed save clears `ok` but does not stop the run, so every picture is still attempted.
    bool ok = true;

    {
        // The first scene lives in its own block so it is gone before the second, narrow one is
        // built.
        Scene scene;
        // The preferred window, or what fits on a smaller screen.
        const QSize size = QSize(1500, 900).boundedTo(
                QApplication::primaryScreen()->availableGeometry().size());
        if (!scene.open(size.width(), size.height())) {
            std::fprintf(stderr, "the desktop page did not come up\n");
            return 1;
        }
        scene.streamAnswer(u"Nisan ayı satışlarını özetler misin?"_s);
        ok &= save(composite(scene.root, {}, false), directory, u"desktop-page.png"_s);

        // The agent asks to run a command, which opens the approval dialog over the page.
        scene.bed.askFromAgent(
                u"req-1"_s,
                u"item/commandExecution/requestApproval"_s,
                {{u"threadId"_s, u"thread-1"_s},
                 {u"command"_s,
                  u"python3 scripts/weekly_report.py --month 2026-04 --out rapor.xlsx"_s}});
        waitUntil([&] {
            return scene.page->approvalDialog() && scene.page->approvalDialog()->isVisible();
        });
        scene.settle();
        // `true` dims the page behind the dialog.
        ok &= save(composite(scene.root, {scene.page->approvalDialog()}, true),
                   directory,
                   u"desktop-approval.png"_s);
        // Approving once answers the request and closes the dialog before the next pictures are
        // taken.
        scene.page->approvalDialog()->onceButton()->click();
        scene.settle();

        // The account menu is a pop-up window of its own, so it is passed to composite() to be
        // painted over the page.
        QMenu *menu = scene.page->accountBar()->openMenu(AccountBar::Menu::Codex);
        scene.settle();
        ok &= save(composite(scene.root, {menu}, false), directory, u"desktop-account-menu.png"_s);
        menu->close();

        // Where the keyboard is, moved there with Tab: on "Durdur" while the answer runs; then
        // on a conversation of the list, on the latest message, on "Gönder", on the workspace
        // picker.
        const auto tabTo = [&](QWidget *target) {
            // At most 40 Tabs. If the target is never reached, the picture shows wherever the
            // focus ended up.
            for (int i = 0; i < 40 && QApplication::focusWidget() != target; ++i)
                QTest::keyClick(scene.root->windowHandle(), Qt::Key_Tab);
            scene.settle();
        };
        // The turn is still running here, so the stop button is in the Tab order.
        tabTo(scene.page->stopButton());
        ok &= save(composite(scene.root, {}, false), directory, u"desktop-focus-stop.png"_s);
        const QString thread = scene.bed.codex->conversation()->id;
        // The turn now completes, carrying the whole answer as one item, which ends the run before
        // the remaining focus pictures.
        scene.bed.notifyFromAgent(
                u"turn/completed"_s,
                {{u"threadId"_s, thread},
                 {u"turn"_s,
                  QJsonObject{{u"id"_s, u"turn-1"_s},
                              {u"status"_s, u"completed"_s},
                              {u"items"_s,
                               QJsonArray{QJsonObject{{u"type"_s, u"agentMessage"_s},
                                                      {u"id"_s, u"item-1"_s},
                                                      {u"text"_s, kAnswer}}}}}}});
        waitUntil([&] { return !scene.bed.codex->running(); });
        scene.settle();
        ConversationList *list = scene.page->conversationList();
        tabTo(list);
        // Down moves the list's current entry, so the focused row is drawn.
        QTest::keyClick(scene.root->windowHandle(), Qt::Key_Down);
        scene.settle();
        ok &= save(
                composite(scene.root, {}, false), directory, u"desktop-focus-conversation.png"_s);
        tabTo(scene.page->messageList());
        ok &= save(composite(scene.root, {}, false), directory, u"desktop-focus-message.png"_s);
        tabTo(scene.page->sendButton());
        ok &= save(composite(scene.root, {}, false), directory, u"desktop-focus-send.png"_s);
        tabTo(scene.page->workspaceSelector()->pickButton());
        ok &= save(composite(scene.root, {}, false), directory, u"desktop-focus-workspace.png"_s);
    }
    {
        Scene scene;
        // 1000×760 is the narrow window in which the activity panel opens as a dialog.
        if (!scene.open(1000, 760))
            return 1;
        scene.streamAnswer(u"Nisan ayı satışlarını özetler misin?"_s);
        scene.page->showActivityPanel();
        waitUntil([&] {
            return scene.page->activityDialog() && scene.page->activityDialog()->isVisible();
        });
        scene.settle();
        ok &= save(composite(scene.root, {scene.page->activityDialog()}, true),
                   directory,
                   u"desktop-narrow-activity.png"_s);
    }
    // Exits with 1 if any picture could not be written.
    return ok ? 0 : 1;
}
