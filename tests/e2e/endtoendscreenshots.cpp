// Pictures of the application through its real window, for looking at them: the whole program
// as main() builds it (tests/e2e/programbed.h) against the local cloud and the real agent CLI
// answering from the scripted model. A user with a second factor walks through it:
//   e2e-signin.png            the sign-in screen
//   e2e-challenge.png         the second-factor step
//   e2e-connect.png           the connect screen while the agent starts
//   e2e-desktop-page.png      the desktop page with a streamed Markdown answer
//   e2e-approval.png          the approval dialog over the page (the model asks to run a command)
//   e2e-narrow-activity.png   a narrow window with the activity panel as a dialog
// Usage: orvane_endtoend_screenshots [output directory] (default build/screenshots), offscreen, inside
// scripts/lib/test-session (scripts/screenshots runs it so).
#include "programbed.h"

#include <mainwindow.h>

#include <codex/codexservice.h>
#include <ui/desktop/activitypaneldialog.h>
#include <ui/desktop/approvaldialog.h>
#include <ui/desktop/desktoppage.h>

#include <codex/realcodex.h>
#include <testsupport.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <cstdio>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The scripted model repeats the question after "You said: ", so the answer carries this
// Markdown.
const QString kQuestion = uR"(Nisan satışlarını özetler misin?

## Nisan özeti
**Toplam satış** geçen aya göre %12 arttı:
1. Zeytinyağı — 184 adet
2. Kekik balı — 121 adet

```sql
SELECT urun, SUM(adet) FROM siparis GROUP BY urun
```
Haftalık kırılım için `siparis` tablosu yeterli.)"_s;

QString g_directory;
int g_failures = 0;

// The window and the dialogs over it, as one picture (offscreen, a dialog is a window of its
// own that the window's picture leaves out).
void save(QWidget *window, const QString &name, const QList<QWidget *> &over = {})
{
    test::spin(200ms);
    QImage image = window->grab().toImage();
    if (!over.isEmpty()) {
        QPainter painter(&image);
        painter.fillRect(image.rect(), QColor(0, 0, 0, 110));
        const QPoint origin = window->mapToGlobal(QPoint(0, 0));
        for (QWidget *widget : over) {
            if (widget && widget->isVisible())
                painter.drawPixmap(widget->mapToGlobal(QPoint(0, 0)) - origin, widget->grab());
        }
    }
    const QString path = QDir(g_directory).filePath(u"e2e-"_s + name + u".png"_s);
    if (image.save(path)) {
        std::printf("wrote %s\n", qPrintable(path));
    } else {
        std::printf("could not write %s\n", qPrintable(path));
        ++g_failures;
    }
}

bool check(bool condition, const char *what)
{
    if (!condition) {
        std::printf("screenshots: %s did not happen\n", what);
        ++g_failures;
    }
    return condition;
}

bool checkStep(const QString &error, const char *what)
{
    if (!error.isEmpty())
        std::printf("screenshots: %s: %s\n", what, qPrintable(error));
    return check(error.isEmpty(), what);
}

int walk(ProgramBed &bed)
{
    if (!checkStep(bed.start(), "the program's start"))
        return 1;
    MainWindow *window = bed.window();
    AccountGate *gate = bed.gate();
    check(waitUntil([&] { return gate->screen() == AccountGate::Screen::SignIn; }, 30s),
          "the sign-in screen");
    save(window, u"signin"_s);

    if (!checkStep(bed.submitSignIn(kTwoStepEmail, kTwoStepPassword), "the sign-in"))
        return 1;
    QWidget *challenge = nullptr;
    check(waitUntil(
                  [&] {
                      challenge = gate->currentScreen()
                                          ? gate->currentScreen()->findChild<QWidget *>(
                                                  u"challenge"_s)
                                          : nullptr;
                      return challenge && challenge->isVisible();
                  },
                  30s),
          "the second-factor step");
    save(window, u"challenge"_s);

    auto *code = challenge ? challenge->findChild<QLineEdit *>(u"code"_s) : nullptr;
    if (!check(code != nullptr, "the code field"))
        return 1;
    code->setFocus();
    typeText(code, bed.cloud().currentTotp(kTwoStepEmail));
    QTest::mouseClick(findButton(challenge, u"verify"_s), Qt::LeftButton);
    // The connect screen shows while the account's services build and the agent starts.
    if (check(waitUntil([&] { return gate->screen() == AccountGate::Screen::Connect; }, 30s),
              "the connect screen"))
        save(window, u"connect"_s);
    if (!checkStep(bed.waitForDesktop(), "the desktop page"))
        return 1;
    if (!checkStep(bed.newConversation(), "a new conversation"))
        return 1;

    DesktopPage *page = bed.page();
    CodexService *service = bed.service();
    if (!checkStep(bed.typeAndSend(kQuestion), "the question"))
        return 1;
    check(waitUntil([&] { return !service->running(); }, 60s), "the answer");
    page->flushFrame();
    save(window, u"desktop-page"_s);

    if (!checkStep(bed.typeAndSend(fakemodel::shell(u"ls -la"_s)), "the command"))
        return 1;
    check(waitUntil([&] { return page->approvalDialog() && page->approvalDialog()->isVisible(); },
                    60s),
          "the approval dialog");
    save(window, u"approval"_s, {page->approvalDialog()});
    if (page->approvalDialog())
        QTest::mouseClick(page->approvalDialog()->onceButton(), Qt::LeftButton);
    check(waitUntil([&] { return !service->running(); }, 60s), "the command's end");

    window->resize(1000, 760);
    check(waitUntil([&] { return service->runView().has_value(); }, 10s), "a run to show");
    page->showActivityPanel();
    check(waitUntil([&] { return page->activityDialog() && page->activityDialog()->isVisible(); },
                    10s),
          "the activity panel as a dialog");
    page->flushFrame();
    save(window, u"narrow-activity"_s, {page->activityDialog()});
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Offscreen; scripts/screenshots may pass a screen of its own ("offscreen:configfile=…").
    if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(u"offscreen"_s))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Where the seed and the programs are, unless scripts/screenshots said so.
    if (qEnvironmentVariableIsEmpty("ORVANE_SOURCE_DIR"))
        qputenv("ORVANE_SOURCE_DIR", ORVANE_E2E_SOURCE_DIR);
    if (qEnvironmentVariableIsEmpty("ORVANE_BINARY_DIR"))
        qputenv("ORVANE_BINARY_DIR", ORVANE_E2E_BINARY_DIR);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QApplication::setQuitOnLastWindowClosed(false);
    g_directory = argc > 1 ? QString::fromLocal8Bit(argv[1])
                           : test::binaryPath(u"../screenshots"_s);
    QDir().mkpath(g_directory);
    if (realcodex::binary().isEmpty() || !realcodex::waitForSecretService()) {
        std::fprintf(
                stderr,
                "orvane_endtoend_screenshots: needs the agent CLI (scripts/setup) and a Secret "
                "Service (scripts/lib/test-session)\n");
        return 1;
    }
    int status = 0;
    {
        ProgramBed bed;
        status = walk(bed);
    }
    return status != 0 || g_failures > 0 ? 1 : 0;
}
