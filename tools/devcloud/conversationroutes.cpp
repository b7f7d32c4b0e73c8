// The cloud's records of local conversations: creation, the one change of an update, the
// paged list, and the messages appended in order.
#include "devcloudserver.h"
#include "mirrorrequest.h"
#include "routes.h"

#include <algorithm>

namespace orvane::devcloud {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

QString apiPath(const char *rest)
{
    return QStringLiteral("/api/desktop/ai-agent/") + QLatin1String(rest);
}

DevReply conversationNotFound()
{
    return DevReply::failure(
            404, key("conversation_not_found"), QStringLiteral("Konuşma kaydı bulunamadı."));
}

bool isNullOrText(const QCborValue &value)
{
    return value.isUndefined() || value.isNull() || value.isString();
}

DevReply createConversation(DevCloudServer &server, const WorkspaceCall &call)
{
    const qint64 connectionID = call.integer("connectionID").value_or(0);
    // The thread id is null while the record is made before the agent's thread exists.
    if (!call.fields.value(key("title")).isString()
        || !isNullOrText(call.fields.value(key("model")))
        || !isNullOrText(call.fields.value(key("providerThreadID"))))
        return validationFailed(QStringLiteral("connectionID ve title bekleniyor."));
    if (!server.agent().hasConnection(call.accessId, connectionID))
        return DevReply::failure(
                404, key("connection_not_found"), QStringLiteral("Bağlantı kaydı bulunamadı."));
    return DevReply::ok(QJsonObject{
            {key("item"),
             server.agent().createConversation(call.accessId, call.fields.toJsonObject())}});
}

DevReply updateConversation(DevCloudServer &server, const WorkspaceCall &call)
{
    int changes = 0;
    for (const char *member : {"title", "providerThreadID", "status"})
        changes += call.fields.contains(key(member)) ? 1 : 0;
    if (changes != 1)
        return validationFailed(
                QStringLiteral("title, providerThreadID veya status alanlarından yalnızca biri "
                               "bekleniyor."));
    if (call.fields.contains(key("status")) && call.text("status") != QLatin1String("archived"))
        return validationFailed(QStringLiteral("status yalnızca archived olabilir."));
    if (call.fields.contains(key("providerThreadID"))
        && call.text("providerThreadID").trimmed().isEmpty())
        return validationFailed(QStringLiteral("providerThreadID boş olamaz."));
    const auto item = server.agent().updateConversation(call.accessId, call.fields.toJsonObject());
    return item ? DevReply::ok(QJsonObject{{key("item"), *item}}) : conversationNotFound();
}

DevReply appendMessage(DevCloudServer &server, const WorkspaceCall &call)
{
    if (!server.agent().hasConversation(call.accessId, call.integer("conversationID").value_or(0)))
        return conversationNotFound();
    const QString role = call.text("role");
    const QString contentType = call.text("contentType");
    if ((role != QLatin1String("user") && role != QLatin1String("assistant"))
        || (contentType != QLatin1String("text") && contentType != QLatin1String("markdown"))
        || call.text("content").trimmed().isEmpty() || call.text("status").trimmed().isEmpty())
        return validationFailed(QStringLiteral("role, content, contentType ve status bekleniyor."));
    return DevReply::ok(
            QJsonObject{{key("item"),
                         server.agent().appendMessage(call.accessId, call.fields.toJsonObject())}});
}

DevReply listConversations(DevCloudServer &server, const DevRequest &request)
{
    auto found = workspaceCall(server.state(), request);
    if (auto *refusal = std::get_if<DevReply>(&found))
        return *refusal;
    const WorkspaceCall &call = std::get<WorkspaceCall>(found);
    const qint64 afterID = call.integer("afterID").value_or(0);
    const int limit = int(std::clamp<qint64>(call.integer("limit").value_or(100), 1, 100));
    return DevReply::ok(server.agent().conversationsPage(call.accessId, afterID, limit));
}

} // namespace

void registerConversationRoutes(DevCloudServer &server)
{
    using Handler = DevReply (*)(DevCloudServer &, const WorkspaceCall &);
    const auto write = [&server](const char *path, Handler handler) {
        const QString fullPath = apiPath(path);
        server.route(QStringLiteral("POST"),
                     fullPath,
                     [&server, fullPath, handler](const DevRequest &request) {
                         return agentWrite(server,
                                           request,
                                           fullPath,
                                           [&server, handler](const WorkspaceCall &call) {
                                               return handler(server, call);
                                           });
                     });
    };
    write("conversations/create", createConversation);
    write("conversations/update", updateConversation);
    write("messages/append", appendMessage);
    server.route(QStringLiteral("GET"), apiPath("conversations"), [&server](const DevRequest &r) {
        return listConversations(server, r);
    });
}

} // namespace orvane::devcloud
