// A fake Codex app-server for tests: reads one JSON object per line on stdin, answers on stdout.
//
// Options come from its own arguments or, when started by the runtime, from the tool bridge's
// argument list inside the "mcp_servers.orvane_local.args=[...]" override:
//   --line-ending lf|cr|crlf    how every output line ends (default lf)
//   --on-initialize reply|exit|hang|error|endless-line
//   --initialize-delay MS       answers "initialize" only after a pause
//   --ignore-stdin-close        keep running after the input closed
//   --ignore-sigterm            note SIGTERM in --signal-log and keep running
//   --signal-log PATH
//   --pid-file PATH             writes its process id there at start
//   --session FILE              session mode (sessionmode.cpp), below
//
// Requests (anything else is answered with {"method": <its method>}):
//   fake/echo               {"line": the raw request line}
//   fake/history            {"lines": every raw line received so far}
//   fake/environment        {"environment", "arguments", "cwd", "pid"}
//   fake/raw {base64}       writes the decoded bytes as they are, then answers {}
//   fake/error {error}      answers with that error member
//   fake/noResult           answers with neither result nor error
//   fake/delay {ms}         answers after a pause
//   fake/hold, fake/release held requests are answered in reverse order when released
//   fake/exit {code}        exits at once without an answer
//   fake/serverRequest {id, method, params}
//                           sends that request to the client, waits for its reply and answers
//                           {"reply": the client's reply}
//   fake/flood {count}      sends count "item/agentMessage/delta" notifications, then answers
//   fake/endlessLine        writes one line that never ends, until the client goes away
//
// Session mode answers the session service's requests from the scenario FILE, read again for
// every request, and answers each after its own delay:
//   {"account": {type, email, planType} | null,      account/read
//    "models": [[model, …], [model, …]],             model/list pages; page n's cursor is "page-n"
//    "login": {"loginId", "authUrl"},                account/login/start
//    "tools": true | false,                          mcpServerStatus/list lists the 17 tools or none
//    "results": {method: result},                     a fixed result for any other method
//    "stream": {text | bytes, chunk, turnId, itemId}, the answer streamed after "turn/start"
//                                                     (streamedturn.h)
//    "delays": {method: ms}, "errors": {method: error},
//    "exitDelay": ms to wait after the input closed before exiting}
// plus fake/notify {method, params} (sends that notification), fake/serverRequest {id, method,
// params} (asks the client; its answer is logged) and fake/exit {code}.
// FILE.log gets one JSON line per start ({"event": "start", "pid", "othersAlive": [pids of
// earlier agents of this log still running]}), request, notification, reply of the client
// ({"event": "reply", "message"}) and orderly exit.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "sessionmode.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QByteArray g_lineEnding = "\n";
int g_signalLog = -1;

void onSigterm(int)
{
    if (g_signalLog >= 0) {
        const char note[] = "TERM\n";
        [[maybe_unused]] auto written = ::write(g_signalLog, note, sizeof note - 1);
    }
}

void writeAll(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size_t(left));
        if (n <= 0)
            std::_Exit(2); // the client is gone
        data += n;
        left -= n;
    }
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void send(const QJsonObject &message)
{
    writeAll(compact(message) + g_lineEnding);
}

// A line that never gets its line feed: the start of a message, then bytes for ever.
[[noreturn]] void writeEndlessLine()
{
    writeAll(R"({"method":"item/agentMessage/delta","params":{"delta":")");
    const QByteArray chunk(1 << 20, 'x');
    for (;;)
        writeAll(chunk);
}

void reply(const QJsonValue &id, const QJsonObject &result)
{
    send(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("result"), result}});
}

struct Options
{
    QString onInitialize = QStringLiteral("reply");
    int initializeDelayMs = 0;
    bool ignoreStdinClose = false;
    bool ignoreSigterm = false;
    QString signalLog;
    QString pidFile;
    QString session;
};

