// CloudConversationSync: cloud writes through the persistent outbox, its bounds, the dead
// letters, and the replay.
#include "cloudconversationsync.h"

#include "cloudsynchost.h"
#include "cloudsyncsupport.h"

#include <cloud/cloudsession.h>
#include <core/diagnostics.h>
#include <core/failurekind.h>
#include <core/timetext.h>

#include <QJsonDocument>
#include <QPointer>

namespace orvane {

using cloudsync::key;

namespace {

// User-facing messages carried by the AuthFailure exceptions thrown below; kInvalidEntry and
// kNoConversationId also stop a write before or after the cloud sees it.
const QString kInvalidEntry = QStringLiteral("Bekleyen bulut işlemi geçersiz.");
const QString kNoConversationId = QStringLiteral("Orvane geçerli bir konuşma kimliği döndürmedi.");
const QString kTooLarge = QStringLiteral(
        "Mesaj çok uzun olduğu için Orvane sunucusuna kaydedilemedi.");
const QString kOutboxFull = QStringLiteral(
        "Orvane sunucusuna gönderilmeyi bekleyen kayıtlar sınıra ulaştı. Bağlantı düzelince "
        "yeniden deneyin.");

// Reads body.idempotencyKey from an outbox entry; a missing or non-object body, or a missing key,
// yields an empty string, which wellFormed and doWrite treat as unsendable.
QString idempotencyKeyOf(const QJsonObject &entry)
{
    return entry.value(key("body")).toObject().value(key("idempotencyKey")).toString();
}

// Linear scan returning the first entry with that key, or -1; every outbox lookup by key goes
// through here.
qsizetype indexOfKey(const QList<QJsonObject> &outbox, const QString &idempotencyKey)
{
    for (qsizetype i = 0; i < outbox.size(); ++i) {
        if (idempotencyKeyOf(outbox.at(i)) == idempotencyKey)
            return i;
    }
    return -1;
}

// Walks backwards so removeAt never shifts an index still to be visited; it removes every entry
// with the key, not just the first.
void removeKey(QList<QJsonObject> &outbox, const QString &idempotencyKey)
{
    for (qsizetype i = outbox.size() - 1; i >= 0; --i) {
        if (idempotencyKeyOf(outbox.at(i)) == idempotencyKey)
            outbox.removeAt(i);
    }
}

// An entry that can be sent at all: one of the outbox paths, an object body with a key.
bool wellFormed(const QJsonObject &entry)
{
    return cloudsync::isOutboxPath(entry.value(key("path")).toString())
           && entry.value(key("body")).isObject() && !idempotencyKeyOf(entry).isEmpty();
}

// Log text for an entry's workspace: the positive accessID, or "-" when it is missing or not
// positive.
QString accessText(const QJsonObject &body)
{
    const auto id = CloudConversationSync::positiveId(body.value(key("accessID")));
    return id ? QString::number(*id) : QStringLiteral("-");
}

// Lets the replay tell a failure the cloud refused for good (moved to the dead letters by
// setAside) from one that should pause the walk.
bool wasSetAside(const ConnectionState &state, const QString &idempotencyKey)
{
    for (const QJsonObject &letter : state.deadLetters) {
        if (idempotencyKeyOf(letter) == idempotencyKey)
            return true;
    }
    return false;
}

// Size used by the outbox bounds: the entry's compact JSON length in bytes, path and threadID
// included.
qsizetype sizeOf(const QJsonObject &entry)
{
    return QJsonDocument(entry).toJson(QJsonDocument::Compact).size();
}

} // namespace

// ---- writes --------------------------------------------------------------------------------

bool CloudConversationSync::waiting(const QString &idempotencyKey) const
{
    // True while a write with this key is stored and not yet confirmed or set aside.
    return indexOfKey(m_host->connectionState().outbox, idempotencyKey) >= 0;
}

// Adds an entry to the in-memory outbox only; storing is the caller's job. A key already waiting
// returns the stored entry unchanged, so a repeated write sends the first version, not the new
// body. The byte bound counts the new entry: with three stored entries of 100 bytes and a new one
// of 50, total is 350 and is compared with kMaxOutboxBytes, while the log reports 300, the bytes
// already waiting.
QJsonObject CloudConversationSync::enqueue(const QJsonObject &entry)
{
    QList<QJsonObject> &outbox = m_host->connectionState().outbox;
    const QString idempotencyKey = idempotencyKeyOf(entry);
    if (const qsizetype existing = indexOfKey(outbox, idempotencyKey); existing >= 0)
        return outbox.at(existing);

    const QString path = entry.value(key("path")).toString();
    const QString access = accessText(entry.value(key("body")).toObject());
    const qsizetype size = sizeOf(entry);
    if (size > kMaxEntryBytes) {
        diag(QStringLiteral("Orvane cloud POST refused, too large to keep: endpoint=%1 "
                            "accessID=%2 bytes=%3")
                     .arg(path, access)
                     .arg(size));
        throw AuthFailure(kTooLarge);
    }
    qsizetype total = size;
    for (const QJsonObject &waiting : std::as_const(outbox))
        total += sizeOf(waiting);
    if (outbox.size() >= kMaxOutboxEntries || total > kMaxOutboxBytes) {
        diag(QStringLiteral("Orvane cloud POST refused, the outbox is full: endpoint=%1 "
                            "accessID=%2 entries=%3 bytes=%4")
                     .arg(path, access)
                     .arg(outbox.size())
                     .arg(total - size));
        throw AuthFailure(kOutboxFull);
    }
    outbox.append(entry);
    return entry;
}

// Public entry point; doWrite holds the coroutine body.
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
    // The coroutine can resume after this object is gone; every check of self after an await stops
    // before a member is touched.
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

