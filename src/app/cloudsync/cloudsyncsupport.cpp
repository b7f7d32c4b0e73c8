/*
 * Helpers the cloud sync shares around its requests: which endpoints go through the outbox, how a
 * failed request is classed (refused for good, retry later, or an unknown connection), and how a
 * request body is laid out. orderedBody looks up a per-endpoint member list through orderFor and
 * puts those members first, so the same endpoint always gets its listed members in the same order.
 * firstCodePoints cuts text without splitting a surrogate pair.
 */
#include "cloudsyncsupport.h"

#include <core/json.h>
#include <core/securestore.h>

#include <QSet>
#include <QStringList>
#include <QStringView>

namespace orvane::cloudsync {
namespace {

using Order = QList<QLatin1StringView>;

// Chosen by path suffix, unlike isOutboxPath, which needs the full path; any unlisted path gets
// only accessID and idempotencyKey first.
const Order &orderFor(const QString &path)
{
    static const Order conversationCreate{QLatin1StringView("accessID"),
                                          QLatin1StringView("idempotencyKey"),
                                          QLatin1StringView("connectionID"),
                                          QLatin1StringView("title"),
                                          QLatin1StringView("model"),
                                          QLatin1StringView("providerThreadID")};
    static const Order conversationUpdate{QLatin1StringView("accessID"),
                                          QLatin1StringView("idempotencyKey"),
                                          QLatin1StringView("conversationID"),
                                          QLatin1StringView("title"),
                                          QLatin1StringView("providerThreadID"),
                                          QLatin1StringView("status")};
    static const Order messageAppend{QLatin1StringView("accessID"),
                                     QLatin1StringView("idempotencyKey"),
                                     QLatin1StringView("conversationID"),
                                     QLatin1StringView("role"),
                                     QLatin1StringView("content"),
                                     QLatin1StringView("contentType"),
                                     QLatin1StringView("status"),
                                     QLatin1StringView("providerMessageID"),
                                     QLatin1StringView("providerTurnID"),
                                     QLatin1StringView("model"),
                                     QLatin1StringView("observedAt")};
    static const Order usageRecord{QLatin1StringView("accessID"),
                                   QLatin1StringView("idempotencyKey"),
                                   QLatin1StringView("connectionID"),
                                   QLatin1StringView("conversationID"),
                                   QLatin1StringView("model"),
                                   QLatin1StringView("observedAt"),
                                   QLatin1StringView("usageScope"),
                                   QLatin1StringView("providerTurnID"),
                                   QLatin1StringView("inputTokens"),
                                   QLatin1StringView("outputTokens"),
                                   QLatin1StringView("cachedInputTokens"),
                                   QLatin1StringView("totalTokens"),
                                   QLatin1StringView("contextWindowTokens"),
                                   QLatin1StringView("costAmount"),
                                   QLatin1StringView("currency"),
                                   QLatin1StringView("limits")};
    static const Order other{QLatin1StringView("accessID"), QLatin1StringView("idempotencyKey")};

    if (path.endsWith(QLatin1StringView("/connections/save")))
        return connectionRecordOrder();
    if (path.endsWith(QLatin1StringView("/conversations/create")))
        return conversationCreate;
    if (path.endsWith(QLatin1StringView("/conversations/update")))
        return conversationUpdate;
    if (path.endsWith(QLatin1StringView("/messages/append")))
        return messageAppend;
    if (path.endsWith(QLatin1StringView("/usage/record")))
        return usageRecord;
    return other;
}

} // namespace

// Exact match on four full paths; the connection save endpoint is not among them, so it never
// enters the outbox.
bool isOutboxPath(const QString &path)
{
    static const QStringList paths{
            QStringLiteral("/api/desktop/ai-agent/conversations/create"),
            QStringLiteral("/api/desktop/ai-agent/conversations/update"),
            QStringLiteral("/api/desktop/ai-agent/messages/append"),
            QStringLiteral("/api/desktop/ai-agent/usage/record"),
    };
    return paths.contains(path);
}

// A 403 with its own code; isPermanentRefusal treats 403 as retryable, so a write refused this way
// stays in the outbox.
AuthFailure workspaceDisabled()
{
    return AuthFailure(QStringLiteral("Orvane AI bu çalışma alanında etkin değil."),
                       403,
                       QStringLiteral("ai_agent_workspace_disabled"));
}

// Only 4xx counts, minus the codes that may succeed later: 404 or 422 give true; 401, 403, 429,
// 500 or a failure with no HTTP status give false.
bool isPermanentRefusal(const AuthFailure &failure)
{
    const int status = failure.httpStatus();
    if (status < 400 || status > 499)
        return false;
    // 401: the session is renewed or signed out, and the entry waits for the next sign-in.
    // 403: a paused workspace or a withdrawn right may come back. 408, 425, 429: try later.
    return status != 401 && status != 403 && status != 408 && status != 425 && status != 429;
}

bool isUnknownConnection(const AuthFailure &failure)
{
    return failure.code() == QLatin1StringView("connection_not_found");
}

// Counts a valid surrogate pair as one code point and a lone surrogate as one; for "a😀b" with
// count 2 the loop ends at i = 3 and returns "a😀". A count of 0 gives an empty string, and a count
// past the end gives the whole text.
QString firstCodePoints(const QString &text, qsizetype count)
{
    qsizetype points = 0;
    qsizetype i = 0;
    while (i < text.size() && points < count) {
        i += (text.at(i).isHighSurrogate() && i + 1 < text.size()
              && text.at(i + 1).isLowSurrogate())
                     ? 2
                     : 1;
        ++points;
    }
    return text.left(i);
}

// Listed members present in the body come first in the list's order; placed keeps them from being
// added twice when the remaining members follow in the body's iteration order. Members the body
// lacks are left out, not added as null.
RequestBody orderedBody(const QString &path, const QJsonObject &body)
{
    RequestBody ordered;
    QSet<QString> placed;
    for (const QLatin1StringView name : orderFor(path)) {
        const QString member(name);
        if (body.contains(member)) {
            ordered.insert(member, body.value(member));
            placed.insert(member);
        }
    }
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (!placed.contains(it.key()))
            ordered.insert(it.key(), it.value());
    }
    return ordered;
}

// Unlike the outbox bodies, a connection record puts idempotencyKey and connectionID near the end,
// after the account and plan fields.
const QList<QLatin1StringView> &connectionRecordOrder()
{
    static const Order order{QLatin1StringView("accessID"),
                             QLatin1StringView("provider"),
                             QLatin1StringView("vendor"),
                             QLatin1StringView("runtime"),
                             QLatin1StringView("externalAccountID"),
                             QLatin1StringView("accountName"),
                             QLatin1StringView("accountEmail"),
                             QLatin1StringView("planName"),
                             QLatin1StringView("planTier"),
                             QLatin1StringView("usageMultiplier"),
                             QLatin1StringView("authMode"),
                             QLatin1StringView("status"),
                             QLatin1StringView("idempotencyKey"),
                             QLatin1StringView("observedAt"),
                             QLatin1StringView("connectionID")};
    return order;
}

} // namespace orvane::cloudsync
