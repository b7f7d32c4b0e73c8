/*
 * Turns each line an MCP agent sends into an McpAction and builds the JSON-RPC lines written back,
 * with no I/O of its own. readMessage parses and checks the envelope, then passes messages that
 * carry an id to request and those without one to notification. request answers initialize, ping
 * and tools/list directly and hands tools/call to callTool, which builds the tool server's request
 * through loopbackRequest. parseLoopbackReply reads the server's reply, and memberText and
 * skipValue pull the raw result text out of it so numbers keep their written form. toolResultLine
 * then splices that text into the answer, and idKey gives the key by which a cancellation finds a
 * call in flight.
 */
#include "mcpmessages.h"

#include "bridgetools.h"

#include <mirror/toolrequest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <array>

namespace orvane::bridge {
namespace {

// JSON-RPC 2.0 error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

// Newest first: a client asking for one of these gets it, any other client the newest.
constexpr std::array<const char *, 4> kProtocolVersions{
        "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// QJsonDocument only wraps objects and arrays, so a scalar is put in a one-element array and the
// brackets are cut off: 42 is written as [42], and mid(1, size - 2) leaves 42.
QByteArray compactValue(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

bool isValidId(const QJsonValue &id)
{
    // readMessage refuses any other id, including null, booleans, objects and arrays, with Invalid
    // Request.
    return id.isString() || id.isDouble();
}

McpAction write(QByteArray line)
{
    McpAction action;
    action.kind = McpAction::Kind::Write;
    action.line = std::move(line);
    return action;
}

// Echoes the client's protocolVersion when it matches an entry of kProtocolVersions. A missing or
// non-string field reads as an empty QString and matches none, so the first entry is offered.
QJsonObject initializeResult(const QJsonObject &params)
{
    const QString asked = params.value(QLatin1String("protocolVersion")).toString();
    QString version = QString::fromLatin1(kProtocolVersions.front());
    for (const char *supported : kProtocolVersions) {
        if (asked == QLatin1String(supported))
            version = asked;
    }
    return {{QStringLiteral("protocolVersion"), version},
            {QStringLiteral("capabilities"),
             QJsonObject{{QStringLiteral("tools"),
                          QJsonObject{{QStringLiteral("listChanged"), false}}}}},
            {QStringLiteral("serverInfo"),
             QJsonObject{{QStringLiteral("name"), QStringLiteral("orvane_mirror_mcp")},
                         {QStringLiteral("title"), QStringLiteral("Orvane AI local tools")},
                         {QStringLiteral("version"), QStringLiteral(ORVANE_VERSION)}}},
            {QStringLiteral("instructions"),
             QStringLiteral(
                     "Tools of the Orvane AI desktop app for the active workspace: read-only SQL "
                     "over its local data mirror, its business actions (executed only after "
                     "the user's approval where required), memories, policy, reply "
                     "automations, and the user's connected sites in the embedded browser.")}};
}

// The name must be a string. Absent or null arguments pass and become an empty object through
// toObject.
McpAction callTool(const QJsonValue &id, const QJsonObject &params, const QString &token)
{
    const QJsonValue name = params.value(QLatin1String("name"));
    const QJsonValue arguments = params.value(QLatin1String("arguments"));
    if (!name.isString())
        return write(errorLine(id,
                               kInvalidParams,
                               QStringLiteral("Invalid params: tools/call needs a tool name")));
    if (!arguments.isUndefined() && !arguments.isNull() && !arguments.isObject())
        return write(errorLine(
                id, kInvalidParams, QStringLiteral("Invalid params: arguments must be an object")));
    // No request from loopbackRequest means the name is not a known tool, which is reported as
    // Invalid params with the name. On success the action keeps the id so the later server reply
    // can answer it.
    const auto request = loopbackRequest(name.toString(), arguments.toObject(), token);
    if (!request)
        return write(
                errorLine(id, kInvalidParams, QStringLiteral("Unknown tool: ") + name.toString()));
    McpAction action;
    action.kind = McpAction::Kind::CallTool;
    action.id = id;
    action.request = *request;
    return action;
}

// Dispatches on the method name alone. Any method not listed gets Method not found, with the name
// in the message.
McpAction request(const QJsonValue &id,
                  const QString &method,
                  const QJsonObject &params,
                  const QString &token)
{
    if (method == u"initialize")
        return write(resultLine(id, initializeResult(params)));
    if (method == u"ping")
        return write(resultLine(id, {}));
    if (method == u"tools/list")
        return write(resultLine(id, {{QStringLiteral("tools"), toolDefinitions()}}));
    if (method == u"tools/call")
        return callTool(id, params, token);
    return write(errorLine(id, kMethodNotFound, QStringLiteral("Method not found: ") + method));
}

// Only notifications/cancelled yields an action. Every other notification yields Kind::None, since
// notifications are never answered.
McpAction notification(const QString &method, const QJsonObject &params)
{
    McpAction action;
    if (method == u"notifications/cancelled") {
        // A cancelled request gets no answer; its loopback connection is dropped.
        action.kind = McpAction::Kind::Cancel;
        // The key is made with idKey just as for the call's own id, so a cancellation naming "1"
        // does not match a call whose id is the number 1.
        action.cancelKey = idKey(params.value(QLatin1String("requestId")));
    }
    return action;
}

// The four whitespace bytes JSON allows between tokens.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of the JSON value that starts at `p`, or nullptr when the text ends first.
const char *skipValue(const char *p, const char *end)
{
    if (p >= end)
        return nullptr;
    // A string ends at the first unescaped quote. A backslash skips the byte after it, so \"
    // inside a string does not end it.
    if (*p == '"') {
        for (++p; p < end; ++p) {
            if (*p == '\\')
                ++p;
            else if (*p == '"')
                return p + 1;
        }
        return nullptr;
    }
    // Brackets are counted without matching their kind. Strings inside are skipped whole so
    // brackets in them do not count: for {"a":[1,"]"]} the depth goes 1, 2, back to 1 at ], and 0
    // at the final brace, where the pointer past it is returned.
    if (*p == '{' || *p == '[') {
        int depth = 0;
        while (p < end) {
            if (*p == '"') {
                p = skipValue(p, end);
                if (!p)
                    return nullptr;
                continue;
            }
            if (*p == '{' || *p == '[')
                ++depth;
            else if (*p == '}' || *p == ']')
                --depth;
            ++p;
            if (depth == 0)
                return p;
        }
        return nullptr;
    }
    // Numbers, true, false and null run up to the next space, comma or closing bracket. When p
    // already sits on such a byte, p itself is returned, which memberText treats as a missing
    // value.
    while (p < end && !isSpace(*p) && *p != ',' && *p != '}' && *p != ']')
        ++p;
    return p;
}

const char *skipSpace(const char *p, const char *end)
{
    while (p < end && isSpace(*p))
        ++p;
    return p;
}

} // namespace

// Writing the id inside a one-element array keeps its type in the key: a string gives ["7"] and a
// number gives [7].
QByteArray idKey(const QJsonValue &id)
{
    return QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact);
}

McpAction readMessage(const QByteArray &line, const QString &token)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // QJsonDocument takes only objects and lists at the top; a bare scalar is valid JSON
    // that is not a request.
    if (error.error != QJsonParseError::NoError && !line.trimmed().startsWith('{')
        && !line.trimmed().startsWith('[') && QJsonDocument::fromJson('[' + line + ']').isArray()) {
        // The trial parse with brackets added tells a bare scalar such as 42 or "x", which becomes
        // a valid array, apart from broken text, which stays a parse error.
        return write(errorLine(QJsonValue::Null,
                               kInvalidRequest,
                               QStringLiteral("Invalid Request: a message must be a JSON object")));
    }
    // No id could be read from such a line, so the error carries a null id.
    if (error.error != QJsonParseError::NoError) {
        return write(errorLine(QJsonValue::Null,
                               kParseError,
                               QStringLiteral("Parse error: %1 at offset %2")
                                       .arg(error.errorString())
                                       .arg(error.offset)));
    }
    if (!document.isObject()) {
        return write(errorLine(QJsonValue::Null,
                               kInvalidRequest,
                               QStringLiteral("Invalid Request: a message must be a JSON object")));
    }
    const QJsonObject message = document.object();
    const QJsonValue method = message.value(QLatin1String("method"));
    const auto idIt = message.constFind(QLatin1String("id"));
    const bool hasId = idIt != message.constEnd();
    const QJsonValue id = hasId ? idIt.value() : QJsonValue();