void parseOptions(const QStringList &args, Options &options)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        const QString next = i + 1 < args.size() ? args.at(i + 1) : QString();
        if (arg == u"--line-ending") {
            g_lineEnding = next == u"cr" ? "\r" : next == u"crlf" ? "\r\n" : "\n";
            ++i;
        } else if (arg == u"--on-initialize") {
            options.onInitialize = next;
            ++i;
        } else if (arg == u"--initialize-delay") {
            options.initializeDelayMs = next.toInt();
            ++i;
        } else if (arg == u"--pid-file") {
            options.pidFile = next;
            ++i;
        } else if (arg == u"--session") {
            options.session = next;
            ++i;
        } else if (arg == u"--signal-log") {
            options.signalLog = next;
            ++i;
        } else if (arg == u"--ignore-stdin-close") {
            options.ignoreStdinClose = true;
        } else if (arg == u"--ignore-sigterm") {
            options.ignoreSigterm = true;
        }
    }
}

class Agent
{
public:
    explicit Agent(Options options, QStringList arguments)
        : m_options(std::move(options))
        , m_arguments(std::move(arguments))
    {}

    int run()
    {
        for (;;) {
            QByteArray line;
            if (!m_deferred.empty()) {
                line = m_deferred.front();
                m_deferred.pop_front();
            } else if (!readLine(line)) {
                break;
            }
            handle(line);
        }
        if (m_options.ignoreStdinClose) {
            for (;;)
                ::pause();
        }
        return 0;
    }

private:
    bool readLine(QByteArray &line)
    {
        char *buffer = nullptr;
        size_t capacity = 0;
        const ssize_t n = ::getline(&buffer, &capacity, stdin);
        if (n < 0) {
            std::free(buffer);
            return false;
        }
        line = QByteArray(buffer, n);
        std::free(buffer);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        m_history.append(QString::fromUtf8(line));
        return true;
    }

