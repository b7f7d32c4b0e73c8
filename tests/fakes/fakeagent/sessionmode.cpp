/*
 * Runs a fake agent over standard input and output. One loop polls non-blocking stdin, splits the
 * input into newline-delimited JSON messages and answers each request from a scenario file that is
 * read again for every request, so a test can change it between calls. Replies wait in a multimap
 * ordered by due time and go out once their delay has passed, so a slow reply does not hold up
 * later ones. Starts, incoming messages and the orderly exit are appended as JSON lines to the
 * scenario path plus ".log", each tagged with the process id.
 */
#include "sessionmode.h"
#include "streamedturn.h"

#include <core/orvanetools.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Loops because write may take fewer bytes than asked. A write interrupted by a signal is retried.
// Any other failure, or a write of zero bytes, ends the process at once with status 2 and runs no
// exit handlers.
void writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::_Exit(2); // the client is gone
        data += n;
        left -= n;
    }
}

void send(const QJsonObject &message)
{
    // Compact JSON has no inner newlines, so each message is exactly one line and the client can
    // split on '\n'.
    writeAll(STDOUT_FILENO, QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
}

// A process that exists and is not a zombie waiting to be reaped.
bool isAlive(qint64 pid)
{
    // Signal 0 only tests whether the pid exists and may be signalled, and any failure counts as
    // dead. Without a readable /proc entry, this test alone decides.
    if (::kill(pid_t(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The state letter follows the last ')' and a space, because the command name in parentheses
    // may itself hold ')' or spaces. For example, in "123 (a) b) Z 1" close is the ')' after b and
    // close+2 reads 'Z'. A line with no ')' counts as alive.
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) != "Z";
}

class SessionAgent
{
public:
    // The log sits beside the scenario, so "s.json" logs to "s.json.log".
    explicit SessionAgent(QString scenarioPath)
        : m_scenarioPath(std::move(scenarioPath))
        , m_logPath(m_scenarioPath + QStringLiteral(".log"))
    {}

    int run()
    {
        logStart();
        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        for (;;) {
            sendDueReplies();
            int timeout = -1;
            if (!m_due.empty()) {
                // The poll timeout is the time left until the earliest due reply, clamped at 0 so
                // an overdue reply goes out at once. A reply due in 250 ms gives a timeout of 250,
                // and an empty queue gives -1, which waits for input only.
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                        m_due.begin()->first - Clock::now());
                timeout = int(std::max<qint64>(0, wait.count()));
            }
            pollfd in{STDIN_FILENO, POLLIN, 0};
            const int ready = ::poll(&in, 1, timeout);
            // EINTR simply loops again. Any other poll error returns 3 and writes no exit entry.
            // End of input breaks the loop, and replies still in m_due are not sent.
            if (ready < 0 && errno != EINTR)
                return 3;
            if (ready > 0 && !readInput())
                break;
        }
        // A slow goodbye: the client's stop has to wait for it.
        if (const int delay = scenario().value(key("exitDelay")).toInt(0); delay > 0)
            ::usleep(useconds_t(delay) * 1000);
        // Only this path logs "exit"; fake/exit and failed writes end the process without it.
        log(QJsonObject{{key("event"), key("exit")}});
        return 0;
    }

private:
    // False at the end of input.
    bool readInput()
    {
        char buffer[65536];
        // Reads until EAGAIN. A read of 0 (end of input), or an error other than EINTR or EAGAIN,
        // returns false at once, before any buffered line is handled.
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) {
                m_input.append(buffer, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            return false; // closed, or an error
        }
        qsizetype end;
        // Only complete lines are taken, so a partial last line waits in m_input for the next
        // read. Blank lines are skipped. A line that is not a JSON object becomes an empty object,
        // which has no method and is logged as a reply.
        while ((end = m_input.indexOf('\n')) >= 0) {
            const QByteArray line = m_input.left(end).trimmed();
            m_input.remove(0, end + 1);
            if (!line.isEmpty())
                handle(QJsonDocument::fromJson(line).object());
        }
        return true;
    }

    // Not cached, so a test's edits apply to the next request. An unreadable or invalid file
    // yields an empty object, and every lookup then falls back to its default.
    QJsonObject scenario() const
    {
        QFile file(m_scenarioPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // Opens the log with O_APPEND for each entry and closes it again, so every entry lands at the
    // end even when several agent processes share the log, and nothing stays buffered if the
    // process is killed. A log that cannot be opened is skipped silently.
    void log(QJsonObject entry) const
    {
        entry.insert(key("pid"), qint64(::getpid()));
        const int fd = ::open(
                QFile::encodeName(m_logPath).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0)
            return;
        writeAll(fd, QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
        ::close(fd);
    }

    // Records this start and which earlier agents of the same log still run.
    void logStart()
    {
        QJsonArray alive;
        QFile file(m_logPath);
        if (file.open(QIODevice::ReadOnly)) {
            QList<qint64> seen;
            // Each earlier start pid other than this process's own is checked once. Starts logged
            // for 10, 11, 10 check 10 and 11, and only those isAlive confirms go into othersAlive.
            // Lines that are not JSON yield empty objects and are ignored.
            for (const QByteArray &line : file.readAll().split('\n')) {
                const QJsonObject entry = QJsonDocument::fromJson(line).object();
                const qint64 pid = entry.value(key("pid")).toInteger();
                if (entry.value(key("event")).toString() == u"start" && pid != ::getpid()
                    && !seen.contains(pid)) {
                    seen.append(pid);
                    if (isAlive(pid))
                        alive.append(pid);
                }
            }
        }
        log(QJsonObject{{key("event"), key("start")}, {key("othersAlive"), alive}});
    }

    void handle(const QJsonObject &message)
    {
        const QString method = message.value(key("method")).toString();
        const QJsonValue id = message.value(key("id"));
        const QJsonObject params = message.value(key("params")).toObject();
        // A message with no method is the client's answer to a fake/serverRequest and is only
        // logged.
        if (method.isEmpty()) {
            log(QJsonObject{{key("event"), key("reply")}, {key("message"), message}});
            return;
        }
        log(QJsonObject{{key("event"),
                         id.isUndefined() || id.isNull() ? key("notification") : key("request")},
                        {key("method"), method},
                        {key("params"), params}});
        // A missing or null id marks a notification, which is logged but never answered.
        if (id.isUndefined() || id.isNull())
            return;

        // Read once per request, so errors, delays and stream all come from the same snapshot.
        const QJsonObject script = scenario();
        if (method == u"fake/exit")
            std::_Exit(params.value(key("code")).toInt(1));
        if (method == u"fake/notify") {
            // The notification is written before the reply, so the client sees it first. Both
            // bypass the delay queue and can overtake delayed replies.
            send(QJsonObject{{key("method"), params.value(key("method"))},
                             {key("params"), params.value(key("params"))}});
            send(QJsonObject{{key("id"), id}, {key("result"), QJsonObject{}}});
            return;
        }
        // Asks the client something (an approval): the request goes out first, then the reply
        // to this call; the client's answer is logged as a "reply".
        if (method == u"fake/serverRequest") {
            // The outgoing id comes from params, so the test chooses the id that the client's
            // logged answer will carry.
            send(QJsonObject{{key("id"), params.value(key("id"))},
                             {key("method"), params.value(key("method"))},
                             {key("params"), params.value(key("params"))}});
            send(QJsonObject{{key("id"), id}, {key("result"), QJsonObject{}}});
            return;
        }

        QJsonObject reply{{key("id"), id}};
        const QJsonObject errors = script.value(key("errors")).toObject();
        // An "errors" entry for the method wins over any result, and its value is sent unchanged.
        if (errors.contains(method))
            reply.insert(key("error"), errors.value(method));
        else
            reply.insert(key("result"), result(script, method, params));
        // "delays" gives a per-method delay in ms, defaulting to 0. Equal due times keep insertion
        // order in the multimap, so zero-delay replies go out in request order, and the
        // sendDueReplies call sends this one at once if it is due.
        const int delay = script.value(key("delays")).toObject().value(method).toInt(0);
        m_due.emplace(Clock::now() + std::chrono::milliseconds(delay), reply);
        sendDueReplies();
        // "stream": the turn's answer follows the reply to "turn/start" (streamedturn.h), all
        // of it in one write, as fast as the client reads.
        if (method == u"turn/start" && script.value(key("stream")).isObject()) {
            const QJsonObject stream = script.value(key("stream")).toObject();
            QByteArray lines;
            // A "file" member wins and its bytes go out unchanged. An unreadable file writes
            // nothing.
            if (stream.contains(key("file"))) {
                QFile file(stream.value(key("file")).toString());
                if (file.open(QIODevice::ReadOnly))
                    lines = file.readAll();
            } else {
                lines = orvane::fake::streamedTurnLines(stream, params.value(key("threadId")).toString());
            }
            writeAll(STDOUT_FILENO, lines);
        }
    }

    QJsonObject result(const QJsonObject &script, const QString &method, const QJsonObject &params)
    {
        // "results": a fixed result per method.
        const QJsonObject results = script.value(key("results")).toObject();
        // Lookup order is scenario "results", then the built-in answers, then an echo of the
        // method name.
        if (results.contains(method))
            return results.value(method).toObject();
        if (method == u"initialize")
            return {{key("userAgent"), key("orvane-fake-agent")}};
        if (method == u"account/read")
            return {{key("account"), script.value(key("account"))}};
        if (method == u"account/login/start") {
            QJsonObject login = script.value(key("login")).toObject();
            // "type" is always set, overriding any type in the scenario's login object.
            login.insert(key("type"), key("chatgpt"));
            return login;
        }
        if (method == u"account/login/cancel")
            return {{key("status"), key("canceled")}};
        if (method == u"account/logout" || method == u"config/mcpServer/reload")
            return {};
        // "tools" counts as true when the scenario leaves it out.
        if (method == u"mcpServerStatus/list")
            return toolStatus(script.value(key("tools")).toBool(true));
        if (method == u"model/list")
            return modelPage(script.value(key("models")).toArray(), params);
        // An unknown method echoes its name, so a test can see that the call was answered.
        return {{key("method"), method}};
    }

    static QJsonObject toolStatus(bool withTools)
    {
        if (!withTools)
            return {{key("data"), QJsonArray{}}, {key("nextCursor"), QJsonValue::Null}};
        QJsonObject tools;
        // One entry per known tool under the single server, each with a placeholder description.
        for (const auto &tool : orvane::tools::kTools)
            tools.insert(QString::fromUtf8(tool.name.data(), qsizetype(tool.name.size())),
                         QJsonObject{{key("description"), key("fake")}});
        const QJsonObject server{
                {key("name"), QString::fromUtf8(orvane::tools::kMcpServerName.data())},
                {key("tools"), tools}};
        return {{key("data"), QJsonArray{server}}, {key("nextCursor"), QJsonValue::Null}};
    }

    // Pages of the scenario's "models"; page n's cursor is "page-n".
    static QJsonObject modelPage(const QJsonArray &pages, const QJsonObject &params)
    {
        const QString cursor = params.value(key("cursor")).toString();
        // No cursor, or any other text, means page 0, and "page-x" also gives 0. With 4 pages,
        // cursor "page-2" returns page 2 and nextCursor "page-3". With 3 pages, the same cursor
        // gets a null nextCursor.
        const int page = cursor.startsWith(u"page-") ? cursor.mid(5).toInt() : 0;
        const bool more = page + 1 < pages.size();
        return {{key("data"), pages.at(page).toArray()},
                {key("nextCursor"),
                 more ? QJsonValue(QStringLiteral("page-%1").arg(page + 1)) : QJsonValue::Null}};
    }

    void sendDueReplies()
    {
        const auto now = Clock::now();
        // Sends every due reply in order of due time and erases each one after its send.
        while (!m_due.empty() && m_due.begin()->first <= now) {
            send(m_due.begin()->second);
            m_due.erase(m_due.begin());
        }
    }

    QString m_scenarioPath;
    QString m_logPath;
    QByteArray m_input;
    // Replies keyed by the time they become due, earliest first.
    std::multimap<Clock::time_point, QJsonObject> m_due;
};

} // namespace

int runSessionMode(const QString &scenarioPath)
{
    // With SIGPIPE ignored, a write to a closed stdout fails with an error, and writeAll turns
    // that into exit status 2 instead of the process dying by signal.
    std::signal(SIGPIPE, SIG_IGN);
    return SessionAgent(scenarioPath).run();
}
