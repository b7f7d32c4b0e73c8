// CloudConversationSync: cloud writes through the persistent outbox, and its replay.
#include "cloudconversationsync.h"

#include "cloudsynchost.h"
#include "cloudsyncsupport.h"

#include <cloud/cloudsession.h>
#include <core/diagnostics.h>
#include <core/failurekind.h>

#include <QPointer>

namespace orvane {

using cloudsync::key;

namespace {

const QString kInvalidEntry = QStringLiteral("Bekleyen bulut işlemi geçersiz.");
const QString kNoConversationId = QStringLiteral("Orvane geçerli bir konuşma kimliği döndürmedi.");

QString idempotencyKeyOf(const QJsonObject &entry)
{
    return entry.value(key("body")).toObject().value(key("idempotencyKey")).toString();
}

qsizetype indexOfKey(const QList<QJsonObject> &outbox, const QString &idempotencyKey)
{
    for (qsizetype i = 0; i < outbox.size(); ++i) {
        if (idempotencyKeyOf(outbox.at(i)) == idempotencyKey)
            return i;
    }
    return -1;
}

// An entry that can be sent at all: one of the outbox paths, an object body with a key.
bool wellFormed(const QJsonObject &entry)
{
    return cloudsync::isOutboxPath(entry.value(key("path")).toString())
           && entry.value(key("body")).isObject() && !idempotencyKeyOf(entry).isEmpty();
}

QString accessText(const QJsonObject &body)
{
    const auto id = CloudConversationSync::positiveId(body.value(key("accessID")));
    return id ? QString::number(*id) : QStringLiteral("-");
}

} // namespace

// ---- writes --------------------------------------------------------------------------------

QCoro::Task<QJsonObject> CloudConversationSync::write(AuthEndpoint endpoint,
                                                      QJsonObject body,
                                                      std::optional<QString> threadId)
{
    return doWrite(std::move(endpoint), std::move(body), std::move(threadId));
}

QCoro::Task<QJsonObject> CloudConversationSync::doWrite(AuthEndpoint endpoint,
                                                        QJsonObject body,
                                                        std::optional<QString> threadId)
{
    QPointer self(this);
    co_await m_host->loadConnectionState();
    if (!self)
        throw cloudsync::SyncStopped();

    const QString path = endpoint.path();
    const QString idempotencyKey = body.value(key("idempotencyKey")).toString();
    // A write that could never be sent is refused before it is stored: kept in the outbox it
    // would stop every replay at its place.
    if (endpoint.isGet() || !cloudsync::isOutboxPath(path) || idempotencyKey.isEmpty()
        || !positiveId(body.value(key("accessID"))))
        throw AuthFailure(kInvalidEntry);

    QList<QJsonObject> &outbox = m_host->connectionState().outbox;
    const qsizetype existing = indexOfKey(outbox, idempotencyKey);
    QJsonObject entry;
    if (existing >= 0) {
        entry = outbox.at(existing);
    } else {
        entry = QJsonObject{{key("path"), path}, {key("body"), body}};
        if (threadId)
            entry.insert(key("threadID"), *threadId);
        outbox.append(entry);
        // Durable before it is sent: a write that could not be stored is not sent at all,
        // so nothing reaches the cloud that a restart would not know about.
        std::exception_ptr notStored;
        try {
            co_await m_host->storeConnectionState();
        } catch (...) {
            notStored = std::current_exception();
        }
        if (!self)
            throw cloudsync::SyncStopped();
        if (notStored) {
            QList<QJsonObject> &current = m_host->connectionState().outbox;
            for (qsizetype i = current.size() - 1; i >= 0; --i) {
                if (idempotencyKeyOf(current.at(i)) == idempotencyKey)
                    current.removeAt(i);
            }
            diag(QStringLiteral("Orvane cloud POST not stored, not sent: endpoint=%1 accessID=%2 "
                                "error=%3")
                         .arg(path, accessText(body), failureKind(notStored)));
            std::rethrow_exception(notStored);
        }
    }
    const QJsonObject reply = co_await sendEntry(entry);
    co_return reply;
}

// ---- sending one entry ------------------------------------------------------------------------

QCoro::Task<QJsonObject> CloudConversationSync::sendEntry(QJsonObject entry)
{
    QPointer self(this);
    const QString path = entry.value(key("path")).toString();
    if (!cloudsync::isOutboxPath(path) || !entry.value(key("body")).isObject())
        throw AuthFailure(kInvalidEntry);
    const QJsonObject body = entry.value(key("body")).toObject();
    const std::optional<qint64> accessId = positiveId(body.value(key("accessID")));
    if (!accessId || !m_workspaceEnabled.value(*accessId))
        throw cloudsync::workspaceDisabled();
    const QString idempotencyKey = body.value(key("idempotencyKey")).toString();

    diag(QStringLiteral("Orvane cloud POST start: endpoint=%1 accessID=%2")
                 .arg(path)
                 .arg(*accessId));
    QJsonObject reply;
    try {
        reply = co_await m_session->authenticated(AuthEndpoint::post(path),
                                                  cloudsync::orderedBody(path, body));
    } catch (const AuthFailure &e) {
        diag(QStringLiteral("Orvane cloud POST failed: endpoint=%1 status=%2 code=%3 message=%4")
                     .arg(path)
                     .arg(e.httpStatus())
                     .arg(e.code(), e.message()));
        throw;
    } catch (...) {
        diag(QStringLiteral("Orvane cloud POST failed: endpoint=%1 error=%2")
                     .arg(path, failureKind(std::current_exception())));
        throw;
    }
    // Gone while the cloud answered: the entry stays stored, and the next start sends it
    // again with the same key.
    if (!self)
        throw cloudsync::SyncStopped();

    const QJsonObject item = reply.value(key("item")).toObject();
    ConnectionState &state = m_host->connectionState();
    if (path == endpoints::kConversationsCreate.path()) {
        const QString threadId = cloudsync::optionalText(entry.value(key("threadID")))
                                         .value_or(QString());
        const std::optional<qint64> conversationId = positiveId(item.value(key("id")));
        const std::optional<qint64> connectionId = positiveId(body.value(key("connectionID")));
        if (threadId.isEmpty() || !conversationId || !connectionId)
            throw AuthFailure(kNoConversationId);
        const std::optional<qint64> contractVersion = positiveId(
                item.value(key("data")).toObject().value(key("contractVersion")));
        state.conversations.insert(
                conversationKey(*accessId, threadId),
                QJsonObject{{key("accessID"), *accessId},
                            {key("connectionID"), *connectionId},
                            {key("conversationID"), *conversationId},
                            {key("contractVersion"),
                             contractVersion ? QJsonValue(*contractVersion) : QJsonValue::Null}});
    }

    for (qsizetype i = state.outbox.size() - 1; i >= 0; --i) {
        if (idempotencyKeyOf(state.outbox.at(i)) == idempotencyKey)
            state.outbox.removeAt(i);
    }
    co_await storeQuietly(QStringLiteral("outbox entry confirmed"));
    if (!self)
        throw cloudsync::SyncStopped();
    const std::optional<qint64> recordId = positiveId(item.value(key("id")));
    diag(QStringLiteral("Orvane cloud POST success: endpoint=%1 recordID=%2 accessID=%3")
                 .arg(path,
                      recordId ? QString::number(*recordId) : QStringLiteral("-"),
                      QString::number(*accessId)));
    co_return reply;
}

QCoro::Task<void> CloudConversationSync::storeQuietly(QString reason)
{
    try {
        co_await m_host->storeConnectionState();
    } catch (...) {
        // Memory holds the right state and the next save writes it; an entry still stored
        // is sent again with its key, which the cloud answers without storing it twice.
        diag(QStringLiteral("Orvane connection state not stored (%1): %2")
                     .arg(reason, failureDetail(std::current_exception())));
    }
}

// ---- replay ----------------------------------------------------------------------------------

QCoro::Task<void> CloudConversationSync::replayOutbox()
{
    return doReplayOutbox();
}

QCoro::Task<void> CloudConversationSync::doReplayOutbox()
{
    if (m_outboxReplaying || !m_session->signedIn() || m_host->disposed())
        co_return;
    QPointer self(this);
    m_outboxReplaying = true;
    std::exception_ptr stopped;
    try {
        co_await m_host->loadConnectionState();
        if (!self)
            co_return;
        const std::optional<qint64> active = m_host->activeAccessId();
        const QList<QJsonObject> entries = m_host->connectionState().outbox;
        for (const QJsonObject &entry : entries) {
            if (!self || m_host->disposed())
                break;
            const QJsonObject body = entry.value(key("body")).toObject();
            const std::optional<qint64> accessId = positiveId(body.value(key("accessID")));
            // Other workspaces' writes wait until their workspace is active again.
            if (!accessId || accessId != active || !m_workspaceEnabled.value(*accessId))
                continue;
            // A write that answered meanwhile left the outbox already.
            if (indexOfKey(m_host->connectionState().outbox, idempotencyKeyOf(entry)) < 0)
                continue;
            if (!wellFormed(entry)) {
                diag(QStringLiteral("Orvane AI outbox entry skipped, it cannot be sent: "
                                    "endpoint=%1 accessID=%2")
                             .arg(entry.value(key("path")).toString(), accessText(body)));
                continue;
            }
            co_await sendEntry(entry);
        }
    } catch (...) {
        stopped = std::current_exception();
    }
    if (!self)
        co_return;
    m_outboxReplaying = false;
    if (stopped)
        diag(QStringLiteral("Orvane AI outbox replay paused: ")
             + failureKind(stopped));
}

} // namespace orvane
