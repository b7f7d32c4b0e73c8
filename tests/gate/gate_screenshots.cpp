// Pictures of the gate's screens for looking at them: sign-in (and its password's eye with the
// keyboard's focus), registration, the second-factor
// step, the connect screen in its states and the sign-out question. Drives the real window
// offscreen like a user, against the local cloud with the demo seed and the fake agent.
//
//     QT_QPA_PLATFORM=offscreen scripts/lib/test-session build/dev/tests/gate/gate_screenshots [dir]
//
// The pictures go to `dir` (default: build/screenshots of the build tree).
#include "gatebed.h"

#include <mainwindow.h>
#include <orvaneapp.h>

#include <codex/codexservice.h>
#include <ui/connectscreen.h>
#include <ui/signoutconfirmdialog.h>

#include <testsupport.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Set once in main, before any save.
QString g_directory;
// Counts failed saves and checks. The run still takes the remaining pictures, and any failure
// makes main return 1.
int g_failures = 0;

void save(QWidget *widget, const QString &name)
{
    // Spins the event loop so pending layout and painting settle before the grab. The name
    // "signin" becomes dir/gate-signin.png, and a failed save is printed and counted but does not
    // stop the run.
    test::spin(150ms);
    const QString path = g_directory + u"/gate-"_s + name + u".png"_s;
    if (widget->grab().save(path)) {
        std::printf("saved %s\n", qPrintable(path));
    } else {
        std::printf("could not save %s\n", qPrintable(path));
        ++g_failures;
    }
}

// Returns the condition, so a caller can skip steps that depend on it, as with the sign-out
// dialog.
bool check(bool condition, const char *what)
{
    if (!condition) {
        std::printf("screenshots: %s did not happen\n", what);
        ++g_failures;
    }
    return condition;
}

void fill(QWidget *root, const QString &field, const QString &text)
{
    // A missing field or button is ignored silently, and the next check or picture shows the
    // effect.
    if (auto *edit = root->findChild<QLineEdit *>(field))
        edit->setText(text);
}

void press(QWidget *root, const QString &button)
{
    if (auto *found = root->findChild<QPushButton *>(button))
        found->click();
}