    // A message with an id, no method, and a result or error member is a response, and it is
    // dropped without an answer.
    if (method.isUndefined() && hasId
        && (message.contains(QLatin1String("result"))
            || message.contains(QLatin1String("error")))) {
        return {}; // an answer to a request the bridge never sends
    }
    // The id is checked before anything else so an invalid id is never echoed back; this error
    // uses a null id instead.
    if (hasId && !isValidId(id)) {
        return write(errorLine(QJsonValue::Null,
                               kInvalidRequest,
                               QStringLiteral("Invalid Request: id must be a string or a number")));
    }
    // Without an id the message is a notification, which is never answered, so a malformed one is
    // dropped silently.
    if (!method.isString()) {
        if (hasId)
            return write(errorLine(id,
                                   kInvalidRequest,
                                   QStringLiteral("Invalid Request: method must be a string")));
        return {};
    }
    const QJsonValue params = message.value(QLatin1String("params"));
    // Absent or null params read as an empty object; arrays and scalars are refused.
    if (!params.isUndefined() && !params.isNull() && !params.isObject()) {
        if (hasId)
            return write(errorLine(id,
                                   kInvalidParams,
                                   QStringLiteral("Invalid params: params must be an object")));
        return {};
    }
    // The presence of the id key, not its value, decides between request and notification.
    if (hasId)
        return request(id, method.toString(), params.toObject(), token);
    return notification(method.toString(), params.toObject());
}

std::optional<QByteArrayView> memberText(QByteArrayView objectText, QStringView name)
{
    const char *p = skipSpace(objectText.data(), objectText.data() + objectText.size());
    const char *const end = objectText.data() + objectText.size();
    // Only an object at the top level is searched; leading whitespace is skipped first.
    if (p >= end || *p != '{')
        return std::nullopt;
    std::optional<QByteArrayView> found;
    p = skipSpace(p + 1, end);
    // An empty object has no members.
    if (p < end && *p == '}')
        return std::nullopt;
    while (p < end) {
        if (*p != '"')
            return std::nullopt;
        const char *keyEnd = skipValue(p, end);
        if (!keyEnd)
            return std::nullopt;
        // Member names are compared decoded ("res\u0075lt" is "result").
        const QJsonArray key = QJsonDocument::fromJson('[' + QByteArray(p, keyEnd - p) + ']')
                                       .array();
        p = skipSpace(keyEnd, end);
        // A key that does not decode makes the parse fail and the array empty, so the size check
        // rejects it.
        if (p >= end || *p != ':' || key.size() != 1)
            return std::nullopt;
        p = skipSpace(p + 1, end);
        const char *valueEnd = skipValue(p, end);
        // An empty value span, as in {"a":,} or a colon right before the end of the text, makes
        // the whole lookup fail.
        if (!valueEnd || valueEnd == p)
            return std::nullopt;
        // A later member of the same name overwrites found, so the last one wins. Scanning goes on
        // to the end so a malformed remainder still yields none.
        if (key.at(0).toString() == name)
            found = QByteArrayView(p, valueEnd - p);
        p = skipSpace(valueEnd, end);
        if (p < end && *p == ',') {
            p = skipSpace(p + 1, end);
            continue;
        }
        if (p < end && *p == '}')
            return found;
        // Anything after a value other than a comma or the closing brace fails the lookup, as does
        // text that ends before the brace.
        return std::nullopt;
    }
    return std::nullopt;
}

// The line is parsed once to check that it is an object with a boolean ok and to read error. The
// result text is then cut from the raw bytes so its numbers stay as written. A missing result
// becomes null.
std::optional<LoopbackReply> parseLoopbackReply(QByteArrayView line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
    const QJsonObject reply = document.object();
    const QJsonValue ok = reply.value(QLatin1String("ok"));
    if (error.error != QJsonParseError::NoError || !document.isObject() || !ok.isBool())
        return std::nullopt;
    LoopbackReply parsed;
    parsed.ok = ok.toBool();
    if (parsed.ok) {
        const std::optional<QByteArrayView> result = memberText(line, u"result");
        parsed.result = result ? result->toByteArray() : QByteArrayLiteral("null");
    } else {
        const QJsonValue message = reply.value(QLatin1String("error"));
        // A missing or non-string error falls back to ToolRequest::kFailed.
        parsed.error = message.isString() ? message.toString() : orvane::ToolRequest::kFailed;
    }
    return parsed;
}

QByteArray resultLine(const QJsonValue &id, const QJsonObject &result)
{
    const QJsonObject message{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("result"), result}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

QByteArray errorLine(const QJsonValue &id, int code, const QString &message)
{
    const QJsonObject reply{
            {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
            {QStringLiteral("id"), id},
            {QStringLiteral("error"),
             QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

QByteArray toolResultLine(const QJsonValue &id, QByteArrayView resultJson)
{
    // Written by hand around the server's text: parsing and writing it again would turn reals
    // such as 100.0 into integers.
    const QByteArray result = resultJson.trimmed().toByteArray();
    QByteArray structured;
    // structuredContent must be an object, so arrays go under items and scalars under value: [1,2]
    // gives {"items":[1,2]} and 3.5 gives {"value":3.5}.
    if (result.startsWith('{'))
        structured = result;
    else if (result.startsWith('['))
        structured = QByteArrayLiteral("{\"items\":") + result + '}';
    else
        structured = QByteArrayLiteral("{\"value\":") + result + '}';
    // The same text also goes in as a text content item, where Qt writes it as an escaped JSON
    // string.
    const QJsonObject content{{QStringLiteral("type"), QStringLiteral("text")},
                              {QStringLiteral("text"), QString::fromUtf8(result)}};
    // The id goes through compactValue, so a string id is quoted and escaped as in any other
    // answer line.
    return QByteArrayLiteral("{\"jsonrpc\":\"2.0\",\"id\":") + compactValue(id)
           + QByteArrayLiteral(",\"result\":{\"content\":[") + compactValue(content)
           + QByteArrayLiteral("],\"structuredContent\":") + structured
           + QByteArrayLiteral(",\"isError\":false}}");
}

// A failed tool call is a normal result with isError true, not a JSON-RPC error, so the agent
// reads the message as tool output.
QByteArray toolErrorLine(const QJsonValue &id, const QString &message)
{
    const QJsonObject content{{QStringLiteral("type"), QStringLiteral("text")},
                              {QStringLiteral("text"), message}};
    return resultLine(
            id,
            {{QStringLiteral("content"), QJsonArray{content}}, {QStringLiteral("isError"), true}});
}

} // namespace orvane::bridge
