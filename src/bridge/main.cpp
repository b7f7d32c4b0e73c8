// orvane_mirror_mcp: the tool bridge the agent starts as its MCP server "orvane_local". It speaks
// MCP on standard input and output and relays every tool call to the application's tool server.
// The agent starts it with a reduced environment, so everything it needs comes from its
// arguments: --socket <path> (or --port <decimal port>, when the application listens on TCP
// loopback) and --token-file <path>. The token itself is read from that file and never appears
// on a command line, where every local user could read it.

#include "loopbackcall.h"
#include "mcpbridge.h"
#include "stdinlinereader.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

struct Arguments
{
    orvane::bridge::ToolServerAddress server;
    QString tokenFile;
};

std::optional<Arguments> parseArguments(const QStringList &args)
{
    Arguments parsed;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (i + 1 >= args.size())
            return std::nullopt;
        const QString &value = args.at(++i);
        if (arg == u"--port") {
            bool ok = false;
            const uint port = value.toUInt(&ok, 10);
            if (!ok || port == 0 || port > 65535)
                return std::nullopt;
            parsed.server.port = quint16(port);
        } else if (arg == u"--socket" && !value.isEmpty()) {
            parsed.server.socketPath = value;
        } else if (arg == u"--token-file" && !value.isEmpty()) {
            parsed.tokenFile = value;
        } else {
            return std::nullopt;
        }
    }
    const bool oneServer = parsed.server.socketPath.isEmpty() != (parsed.server.port == 0);
    if (!oneServer || parsed.tokenFile.isEmpty())
        return std::nullopt;
    return parsed;
}

// The token: the file's text up to its first line end. A token is 44 characters; anything far
// longer is not a token file.
std::optional<QString> readToken(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray text = file.read(4096);
    const qsizetype end = text.indexOf('\n');
    if (end >= 0)
        text.truncate(end);
    if (text.endsWith('\r'))
        text.chop(1);
    if (text.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(text);
}

// Writes one message line to standard output. When the agent has gone away there is no one to
// answer, so the bridge ends.
void writeLine(const QByteArray &line)
{
    QByteArray out = line;
    out.append('\n');
    const char *data = out.constData();
    qsizetype left = out.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            std::_Exit(0);
        }
        data += written;
        left -= written;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // A closed standard output must show up as a failed write, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    const auto arguments = parseArguments(QCoreApplication::arguments());
    if (!arguments) {
        std::fprintf(stderr,
                     "usage: orvane_mirror_mcp (--socket <path> | --port <port>) --token-file <path>\n");
        return 2;
    }
    const std::optional<QString> token = readToken(arguments->tokenFile);
    if (!token) {
        std::fprintf(stderr, "orvane_mirror_mcp: cannot read the token file %s\n",
                     qUtf8Printable(arguments->tokenFile));
        return 2;
    }

    orvane::bridge::McpBridge bridge(arguments->server, *token, &writeLine);
    orvane::bridge::StdinLineReader reader(STDIN_FILENO);
    QObject::connect(&reader, &orvane::bridge::StdinLineReader::lineReceived, &bridge,
                     &orvane::bridge::McpBridge::handleLine);
    QObject::connect(&reader, &orvane::bridge::StdinLineReader::finished, &bridge,
                     &orvane::bridge::McpBridge::endOfInput);
    QObject::connect(&bridge, &orvane::bridge::McpBridge::finished, &app, [] { QCoreApplication::exit(0); },
                     Qt::QueuedConnection);
    reader.start();
    return app.exec();
}