    // Taken before enqueue so only a newly added entry is stored here; an entry already waiting
    // was stored when it was first added.
    const bool known = indexOfKey(m_host->connectionState().outbox, idempotencyKey) >= 0;
    // Outbox entry layout: path, body, and threadID when given; sendEntry needs threadID to file a
    // created conversation.
    QJsonObject entry{{key("path"), path}, {key("body"), body}};
    if (threadId)
        entry.insert(key("threadID"), *threadId);
    // May throw kTooLarge or kOutboxFull, in which case nothing was added and nothing is stored.
    entry = enqueue(entry);
    if (!known) {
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
            // Taken back out so memory matches what is on disk; the store error then reaches the
            // caller.
            removeKey(m_host->connectionState().outbox, idempotencyKey);
            diag(QStringLiteral("Orvane cloud POST not stored, not sent: endpoint=%1 accessID=%2 "
                                "error=%3")
                         .arg(path, accessText(body), failureKind(notStored)));
            std::rethrow_exception(notStored);
        }
    }
    // First send of this entry, allowed one renewal of an unknown connection.
    const QJsonObject reply = co_await sendEntry(entry, true);
    co_return reply;
}

// ---- sending one entry ------------------------------------------------------------------------

QCoro::Task<QJsonObject> CloudConversationSync::sendEntry(QJsonObject entry,
                                                          bool mayRenewConnection)
{
    QPointer self(this);
    const QString path = entry.value(key("path")).toString();
    if (!cloudsync::isOutboxPath(path) || !entry.value(key("body")).isObject())
        throw AuthFailure(kInvalidEntry);
    const QJsonObject body = entry.value(key("body")).toObject();
    const std::optional<qint64> accessId = positiveId(body.value(key("accessID")));
    // A write for a workspace with no positive accessID or not enabled is refused before any
    // request and stays in the outbox.
    if (!accessId || !m_workspaceEnabled.value(*accessId))
        throw cloudsync::workspaceDisabled();
    const QString idempotencyKey = body.value(key("idempotencyKey")).toString();
    const bool creation = path == endpoints::kConversationsCreate.path();

    diag(QStringLiteral("Orvane cloud POST start: endpoint=%1 accessID=%2")
                 .arg(path)
                 .arg(*accessId));
    QJsonObject reply;
    // co_await cannot appear in a catch handler, so the failure and what it means are recorded
    // here and acted on after the try block.
    std::exception_ptr failure;
    int refusedStatus = 0;
    QString refusedCode;
    bool refused = false;
    bool unknownConnection = false;
    try {
        reply = co_await m_session->authenticated(AuthEndpoint::post(path),
                                                  cloudsync::orderedBody(path, body));
    } catch (const AuthFailure &e) {
        diag(QStringLiteral("Orvane cloud POST failed: endpoint=%1 status=%2 code=%3 message=%4")
                     .arg(path)
                     .arg(e.httpStatus())
                     .arg(e.code(), e.message()));
        failure = std::current_exception();
        // Only a conversation creation names a connection the cloud may not know; other endpoints
        // never trigger renewal.
        unknownConnection = creation && cloudsync::isUnknownConnection(e);
        refused = cloudsync::isPermanentRefusal(e);
        refusedStatus = e.httpStatus();
        refusedCode = e.code();
    } catch (...) {
        diag(QStringLiteral("Orvane cloud POST failed: endpoint=%1 error=%2")
                     .arg(path, failureKind(std::current_exception())));
        failure = std::current_exception();
    }
    // Gone while the cloud answered: the entry stays stored, and the next start sends it
    // again with the same key.
    if (!self)
        throw cloudsync::SyncStopped();
    if (failure) {
        // When renewal is allowed it takes precedence over setting aside; the retry passes false,
        // so a send renews at most once. If no renewed entry comes back, the original failure is
        // rethrown and the entry stays stored.
        if (unknownConnection && mayRenewConnection) {
            const std::optional<QJsonObject> renewed = co_await renewConnectionOf(entry);
            if (!self)
                throw cloudsync::SyncStopped();
            if (renewed) {
                // The renewed entry carries a new key and replaced the old one in the outbox at
                // the same position.
                const QJsonObject again = co_await sendEntry(*renewed, false);
                co_return again;
            }
        } else if (refused) {
            co_await setAside(entry, refusedStatus, refusedCode);
        }
        std::rethrow_exception(failure);
    }

    const QJsonObject item = reply.value(key("item")).toObject();
    ConnectionState &state = m_host->connectionState();
    if (creation) {
        const QString threadId = cloudsync::optionalText(entry.value(key("threadID")))
                                         .value_or(QString());
        const std::optional<qint64> conversationId = positiveId(item.value(key("id")));
        const std::optional<qint64> connectionId = positiveId(body.value(key("connectionID")));
        // A creation reply must yield a positive conversation id, and the entry must hold a
        // threadID and a positive connectionID, or the conversation could not be filed.
        if (threadId.isEmpty() || !conversationId || !connectionId) {
            // Sent again it gets the same answer: it must not hold up the writes behind it.
            co_await setAside(entry, 200, QString());
            throw AuthFailure(kNoConversationId);
        }
        const std::optional<qint64> contractVersion = positiveId(
                item.value(key("data")).toObject().value(key("contractVersion")));
        // Maps the workspace and thread to the cloud ids; contractVersion is stored as null when
        // the reply has none that is positive.
        state.conversations.insert(
                conversationKey(*accessId, threadId),
                QJsonObject{{key("accessID"), *accessId},
                            {key("connectionID"), *connectionId},
                            {key("conversationID"), *conversationId},
                            {key("contractVersion"),
                             contractVersion ? QJsonValue(*contractVersion) : QJsonValue::Null}});
    }

    // Confirmed entries leave the outbox; a failed store is only logged, and a resend with the
    // same key is answered by the cloud without a second record.
    removeKey(state.outbox, idempotencyKey);
    co_await storeQuietly(QStringLiteral("outbox entry confirmed"));
    if (!self)
        throw cloudsync::SyncStopped();
    // The logged record id is the reply item's id, or "-" when it is not positive.
    const std::optional<qint64> recordId = positiveId(item.value(key("id")));
    diag(QStringLiteral("Orvane cloud POST success: endpoint=%1 recordID=%2 accessID=%3")
                 .arg(path,
                      recordId ? QString::number(*recordId) : QStringLiteral("-"),
                      QString::number(*accessId)));
    co_return reply;
}

