/*
 * Locates and prepares the external pieces the agent tests depend on, and builds the marker
 * prompts the scripted fake model reacts to. The lookups return empty strings when something is
 * missing. waitForSecretService polls the session bus, and useForRuntime changes only this
 * process's environment.
 */
#include "realcodex.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace orvane::test::realcodex {

QString binary()
{
    const QString vendor = QStringLiteral(ORVANE_CODEX_HARNESS_SOURCE_ROOT)
                           + u"/tools/npm/node_modules/@openai/codex-linux-x64/vendor"_s;
    // Each subdirectory of the vendor folder is a target; the first one found with an executable
    // bin/codex is returned.
    QDirIterator targets(vendor, QDir::Dirs | QDir::NoDotAndDotDot);
    while (targets.hasNext()) {
        const QString candidate = targets.next() + u"/bin/codex"_s;
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    return {};
}

QString python()
{
    // The system interpreter first: version managers' shims depend on the caller's HOME, and
    // the agent starts MCP servers with a reduced environment.
    if (QFileInfo(u"/usr/bin/python3"_s).isExecutable())
        return u"/usr/bin/python3"_s;
    // Empty when no python3 is on PATH.
    return QStandardPaths::findExecutable(u"python3"_s);
}

QString scriptPath(const QString &name)
{
    return QStringLiteral(ORVANE_CODEX_HARNESS_DIR) + u'/' + name;
}

bool waitForSecretService(std::chrono::milliseconds timeout)
{
    // Without a session bus address there is no bus to ask, so it returns at once without waiting.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    QElapsedTimer clock;
    clock.start();
    // The do-while runs one query even with a zero timeout; queries repeat every 50 ms, and each
    // is allowed up to 5 s.
    do {
        QProcess query;
        query.start(u"dbus-send"_s, {u"--session"_s, u"--print-reply"_s, u"--dest=org.freedesktop.DBus"_s,
                                     u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus.NameHasOwner"_s,
                                     u"string:org.freedesktop.secrets"_s});
        if (query.waitForFinished(5000) && query.readAllStandardOutput().contains("boolean true"))
            return true;
        QThread::msleep(50);
    } while (clock.elapsed() < timeout.count());
    return false;
}

void useForRuntime()
{
    qputenv("ORVANE_CODEX_BINARY", QFile::encodeName(binary()));
    // Both spellings are set and every proxy variable is removed, because tools differ in which
    // case they read.
    qputenv("NO_PROXY", "127.0.0.1,localhost,::1");
    qputenv("no_proxy", "127.0.0.1,localhost,::1");
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        qunsetenv(name);
}

QList<QJsonObject> readJsonLines(const QString &path)
{
    QList<QJsonObject> objects;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return objects;
    while (!file.atEnd()) {
        // readLine keeps the newline, which the JSON parser accepts; blank, partial or non-object
        // lines give no object and are skipped.
        const QJsonDocument document = QJsonDocument::fromJson(file.readLine());
        if (document.isObject())
            objects.append(document.object());
    }
    return objects;
}

} // namespace orvane::test::realcodex

namespace orvane::test::fakemodel {

QString textReplyTo(const QString &prompt)
{
    // The prompt is trimmed and cut to 400 characters, e.g. a prompt of " hi " ends the reply with
    // You said: hi.
    return u"Hello from the fake model. You said: "_s + prompt.trimmed().left(400);
}

QString shell(const QString &command)
{
    return u"[[shell:"_s + command + u"]]"_s;
}

QString sandboxedShell(const QString &command)
{
    return u"[[shell-sandboxed:"_s + command + u"]]"_s;
}

QString toolCall(const QString &tool, const QJsonObject &arguments)
{
    // The arguments follow the tool name after one space as compact JSON, e.g. toolCall("t") gives
    // [[tool:t {}]].
    return u"[[tool:"_s + tool + u' ' + QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact))
           + u"]]"_s;
}

QString patch(const QString &patchText)
{
    return u"[[patch:"_s + patchText + u"]]"_s;
}

QString stall(double seconds)
{
    // e.g. stall(1.5) gives [[stall:1.5]].
    return u"[[stall:"_s + QString::number(seconds) + u"]]"_s;
}

QString failure(const QString &message)
{
    return u"[[fail:"_s + message + u"]]"_s;
}

} // namespace orvane::test::fakemodel
