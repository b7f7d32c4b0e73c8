// orvane-demo-agent: the offline agent of `scripts/run --demo-agent`. A DEMO, not the vendor:
// it starts the tests' fake ChatGPT backend with its scripted model on loopback, points the
// agent home given by --codex-home at it and files the demo ChatGPT account's credentials for
// that home in the session's Secret Service (scripts/lib/demo-session provides a throw-away
// one). It then prints one line,
//
//     DEMO-AGENT READY <agent CLI path>
//
// and keeps the backend up until SIGTERM, SIGINT or SIGHUP, when it stops the backend and
// removes the credentials again.
#include "codexagenthome.h"
#include "fakechatgptbackend.h"
#include "realcodex.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <exception>

using namespace orvane::test;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qsizetype option = arguments.indexOf(QStringLiteral("--codex-home"));
    if (option < 0 || option + 1 >= arguments.size()) {
        std::fprintf(stderr, "usage: orvane-demo-agent --codex-home <agent home>\n");
        return 2;
    }
    const QString home = arguments.at(option + 1);
    const QString cli = realcodex::binary();
    if (cli.isEmpty()) {
        std::fprintf(stderr,
                     "orvane-demo-agent: the agent CLI is not installed (run scripts/setup)\n");
        return 1;
    }

    FakeChatGptBackend backend(
            FakeChatGptBackend::Account{QStringLiteral("demo@example.com"),
                                        QStringLiteral("plus"),
                                        QStringLiteral("00000000-0000-4000-8000-00000000d3e0"),
                                        QStringLiteral("user-demo000000000000001")});
    QString keyringAccount;
    try {
        backend.start();
        if (!QDir().mkpath(home))
            throw std::runtime_error("cannot create the agent home");
        CodexAgentHome::writeConfig(home, backend);
        keyringAccount = CodexAgentHome::storeCredentials(home, backend.account());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "orvane-demo-agent: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "orvane-demo-agent: DEMO ChatGPT account %s, scripted model on 127.0.0.1:%u "
                 "(backend 127.0.0.1:%u)\n",
                 qPrintable(backend.account().email),
                 unsigned(backend.modelPort()),
                 unsigned(backend.backendPort()));
    std::printf("DEMO-AGENT READY %s\n", qPrintable(cli));
    std::fflush(stdout);

    // Nothing else to do but wait; the backend is a process of its own.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    int received = 0;
    sigwait(&stop, &received);

    backend.stop();
    CodexAgentHome::removeCredentials(keyringAccount);
    std::fprintf(stderr, "orvane-demo-agent: stopped\n");
    return 0;
}
