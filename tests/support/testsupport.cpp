/*
 * Helpers shared by the tests: catching the message of a Failure, running the event loop until a
 * condition holds or a time has passed, capturing diagnostic lines, and a message handler that
 * aborts on chosen Qt threading and process warnings. It also resolves paths against the source
 * and build roots, and reads the real-parts switch from the environment.
 */
#include "testsupport.h"

#include <core/diagnostics.h>
#include <core/failure.h>

#include <QDir>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstdlib>

namespace orvane::test {

// Only Failure is caught; any other exception passes through to the caller.
QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Failure &failure) {
        return failure.message();
    }
    return QStringLiteral("<no failure>");
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is checked before any events run, so one that already holds returns true at
    // once. Each pass processes events for up to 20 ms, delivers pending deleteLater deletions,
    // then sleeps 1 ms, so the timeout can be overrun by about one pass.
    while (!condition()) {
        if (timer.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qSleep(1);
    }
    return true;
}

void spin(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

DiagnosticCapture::DiagnosticCapture()
{
    // The sink captures this; the destructor resets it to an empty function, so the lambda is not
    // called after the object is gone.
    setDiagnosticSink([this](const QString &line) { m_lines.append(line); });
}

DiagnosticCapture::~DiagnosticCapture()
{
    setDiagnosticSink({});
}

bool DiagnosticCapture::contains(const QString &fragment) const
{
    for (const QString &line : m_lines) {
        if (line.contains(fragment))
            return true;
    }
    return false;
}

namespace {

QtMessageHandler g_previous = nullptr;

// Warnings and criticals containing one of these fragments print to stderr and abort. All other
// messages go on to the handler that was installed before.
void strictHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    static const char *const fatalFragments[] = {
        "QProcess: Destroyed while process",
        "QObject::startTimer: Timers cannot be started from another thread",
        "QSocketNotifier: Socket notifiers cannot be enabled or disabled from another thread",
        "QObject: Cannot create children for a parent that is in a different thread",
    };
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        for (const char *fragment : fatalFragments) {
            if (message.contains(QLatin1String(fragment))) {
                std::fprintf(stderr, "FATAL (strict test handler): %s\n", qPrintable(message));
                std::abort();
            }
        }
    }
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

void installStrictMessageHandler()
{
    g_previous = qInstallMessageHandler(strictHandler);
}

QString sourcePath(const QString &relative)
{
    // If the variable is unset the root is empty, and QDir treats that as the current directory,
    // so the path resolves against the working directory.
    const QString root = qEnvironmentVariable("ORVANE_SOURCE_DIR");
    return QDir(root).absoluteFilePath(relative);
}

QString binaryPath(const QString &relative)
{
    const QString root = qEnvironmentVariable("ORVANE_BINARY_DIR");
    return QDir(root).absoluteFilePath(relative);
}

bool realPartsRequired()
{
    // After trimming, only "1" or "true" in any case counts as set. "yes", "0" and "false" do not,
    // so CI=false behaves like an unset variable.
    const auto isSet = [](const char *name) {
        const QString value = qEnvironmentVariable(name).trimmed();
        return value == QLatin1String("1")
               || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    };
    return isSet("ORVANE_REQUIRE_REAL_PARTS") || isSet("CI");
}

QString missingRealPartMessage(const char *reason)
{
    return QStringLiteral("a real part is missing, which fails the test under scripts/test and "
                          "in CI: ")
           + QString::fromUtf8(reason);
}

} // namespace orvane::test
