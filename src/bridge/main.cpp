// orvane_mirror_mcp: the tool bridge the agent starts as its MCP server "orvane_local". It speaks
// MCP on standard input and output and relays every tool call to the application's loopback
// tool server. The agent starts it with a reduced environment, so everything it needs comes
// from its arguments: --port <decimal port> --token <token>.

#include "mcpbridge.h"
#include "stdinlinereader.h"

#include <QCoreApplication>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

struct Arguments
{
    quint16 port = 0;
    QString token;
};

std::optional<Arguments> parseArguments(const QStringList &args)
{
    Arguments parsed;
    bool havePort = false;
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
            parsed.port = quint16(port);
            havePort = true;
        } else if (arg == u"--token") {
            parsed.token = value;
        } else {
            return std::nullopt;
        }
    }
    if (!havePort || parsed.token.isEmpty())
        return std::nullopt;
    return parsed;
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
        std::fprintf(stderr, "usage: orvane_mirror_mcp --port <port> --token <token>\n");
        return 2;
    }

    orvane::bridge::McpBridge bridge(arguments->port, arguments->token, &writeLine);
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
