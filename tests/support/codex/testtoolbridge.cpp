/*
 * Writes a shell launcher for the test MCP server into a folder whose name mixes a space,
 * non-ASCII letters, a double quote and a backslash, and records where that server logs its
 * traffic. The stored configuration pairs the launcher with fixed port and token arguments.
 * messages() and calledTools() read the server's JSON-lines log back after the runtime has talked
 * to it.
 */
#include "testtoolbridge.h"

#include "realcodex.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace orvane::test {
namespace {

QString shellQuoted(QString text)
{
    // Wraps text in single quotes for sh and turns each embedded quote into '\'' (close, escaped
    // quote, reopen), so it's becomes 'it'\''s'.
    return u'\'' + text.replace(u'\'', u"'\\''"_s) + u'\'';
}

} // namespace

TestToolBridge::TestToolBridge(const QString &directory)
{
    const QString folder = directory + u"/araç köprüsü \"ğ\" \\ test"_s;
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create the tool bridge folder");
    m_logPath = folder + u"/messages.jsonl"_s;
    const QString launcher = folder + u"/orvane_mirror_mcp"_s;
    QFile file(launcher);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the tool bridge launcher");
    // exec replaces the shell with Python, and "$@" passes on the arguments the launcher was
    // started with, such as --port 1 --token test-token, after the fixed --log path.
    file.write((u"#!/bin/sh\nexec "_s + shellQuoted(realcodex::python()) + u' '
                + shellQuoted(realcodex::scriptPath(u"test_mcp_server.py"_s)) + u" --log "_s + shellQuoted(m_logPath)
                + u" \"$@\"\n"_s)
                   .toUtf8());
    file.close();
    // Owner-only read, write and execute, so the launcher can be run directly as a program.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_configuration = {launcher, {u"--port"_s, u"1"_s, u"--token"_s, u"test-token"_s}};
}

QList<QJsonObject> TestToolBridge::messages() const
{
    return realcodex::readJsonLines(m_logPath);
}

QStringList TestToolBridge::calledTools() const
{
    QStringList names;
    for (const QJsonObject &entry : messages()) {
        const QJsonObject message = entry.value(u"message"_s).toObject();
        if (entry.value(u"direction"_s).toString() == u"in" && message.value(u"method"_s).toString() == u"tools/call")
            names.append(message.value(u"params"_s).toObject().value(u"name"_s).toString());
    }
    return names;
}

} // namespace orvane::test