// Store for bookkeeping after the cloud answered; it never throws, unlike storeConnectionState in
// doWrite and renewConnectionOf.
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

// ---- writes the cloud refuses -------------------------------------------------------------------

QCoro::Task<void> CloudConversationSync::setAside(QJsonObject entry, int status, QString code)
{
    // Moves a refused entry from the outbox to the dead letters with the status, the code and the
    // time of refusal.
    ConnectionState &state = m_host->connectionState();
    const QString idempotencyKey = idempotencyKeyOf(entry);
    // Sent twice at once (a write and a replay), it is set aside once.
    if (indexOfKey(state.outbox, idempotencyKey) < 0)
        co_return;
    removeKey(state.outbox, idempotencyKey);
    QJsonObject letter = entry;
    letter.insert(key("status"), status);
    letter.insert(key("code"), code);
    letter.insert(key("refusedAt"), nowIsoUtc());
    state.deadLetters.append(letter);
    // The dead letters are bounded by kMaxDeadLetters; the oldest are dropped first.
    while (state.deadLetters.size() > kMaxDeadLetters)
        state.deadLetters.removeFirst();
    diag(QStringLiteral("Orvane AI outbox entry refused by the cloud, set aside: endpoint=%1 "
                        "accessID=%2 status=%3 code=%4 key=%5")
                 .arg(entry.value(key("path")).toString(),
                      accessText(entry.value(key("body")).toObject()))
                 .arg(status)
                 .arg(code.isEmpty() ? QStringLiteral("-") : code, idempotencyKey));
    co_await storeQuietly(QStringLiteral("entry set aside"));
}

