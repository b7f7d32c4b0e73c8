#include "mcpbridge.h"

#include "bridgetools.h"
#include "loopbackcall.h"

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
constexpr std::array<const char *, 4> kProtocolVersions{"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

QByteArray idKey(const QJsonValue &id)
{
    return QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact);
}

bool isValidId(const QJsonValue &id)
{
    return id.isString() || id.isDouble();
}

QJsonObject textContent(const QString &text)
{
    return {{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
}

QString compactText(const QJsonValue &value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

// Structured content must be an object; listings come back as lists and are wrapped.
QJsonObject structuredContent(const QJsonValue &result)
{
    if (result.isObject())
        return result.toObject();
    if (result.isArray())
        return {{QStringLiteral("items"), result}};
    return {{QStringLiteral("value"), result}};
}

} // namespace

McpBridge::McpBridge(quint16 port, QString token, LineWriter write, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_token(std::move(token))
    , m_write(std::move(write))
{}

void McpBridge::handleLine(const QByteArray &line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // QJsonDocument takes only objects and lists at the top; a bare scalar is valid JSON
    // that is not a request.
    if (error.error != QJsonParseError::NoError && !line.trimmed().startsWith('{')
        && !line.trimmed().startsWith('[') && QJsonDocument::fromJson('[' + line + ']').isArray()) {
        sendError(QJsonValue::Null, kInvalidRequest, QStringLiteral("Invalid Request: a message must be a JSON object"));
        return;
    }
    if (error.error != QJsonParseError::NoError) {
        sendError(QJsonValue::Null, kParseError,
                  QStringLiteral("Parse error: %1 at offset %2").arg(error.errorString()).arg(error.offset));
        return;
    }
    if (!document.isObject()) {
        sendError(QJsonValue::Null, kInvalidRequest, QStringLiteral("Invalid Request: a message must be a JSON object"));
        return;
    }
    const QJsonObject message = document.object();
    const QJsonValue method = message.value(QLatin1String("method"));
    const auto idIt = message.constFind(QLatin1String("id"));
    const bool hasId = idIt != message.constEnd();
    const QJsonValue id = hasId ? idIt.value() : QJsonValue();

    if (method.isUndefined() && hasId
        && (message.contains(QLatin1String("result")) || message.contains(QLatin1String("error")))) {
        return; // an answer to a request the bridge never sends
    }
    if (hasId && !isValidId(id)) {
        sendError(QJsonValue::Null, kInvalidRequest, QStringLiteral("Invalid Request: id must be a string or a number"));
        return;
    }
    if (!method.isString()) {
        if (hasId)
            sendError(id, kInvalidRequest, QStringLiteral("Invalid Request: method must be a string"));
        return;
    }
    const QJsonValue params = message.value(QLatin1String("params"));
    if (!params.isUndefined() && !params.isNull() && !params.isObject()) {
        if (hasId)
            sendError(id, kInvalidParams, QStringLiteral("Invalid params: params must be an object"));
        return;
    }
    if (hasId)
        handleRequest(id, method.toString(), params.toObject());
    else
        handleNotification(method.toString(), params.toObject());
}

void McpBridge::handleRequest(const QJsonValue &id, const QString &method, const QJsonObject &params)
{
    if (method == u"initialize") {
        const QString asked = params.value(QLatin1String("protocolVersion")).toString();
        QString version = QString::fromLatin1(kProtocolVersions.front());
        for (const char *supported : kProtocolVersions) {
            if (asked == QLatin1String(supported))
                version = asked;
        }
        sendResult(id, {{QStringLiteral("protocolVersion"), version},
                        {QStringLiteral("capabilities"),
                         QJsonObject{{QStringLiteral("tools"), QJsonObject{{QStringLiteral("listChanged"), false}}}}},
                        {QStringLiteral("serverInfo"),
                         QJsonObject{{QStringLiteral("name"), QStringLiteral("orvane_mirror_mcp")},
                                     {QStringLiteral("title"), QStringLiteral("Orvane AI local tools")},
                                     {QStringLiteral("version"), QStringLiteral(ORVANE_VERSION)}}},
                        {QStringLiteral("instructions"),
                         QStringLiteral("Tools of the Orvane AI desktop app for the active workspace: read-only SQL "
                                        "over its local data mirror, its business actions (executed only after "
                                        "the user's approval where required), memories, policy, reply "
                                        "automations, and the user's connected sites in the embedded browser.")}});
    } else if (method == u"ping") {
        sendResult(id, {});
    } else if (method == u"tools/list") {
        sendResult(id, {{QStringLiteral("tools"), toolDefinitions()}});
    } else if (method == u"tools/call") {
        callTool(id, params);
    } else {
        sendError(id, kMethodNotFound, QStringLiteral("Method not found: ") + method);
    }
}

void McpBridge::handleNotification(const QString &method, const QJsonObject &params)
{
    if (method != u"notifications/cancelled")
        return;
    // A cancelled request gets no answer; its loopback connection is dropped.
    const QByteArray key = idKey(params.value(QLatin1String("requestId")));
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending.at(i).idKey == key) {
            LoopbackCall *call = m_pending.takeAt(i).call;
            call->abort();
            break;
        }
    }
    finishIfIdle();
}

void McpBridge::callTool(const QJsonValue &id, const QJsonObject &params)
{
    const QJsonValue name = params.value(QLatin1String("name"));
    const QJsonValue arguments = params.value(QLatin1String("arguments"));
    if (!name.isString()) {
        sendError(id, kInvalidParams, QStringLiteral("Invalid params: tools/call needs a tool name"));
        return;
    }
    if (!arguments.isUndefined() && !arguments.isNull() && !arguments.isObject()) {
        sendError(id, kInvalidParams, QStringLiteral("Invalid params: arguments must be an object"));
        return;
    }
    const auto request = loopbackRequest(name.toString(), arguments.toObject(), m_token);
    if (!request) {
        sendError(id, kInvalidParams, QStringLiteral("Unknown tool: ") + name.toString());
        return;
    }

    auto *call = new LoopbackCall(m_port, *request, this);
    m_pending.append({idKey(id), call});
    connect(call, &LoopbackCall::succeeded, this, [this, id, call](const QJsonValue &result) {
        callFinished(call);
        sendResult(id, {{QStringLiteral("content"), QJsonArray{textContent(compactText(result))}},
                        {QStringLiteral("structuredContent"), structuredContent(result)},
                        {QStringLiteral("isError"), false}});
        finishIfIdle();
    });
    connect(call, &LoopbackCall::failed, this, [this, id, call](const QString &message) {
        callFinished(call);
        sendResult(id, {{QStringLiteral("content"), QJsonArray{textContent(message)}},
                        {QStringLiteral("isError"), true}});
        finishIfIdle();
    });
    call->start();
}

void McpBridge::callFinished(LoopbackCall *call)
{
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending.at(i).call == call) {
            m_pending.removeAt(i);
            return;
        }
    }
}

void McpBridge::endOfInput()
{
    m_inputEnded = true;
    finishIfIdle();
}

void McpBridge::finishIfIdle()
{
    if (m_inputEnded && m_pending.isEmpty())
        Q_EMIT finished();
}

void McpBridge::sendResult(const QJsonValue &id, const QJsonObject &result)
{
    const QJsonObject message{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("result"), result}};
    m_write(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

void McpBridge::sendError(const QJsonValue &id, int code, const QString &message)
{
    const QJsonObject reply{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                            {QStringLiteral("id"), id},
                            {QStringLiteral("error"),
                             QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
    m_write(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

} // namespace orvane::bridge