    void handle(const QByteArray &line)
    {
        const QJsonObject message = QJsonDocument::fromJson(line).object();
        const QString method = message.value(QStringLiteral("method")).toString();
        const QJsonValue id = message.value(QStringLiteral("id"));
        const QJsonObject params = message.value(QStringLiteral("params")).toObject();
        if (method.isEmpty() || id.isUndefined() || id.isNull())
            return; // a notification ("initialized") or a stray reply

        if (method == u"initialize") {
            if (m_options.onInitialize == u"exit")
                std::_Exit(3);
            if (m_options.onInitialize == u"hang")
                return;
            if (m_options.onInitialize == u"endless-line")
                writeEndlessLine();
            std::this_thread::sleep_for(std::chrono::milliseconds(m_options.initializeDelayMs));
            if (m_options.onInitialize == u"error") {
                send(QJsonObject{{QStringLiteral("id"), id},
                                 {QStringLiteral("error"),
                                  QJsonObject{{QStringLiteral("code"), -32600},
                                              {QStringLiteral("message"),
                                               QStringLiteral("initialize refused")}}}});
                return;
            }
            reply(id,
                  QJsonObject{{QStringLiteral("userAgent"), QStringLiteral("orvane-fake-agent")}});
        } else if (method == u"fake/echo") {
            reply(id, QJsonObject{{QStringLiteral("line"), QString::fromUtf8(line)}});
        } else if (method == u"fake/history") {
            reply(id,
                  QJsonObject{{QStringLiteral("lines"), QJsonArray::fromStringList(m_history)}});
        } else if (method == u"fake/environment") {
            reply(id,
                  QJsonObject{
                          {QStringLiteral("environment"), QJsonObject::fromVariantMap([] {
                               QVariantMap map;
                               const auto env = QProcessEnvironment::systemEnvironment();
                               for (const QString &key : env.keys())
                                   map.insert(key, env.value(key));
                               return map;
                           }())},
                          {QStringLiteral("arguments"), QJsonArray::fromStringList(m_arguments)},
                          {QStringLiteral("cwd"), QDir::currentPath()},
                          {QStringLiteral("pid"), qint64(::getpid())},
                  });
        } else if (method == u"fake/raw") {
            writeAll(QByteArray::fromBase64(
                    params.value(QStringLiteral("base64")).toString().toLatin1()));
            reply(id, {});
        } else if (method == u"fake/error") {
            send(QJsonObject{{QStringLiteral("id"), id},
                             {QStringLiteral("error"), params.value(QStringLiteral("error"))}});
        } else if (method == u"fake/noResult") {
            send(QJsonObject{{QStringLiteral("id"), id}});
        } else if (method == u"fake/delay") {
            const int ms = params.value(QStringLiteral("ms")).toInt();
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            reply(id, QJsonObject{{QStringLiteral("delayed"), ms}});
        } else if (method == u"fake/hold") {
            m_held.push_back(
                    QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("params"), params}});
        } else if (method == u"fake/release") {
            while (!m_held.empty()) {
                const QJsonObject held = m_held.back();
                m_held.pop_back();
                reply(held.value(QStringLiteral("id")),
                      held.value(QStringLiteral("params")).toObject());
            }
            reply(id, {});
        } else if (method == u"fake/exit") {
            std::fflush(stdout);
            std::_Exit(params.value(QStringLiteral("code")).toInt(1));
        } else if (method == u"fake/serverRequest") {
            serverRequest(id, params);
        } else if (method == u"fake/flood") {
            flood(id, params.value(QStringLiteral("count")).toInt());
        } else if (method == u"fake/endlessLine") {
            writeEndlessLine();
        } else {
            reply(id, QJsonObject{{QStringLiteral("method"), method}});
        }
    }

    void serverRequest(const QJsonValue &id, const QJsonObject &params)
    {
        const QJsonValue requestId = params.value(QStringLiteral("id"));
        send(QJsonObject{{QStringLiteral("id"), requestId},
                         {QStringLiteral("method"), params.value(QStringLiteral("method"))},
                         {QStringLiteral("params"), params.value(QStringLiteral("params"))}});
        QByteArray line;
        while (readLine(line)) {
            const QJsonObject message = QJsonDocument::fromJson(line).object();
            if (!message.contains(QStringLiteral("method"))
                && message.value(QStringLiteral("id")) == requestId) {
                reply(id,
                      QJsonObject{{QStringLiteral("reply"), message},
                                  {QStringLiteral("line"), QString::fromUtf8(line)}});
                return;
            }
            m_deferred.push_back(line); // handled once the reply is in
        }
    }

    void flood(const QJsonValue &id, int count)
    {
        // Shaped like the real agent's streamed text so that parsing costs the same.
        QByteArray batch;
        for (int i = 0; i < count; ++i) {
            batch += R"({"method":"item/agentMessage/delta","params":{"threadId":"019a3c2e-7d4b-7c11-9f0e-2b1d5a6c8e90",)"
                     R"("turnId":"019a3c2e-7d61-7f22-8a1b-3c2d4e5f6a7b","itemId":"msg_0c8d2f4e6a1b3c5d","delta":"parça )"
                     + QByteArray::number(i) + R"( "},"emittedAtMs":1767225600000})" + g_lineEnding;
            if (batch.size() > (1 << 20)) {
                writeAll(batch);
                batch.clear();
            }
        }
        writeAll(batch);
        reply(id, QJsonObject{{QStringLiteral("count"), count}});
    }

    Options m_options;
    QStringList m_arguments;
    QStringList m_history;
    std::deque<QByteArray> m_deferred;
    std::vector<QJsonObject> m_held;
};

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    Options options;
    parseOptions(arguments, options);
    // Started by the runtime, the options travel in the tool bridge's argument list.
    const QString bridgeArgs = QStringLiteral("mcp_servers.orvane_local.args=");
    for (const QString &arg : arguments) {
        if (arg.startsWith(bridgeArgs)) {
            const QJsonArray list = QJsonDocument::fromJson(arg.mid(bridgeArgs.size()).toUtf8())
                                            .array();
            QStringList bridgeArguments;
            for (const QJsonValue &value : list)
                bridgeArguments.append(value.toString());
            parseOptions(bridgeArguments, options);
        }
    }

    if (!options.pidFile.isEmpty()) {
        QFile pidFile(options.pidFile);
        if (pidFile.open(QIODevice::WriteOnly))
            pidFile.write(QByteArray::number(qint64(::getpid())));
    }
    if (!options.signalLog.isEmpty())
        g_signalLog = ::open(QFile::encodeName(options.signalLog).constData(),
                             O_WRONLY | O_CREAT | O_APPEND,
                             0600);
    if (options.ignoreSigterm)
        std::signal(SIGTERM, onSigterm);
    std::signal(SIGPIPE, SIG_IGN);

    if (!options.session.isEmpty())
        return runSessionMode(options.session);
    return Agent(options, arguments).run();
}
