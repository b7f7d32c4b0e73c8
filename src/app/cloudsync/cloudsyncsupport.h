#pragma once

// Small helpers shared by the files of CloudConversationSync.

#include <cloud/requestbody.h>
#include <core/failure.h>
#include <core/json.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <exception>
#include <optional>

namespace orvane::cloudsync {

inline QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Thrown to a caller whose sync was destroyed while it waited; callers show their own
// fallback text for it.
class SyncStopped final : public std::exception
{
public:
    const char *what() const noexcept override { return "cloud conversation sync stopped"; }
};

// The four paths a write may take through the outbox.
bool isOutboxPath(const QString &path);

// The failure of every write to a workspace whose assistant is switched off.
AuthFailure workspaceDisabled();

// Whether the cloud refused a write for good: sending the same body again can only be refused
// again (a 4xx other than the ones that pass: a session to renew, a paused workspace, a
// time-out, too many requests).
bool isPermanentRefusal(const AuthFailure &failure);

// The cloud no longer knows the connection record a request named.
bool isUnknownConnection(const AuthFailure &failure);

using json::optionalText;
using json::textOrNull;

// The first `count` code points of `text`.
QString firstCodePoints(const QString &text, qsizetype count);

// A request body with its members in the order the cloud's contract lists them for `path`
// (members it does not list follow in their sorted order).
RequestBody orderedBody(const QString &path, const QJsonObject &body);

// The connection record's members in their contract order, then the pending record's own.
const QList<QLatin1StringView> &connectionRecordOrder();

} // namespace orvane::cloudsync
