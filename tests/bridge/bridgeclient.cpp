/*
 * Drives the tool bridge executable from tests. start() writes the token to a file in a private
 * temporary directory and launches the process with only a few environment variables. send() and
 * request() write one compact JSON object per line to its stdin. readOutput() splits stdout into
 * lines and stores each one both raw and as a parsed object. waitForResponse() spins the event
 * loop until a message with the wanted id appears or the process exits, while stderr is collected
 * separately.
 */
#include "bridgeclient.h"

#include "testsupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>

namespace orvane::test {

QString BridgeClient::executablePath()
{
    return binaryPath(QStringLiteral("bin/orvane_mirror_mcp"));
}

BridgeClient::BridgeClient(QObject *parent)
    : QObject(parent)
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &BridgeClient::readOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this,
            [this] { m_stderr.append(m_process.readAllStandardError()); });
}

BridgeClient::~BridgeClient()
{
    // Closing stdin first gives the bridge a chance to end by itself; it is killed only after a
    // three-second wait.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

bool BridgeClient::start(quint16 port, const QString &token)
{
    const QString tokenFile = m_tokenDirectory.filePath(QStringLiteral("token"));
    QFile file(tokenFile);
    // Truncate replaces a token from an earlier start; a failed open or write returns false
    // without starting the process.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(token.toUtf8()) < 0)
        return false;
    file.close();
    return start({QStringLiteral("--port"), QString::number(port), QStringLiteral("--token-file"),
                  tokenFile});
}

bool BridgeClient::start(const QStringList &arguments)
{
    // The agent passes only these variables to its MCP servers.
    const QProcessEnvironment parent = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment reduced;
    // Variables missing from this process are left out rather than set empty.
    for (const char *name : {"HOME", "LANG", "PATH", "SHELL", "TERM"}) {
        const QString key = QString::fromLatin1(name);
        if (parent.contains(key))
            reduced.insert(key, parent.value(key));
    }
    m_process.setProcessEnvironment(reduced);
    m_process.start(executablePath(), arguments);
    return m_process.waitForStarted(5000);
}

void BridgeClient::sendLine(const QByteArray &line)
{
    m_process.write(line + '\n');
}

void BridgeClient::send(const QJsonObject &message)
{
    // Compact JSON contains no newlines, so each message is exactly one line on the wire.
    sendLine(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

void BridgeClient::closeInput()
{
    m_process.closeWriteChannel();
}

std::optional<QJsonObject> BridgeClient::request(const QString &method, const QJsonObject &params)
{
    // Ids count up from 1 per client, so each response can be matched to its request.
    const qint64 id = nextId();
    send({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
          {QStringLiteral("id"), id},
          {QStringLiteral("method"), method},
          {QStringLiteral("params"), params}});
    return waitForResponse(id);
}

std::optional<QJsonObject> BridgeClient::callTool(const QString &name, const QJsonObject &arguments)
{
    return request(QStringLiteral("tools/call"),
                   {{QStringLiteral("name"), name}, {QStringLiteral("arguments"), arguments}});
}

std::optional<QJsonObject> BridgeClient::waitForResponse(const QJsonValue &id, int timeoutMs)
{
    std::optional<QJsonObject> found;
    waitUntil(
            [&] {
                // Scans every message received so far, so a response that arrived before the wait
                // began is still found.
                for (const QJsonObject &message : std::as_const(m_received)) {
                    if (message.contains(QLatin1String("id")) && message.value(QLatin1String("id")) == id) {
                        found = message;
                        return true;
                    }
                }
                // An exited process ends the wait early; found then stays empty, as it does on
                // timeout.
                return m_process.state() == QProcess::NotRunning;
            },
            std::chrono::milliseconds(timeoutMs));
    return found;
}

bool BridgeClient::waitForExit(int timeoutMs)
{
    return waitUntil([this] { return m_process.state() == QProcess::NotRunning; },
                     std::chrono::milliseconds(timeoutMs));
}

void BridgeClient::readOutput()
{
    m_pending.append(m_process.readAllStandardOutput());
    // A trailing partial line stays in m_pending until a later read brings its newline.
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        m_lines.append(line);
        const QJsonDocument document = QJsonDocument::fromJson(line);
        // A line that is not a JSON object fails the caller's expectations visibly.
        m_received.append(document.isObject() ? document.object()
                                              : QJsonObject{{QStringLiteral("unparsed"), QString::fromUtf8(line)}});
    }
}

} // namespace orvane::test
