// libFuzzer target for the tool bridge's message handling: one line from the agent (JSON-RPC
// 2.0 over MCP) and one reply line of the loopback server, without processes or sockets. A crash,
// an answer that is not one JSON-RPC object, a loopback request the agent could fill with its own
// token or operation, or a tool result that changes the server's result text is a finding.
#include <mcpmessages.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

using namespace orvane::bridge;

namespace {

const QString kToken = QStringLiteral("fuzz-token_0123456789-abcdefghijklmnopqrstu=");

void check(bool condition)
{
    if (!condition)
        std::abort();
}

QJsonObject object(const QByteArray &line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    check(error.error == QJsonParseError::NoError && document.isObject());
    return document.object();
}

void agentLine(const QByteArray &line)
{
    const McpAction action = readMessage(line, kToken);
    switch (action.kind) {
    case McpAction::Kind::None:
    case McpAction::Kind::Cancel:
        return;
    case McpAction::Kind::Write: {
        const QJsonObject answer = object(action.line);
        check(answer.value(QStringLiteral("jsonrpc")) == QStringLiteral("2.0")
              && answer.contains(QStringLiteral("id")));
        check(answer.contains(QStringLiteral("result"))
              != answer.contains(QStringLiteral("error")));
        return;
    }
    case McpAction::Kind::CallTool: {
        const QJsonObject request = object(action.request);
        check(request.value(QStringLiteral("token")) == kToken);
        check(request.value(QStringLiteral("operation")).isString());
        // The call's id goes back into the answer line.
        const QJsonObject answer = object(toolErrorLine(action.id, QStringLiteral("x")));
        check(answer.value(QStringLiteral("id")) == action.id);
        return;
    }
    }
}

void serverLine(const QByteArray &line)
{
    const std::optional<LoopbackReply> reply = parseLoopbackReply(line);
    if (!reply || !reply->ok)
        return;
    // The result text is the server's own, cut out whole: it reads as JSON and as the same value
    // Qt reads for the member.
    QJsonParseError error{};
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + reply->result + ']', &error);
    check(error.error == QJsonParseError::NoError && wrapped.array().size() == 1);
    const QJsonValue member = QJsonDocument::fromJson(line).object().value(
            QStringLiteral("result"));
    check(member.isUndefined() ? reply->result == "null" : wrapped.array().at(0) == member);

    const QJsonObject answer = object(toolResultLine(QJsonValue(7), reply->result));
    const QJsonObject result = answer.value(QStringLiteral("result")).toObject();
    check(result.value(QStringLiteral("structuredContent")).isObject());
    check(result.value(QStringLiteral("content"))
                  .toArray()
                  .at(0)
                  .toObject()
                  .value(QStringLiteral("text"))
          == QString::fromUtf8(reply->result.trimmed()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char *>(data), qsizetype(size));
    agentLine(line);
    serverLine(line);
    return 0;
}
