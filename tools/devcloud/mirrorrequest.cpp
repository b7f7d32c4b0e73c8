/*
 * Turns an incoming request into a workspace-scoped call, and wraps mutating handlers so that each
 * idempotency key runs only once. workspaceCall first requires a signed-in user. It then gathers
 * the fields from the GET query or from the JSON object body, and finally demands a positive
 * accessID that belongs to that user. The integer and text accessors of WorkspaceCall read those
 * fields loosely, so query texts and body numbers behave alike. idempotent runs after
 * workspaceCall: it checks WorkRecords by user, path and key before the handler runs, and stores
 * only 200 replies afterwards.
 */
#include "mirrorrequest.h"

#include "devjson.h"
#include "routes.h"
#include "workrecords.h"

namespace orvane::devcloud {

// Accepts a CBOR integer, or a string that parses as a whole number after trimming, so " 42 " from
// a query gives 42. A missing field, a fraction or any other text gives nullopt.
std::optional<qint64> WorkspaceCall::integer(const char *name) const
{
    const QCborValue value = fields.value(QLatin1StringView(name));
    if (value.isInteger())
        return value.toInteger();
    if (value.isString()) {
        bool ok = false;
        const qint64 parsed = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return parsed;
    }
    return std::nullopt;
}

// Integers are written in decimal, so 7 and "7" read alike. Any other type, and a missing field,
// gives an empty string.
QString WorkspaceCall::text(const char *name) const
{
    const QCborValue value = fields.value(QLatin1StringView(name));
    if (value.isString())
        return value.toString();
    if (value.isInteger())
        return QString::number(value.toInteger());
    return {};
}

std::variant<WorkspaceCall, DevReply> workspaceCall(DevCloudState &state, const DevRequest &request)
{
    WorkspaceCall call;
    DevReply refusal;
    call.user = requireUser(state, request, &refusal);
    if (!call.user)
        return refusal;
    // GET fields come only from the query, as texts, and any body is ignored. Other methods read
    // only the body, which must be a JSON object.
    if (request.method == QLatin1String("GET")) {
        for (const auto &[name, value] : request.query)
            call.fields.insert(name, value);
    } else {
        const auto body = devjson::readObject(request.body);
        if (!body)
            return invalidRequest(QStringLiteral("JSON gövdesi bekleniyor."));
        call.fields = *body;
    }
    // accessID is read after the fields are gathered, so it may be query text or a body integer.
    // Zero, negative numbers and non-numbers all answer 400.
    const auto accessId = call.integer("accessID");
    if (!accessId || *accessId < 1)
        return invalidRequest(QStringLiteral("accessID bekleniyor."));
    // Ownership is checked before accessId is stored, so a returned call always names one of the
    // user's own workspaces.
    if (!call.user->workspace(*accessId))
        return DevReply::failure(403,
                                 QStringLiteral("context_forbidden"),
                                 QStringLiteral("Bu çalışma alanına erişiminiz yok."));
    call.accessId = *accessId;
    return call;
}

DevReply idempotent(WorkRecords &records,
                    const WorkspaceCall &call,
                    const QString &path,
                    const std::function<DevReply()> &handler)
{
    const QString key = call.text("idempotencyKey");
    if (key.trimmed().isEmpty())
        return validationFailed(QStringLiteral("idempotencyKey bekleniyor."));
    bool conflict = false;
    // repeated returns the stored reply when user, path, key and fields all match a remembered
    // call. When the key matches but the fields differ, it sets conflict instead.
    if (auto first = records.repeated(call.user->id, path, key, call.fields, &conflict))
        return *first;
    if (conflict)
        return DevReply::failure(409,
                                 QStringLiteral("idempotency_conflict"),
                                 QStringLiteral("Bu işlem anahtarı başka bir istekle kullanıldı."));
    DevReply reply = handler();
    // Only 200 replies are remembered, so a failed attempt can be retried with the same key and
    // runs the handler again.
    if (reply.status == 200)
        records.remember(call.user->id, path, key, call.fields, reply);
    return reply;
}

DevReply validationFailed(const QString &message)
{
    return DevReply::failure(422, QStringLiteral("validation_failed"), message);
}

} // namespace orvane::devcloud
