/*
 * Sorts one agent line by its JSON-RPC shape and names the agent requests the user must answer.
 * parse keeps the object and id and picks the kind; only an integer id yields a responseId.
 */
#include "codexmessage.h"

#include <QJsonDocument>
#include <QVariant>

namespace orvane {
namespace {

// A real number such as 2.5 (or an integer beyond 2^53 read as a real) is not an id of ours.
bool isInteger(const QJsonValue &value)
{
    // A JSON number becomes a LongLong variant only when it holds a whole value, so 7 passes while
    // 2.5 gives a Double and fails.
    return value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong;
}

} // namespace

CodexMessage CodexMessage::parse(QByteArrayView line)
{
    CodexMessage message;
    const QJsonDocument document = QJsonDocument::fromJson(
            QByteArray::fromRawData(line.data(), line.size()));
    if (!document.isObject())
        return message;
    message.object = document.object();
    message.id = message.object.value(QLatin1StringView("id"));
    if (message.object.contains(QLatin1StringView("method"))) {
        // With a method, any non-null id, a string included, makes a server request.
        message.kind = message.id.isUndefined() || message.id.isNull() ? Kind::Notification
                                                                       : Kind::ServerRequest;
    } else if (isInteger(message.id)) {
        message.kind = Kind::Response;
        message.responseId = message.id.toInteger();
    }
    return message;
}

bool CodexMessage::isApprovalRequest(const QString &method)
{
    return method == u"item/commandExecution/requestApproval"
           || method == u"item/fileChange/requestApproval"
           || method == u"item/permissions/requestApproval";
}

} // namespace orvane