// Tab (or Shift+Tab) `times`, as the keyboard gives it: focus drawn for the keyboard shows.
void tab(QWidget *window, int times, bool back = false)
{
    // Keys go to the QWindow, not a widget, so they pass through the window's own focus handling.
    // The short spin lets the focus frame repaint.
    for (int i = 0; i < times; ++i)
        QTest::keyClick(window->windowHandle(),
                        back ? Qt::Key_Backtab : Qt::Key_Tab,
                        back ? Qt::ShiftModifier : Qt::NoModifier);
    test::spin(50ms);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // A fixed 96 DPI keeps the pictures the same size on every machine.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // Keeps the application alive after the window closes, so the final wait can watch the close
    // finish.
    QApplication::setQuitOnLastWindowClosed(false);
    g_directory = argc > 1 ? QString::fromLocal8Bit(argv[1]) : test::binaryPath(u"screenshots"_s);
    QDir().mkpath(g_directory);
    // Set before any service is built, so agents start from the fake agent binary.
    qputenv("ORVANE_CODEX_BINARY", ORVANE_FAKE_AGENT_PATH);

    GateBed bed(test::sourcePath(u"tools/devcloud/demo-seed.json"_s));
    // Without the local cloud there is nothing to picture, so the run exits with 1.
    if (!bed.start())
        return 1;
    // The demo user's agent has no ChatGPT account yet.
    QJsonObject scenario = connectedScenario();
    scenario.insert(u"account"_s, QJsonValue::Null);
    bed.agent(u"1"_s).setScenario(scenario);

    auto *window = new MainWindow;
    auto *gate = new AccountGate(bed.session, bed.serviceFactory(), bed.pageFactory());
    auto *root = new OrvaneApp(gate);
    window->setCentralWidget(root);
    window->setCloseHandler([root] { return root->onWindowClose(); });
    window->show();
    // The first picture waits for the session check, so it shows the sign-in form rather than a
    // loading state.
    check(waitUntil([&] { return bed.session->checked(); }), "the session check");
    save(window, u"signin"_s);
    // Tab, Tab from "E-posta": the password's eye with the keyboard's focus on it.
    tab(window, 2);
    save(window, u"signin-focus-eye"_s);
    tab(window, 1);
    save(window, u"signin-focus-main"_s);
    tab(window, 1);
    save(window, u"signin-focus-text"_s);

    fill(window, u"email"_s, u"demo@orvane.local"_s);
    // A password the seed refuses, so the sign-in ends in an error.
    fill(window, u"password"_s, u"yanlış"_s);
    press(window, u"submit"_s);
    check(waitUntil([&] { return bed.session->error().has_value() && !bed.session->busy(); }),
          "the refused sign-in");
    save(window, u"signin-error"_s);

    press(window, u"toggleMode"_s);
    fill(window, u"email"_s, u"yeni"_s);
    // toggleMode switches to registration, and the rules arrive asynchronously before submit is
    // pressed.
    check(waitUntil([&] { return bed.session->authConfig().has_value() && !bed.session->busy(); }),
          "the registration rules");
    press(window, u"submit"_s);
    if (auto *terms = window->findChild<QCheckBox *>(u"policy:terms"_s))
        terms->setChecked(true);
    save(window, u"register"_s);
    // Back to sign-in for the next user.
    press(window, u"toggleMode"_s);

    // This user's sign-in asks for a second factor, as the check below expects.
    fill(window, u"email"_s, u"guvenli@orvane.local"_s);
    fill(window, u"password"_s, u"guvenli-parola"_s);
    press(window, u"submit"_s);
    check(waitUntil([&] { return bed.session->challenge().has_value() && !bed.session->busy(); }),
          "the second-factor challenge");
    save(window, u"challenge"_s);
    press(window, u"deviceApproval"_s);
    check(waitUntil([&] {
              return bed.session->deviceApproval().has_value() && !bed.session->busy();
          }),
          "the device approval");
    save(window, u"challenge-device"_s);
    press(window, u"back"_s);

    fill(window, u"email"_s, u"demo@orvane.local"_s);
    fill(window, u"password"_s, u"demo-parola"_s);
    // A pending promise in bed.hold keeps the build waiting, so the building state can be
    // pictured. Resolving it below lets the build finish.
    bed.hold = Promise<void>();
    press(window, u"submit"_s);
    // One service built means the build has begun.
    check(waitUntil([&] { return bed.services.size() == 1; }), "the build");
    save(window, u"connect-building"_s);
    bed.hold->resolve();
    check(waitUntil([&] { return gate->connectScreen() && !gate->starting(); }),
          "the connect screen");
    save(window, u"connect"_s);
    // Where the keyboard starts, once it moved (Tab and back).
    tab(window, 1);
    tab(window, 1, true);
    save(window, u"connect-focus"_s);

    // Starts the sign-in to the agent's account, which the fake agent answers from the scenario.
    gate->connectScreen()->mainButton()->click();
    check(waitUntil([&] {
              return gate->service()->loginId().has_value() && !gate->service()->busy();
          }),
          "the ChatGPT sign-in");
    save(window, u"connect-signing-in"_s);
    gate->connectScreen()->cancelButton()->click();
    check(waitUntil([&] { return !gate->service()->loginId() && !gate->service()->busy(); }),
          "the cancelled sign-in");
    save(window, u"connect-cancelled"_s);

    gate->connectScreen()->signOutButton()->click();
    // Only a dialog that actually appeared is pictured and then dismissed.
    SignOutConfirmDialog *dialog = window->findChild<SignOutConfirmDialog *>();
    if (check(dialog != nullptr, "the sign-out question")) {
        save(dialog, u"signout"_s);
        dialog->reject();
    }

    // A build that fails.
    test::await(bed.session->logout());
    bed.fail = true;
    fill(window, u"email"_s, u"demo@orvane.local"_s);
    fill(window, u"password"_s, u"demo-parola"_s);
    press(window, u"submit"_s);
    check(waitUntil([&] { return gate->startError().has_value(); }), "the failed build");
    save(window, u"connect-failed"_s);

    window->close();
    // Waits up to 20 s for the close. The result is not checked, so only earlier failures decide
    // the exit status.
    waitUntil([&] { return gate->closing() && !window->isVisible(); }, 20s);
    return g_failures == 0 ? 0 : 1;
}