// Drops everything held for the workspace's connection so the next connection sync saves a new
// record; nothing is stored here.
void CloudConversationSync::forgetConnection(qint64 accessId)
{
    ConnectionState &state = m_host->connectionState();
    state.connectionIds.remove(accessId);
    state.fingerprints.remove(accessId);
    // A pending record names the old id under a key the cloud may have seen with it; the
    // next sync makes a new one.
    state.pending.remove(accessId);
    m_connectionKeys.remove(accessId);
    diag(QStringLiteral("Orvane AI connection record unknown to the cloud; saving it again: "
                        "accessID=")
         + QString::number(accessId));
}

// Replaces an entry's connectionID after the cloud reported it unknown. Returns nullopt when the
// entry has no accessID, no connection could be saved, or the entry left the outbox meanwhile; the
// caller then rethrows the original failure.
QCoro::Task<std::optional<QJsonObject>> CloudConversationSync::renewConnectionOf(QJsonObject entry)
{
    QPointer self(this);
    QJsonObject body = entry.value(key("body")).toObject();
    const std::optional<qint64> accessId = positiveId(body.value(key("accessID")));
    if (!accessId)
        co_return std::nullopt;
    // The stored id is forgotten only if it is still the one the entry named; a different stored
    // id is used as it stands.
    const std::optional<qint64> named = positiveId(body.value(key("connectionID")));
    // Another request may have renewed it already.
    if (m_host->connectionState().connectionIds.value(*accessId) == named.value_or(0))
        forgetConnection(*accessId);
    // A sync already under way may end without saving; the second one then saves.
    for (int attempt = 0; attempt < 2 && !m_host->connectionState().connectionIds.contains(*accessId);
         ++attempt) {
        co_await doSyncConnection(*accessId);
        if (!self)
            throw cloudsync::SyncStopped();
    }
    const auto connectionId = m_host->connectionState().connectionIds.constFind(*accessId);
    if (connectionId == m_host->connectionState().connectionIds.cend())
        co_return std::nullopt;

    QList<QJsonObject> &outbox = m_host->connectionState().outbox;
    // Looked up by the old key; a replay or write may have sent or replaced it while the syncs
    // ran.
    const qsizetype index = indexOfKey(outbox, idempotencyKeyOf(entry));
    if (index < 0)
        co_return std::nullopt; // sent or rewritten meanwhile
    body.insert(key("connectionID"), *connectionId);
    // A fresh key, since the old key was already sent with the old connection.
    body.insert(key("idempotencyKey"), writeKey(QStringLiteral("conversation"), *accessId));
    QJsonObject renewed = entry;
    renewed.insert(key("body"), body);
    // Replaced in place so the entry keeps its position in the outbox order.
    outbox.replace(index, renewed);
    // Stored before it is sent: a restart must not send the old one again beside it.
    co_await m_host->storeConnectionState();
    if (!self)
        throw cloudsync::SyncStopped();
    co_return renewed;
}

// ---- replay ----------------------------------------------------------------------------------

QCoro::Task<void> CloudConversationSync::replayOutbox()
{
    // Public entry point; doReplayOutbox holds the coroutine body.
    return doReplayOutbox();
}

QCoro::Task<void> CloudConversationSync::doReplayOutbox()
{
    // m_outboxReplaying keeps a second replay from starting while one is walking the outbox.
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
        // A copy, because sendEntry and setAside change the stored outbox during the walk.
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
            // A malformed entry stays in the outbox and is skipped on each replay.
            if (!wellFormed(entry)) {
                diag(QStringLiteral("Orvane AI outbox entry skipped, it cannot be sent: "
                                    "endpoint=%1 accessID=%2")
                             .arg(entry.value(key("path")).toString(), accessText(body)));
                continue;
            }
            std::exception_ptr failed;
            try {
                co_await sendEntry(entry, true);
            } catch (...) {
                failed = std::current_exception();
            }
            if (!self)
                co_return;
            // One the cloud refused for good was set aside: the walk goes on behind it.
            if (failed && !wasSetAside(m_host->connectionState(), idempotencyKeyOf(entry)))
                std::rethrow_exception(failed);
        }
    } catch (...) {
        stopped = std::current_exception();
    }
    // Once the object is gone its members, the flag included, must not be touched.
    if (!self)
        co_return;
    m_outboxReplaying = false;
    if (stopped)
        diag(QStringLiteral("Orvane AI outbox replay paused: ")
             + failureKind(stopped));
}

} // namespace orvane
