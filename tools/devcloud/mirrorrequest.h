#pragma once

#include "devcloudstate.h"
#include "devhttp.h"

#include <QCborMap>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace orvane::devcloud {

class WorkRecords;

// A workspace-scoped call of the mirror and work-record endpoints: the signed-in user, the
// workspace (one of the user's own) and the request's fields: the query of a GET as texts, the
// JSON body of a POST read with its number forms.
struct WorkspaceCall
{
    User *user = nullptr;
    qint64 accessId = 0;
    QCborMap fields;

    // A field as an integer (a JSON integer or decimal text); nothing otherwise.
    std::optional<qint64> integer(const char *name) const;
    QString text(const char *name) const;
};

// The call, or the refusal to answer with (401 without a valid token, 400 without a usable
// accessID or body, 403 for a workspace of another account).
std::variant<WorkspaceCall, DevReply> workspaceCall(DevCloudState &state,
                                                    const DevRequest &request);

// Runs `handler` once per idempotency key: a repeated key with the same body answers the first
// reply (nothing is stored twice), with another body 409 "idempotency_conflict"; a missing key
// is refused with 422.
DevReply idempotent(WorkRecords &records,
                    const WorkspaceCall &call,
                    const QString &path,
                    const std::function<DevReply()> &handler);

// 422 "validation_failed" with the message.
DevReply validationFailed(const QString &message);

} // namespace orvane::devcloud
