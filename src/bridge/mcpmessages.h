#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace orvane::bridge {

// The bridge's messages without any I/O: what one line from the agent asks for, what a line of
// the tool server says, and the lines written back to the agent. McpBridge and LoopbackCall
// do the reading and writing around them.

// What the bridge does with one line from the agent.
struct McpAction
{
    enum class Kind {
        None,     // a notification or an answer: nothing to send
        Write,    // send `line` (an answer or a JSON-RPC error)
        CallTool, // send `request` to the tool server; answer `id` with the outcome
        Cancel,   // drop the call in flight whose id has `cancelKey`
    };

    Kind kind = Kind::None;
    QByteArray line;
    QJsonValue id;
    QByteArray request;
    QByteArray cancelKey;
};

// Reads one newline-delimited JSON-RPC 2.0 message (without its line end).
McpAction readMessage(const QByteArray &line, const QString &token);

// A key that finds a request id again (a cancellation names the id it cancels).
QByteArray idKey(const QJsonValue &id);

// The tool server's reply line to one call.
struct LoopbackReply
{
    bool ok = false;
    QByteArray result; // ok: the `result` member's JSON text exactly as the server wrote it
    QString error;     // not ok: the message for the agent
};
// None when the line is not a reply object with a boolean `ok`.
std::optional<LoopbackReply> parseLoopbackReply(QByteArrayView line);

// The raw JSON text of a top-level member of an object's JSON text (the last one when the name
// repeats); none when the text is not a JSON object or has no such member. The result's numbers
// keep the form they were written in, which a round trip through Qt's JSON types would lose
// (100.0 would become 100).
std::optional<QByteArrayView> memberText(QByteArrayView objectText, QStringView name);

// Lines for the agent.
QByteArray resultLine(const QJsonValue &id, const QJsonObject &result);
QByteArray errorLine(const QJsonValue &id, int code, const QString &message);
// A successful tool call: `resultJson` as text content and as structured content (wrapped in
// {"items": …} or {"value": …} when it is not an object), spliced in unchanged.
QByteArray toolResultLine(const QJsonValue &id, QByteArrayView resultJson);
// A failed tool call: the message as text content with isError true.
QByteArray toolErrorLine(const QJsonValue &id, const QString &message);

} // namespace orvane::bridge
