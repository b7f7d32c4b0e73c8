#pragma once

#include "cloudconnectionsync.h"

#include <cloud/authcontract.h>
#include <core/async.h>
#include <core/serialqueue.h>
#include <ports/cloudturn.h>

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>

#include <optional>

namespace orvane {

class CloudSession;
class CloudSyncHost;
class TurnUsageRecorder;
class WorkRecords;

// The cloud's record of one local conversation (stored in the connection state under
// "<accessID>:<threadID>").
struct CloudConversationRecord
{
    qint64 accessId = 0;
    qint64 connectionID = 0;
    qint64 conversationID = 0;
    std::optional<qint64> contractVersion;
};

// One message for the cloud conversation.
struct CloudMessage
{
    qint64 accessId = 0;
    qint64 conversationID = 0;
    QString role; // "user" or "assistant"
    QString content;
    QString status;
    std::optional<QString> providerMessageID;
    std::optional<QString> providerTurnID;
    std::optional<QString> model;
    // Set by a caller that may write the same message again (a retried send): the same key
    // and time make the same body, which the cloud stores once. Empty: fresh ones.
    QString idempotencyKey;
    QString observedAt;
};

// Mirrors the account's agent conversations to the cloud, in the active workspace: the agent
// connection record and the workspace policy, conversation and message records, the serial
// upload of finished turns and the model profiles. Every write gets an idempotency key and is
// stored in the outbox (part of the persisted connection state) before it is sent; it leaves
// the outbox only when the cloud confirmed it, and replays resend the same body with the same
// key, so a write survives crashes, restarts and network loss without duplicates. A write the
// cloud refuses for good is set aside in a bounded dead-letter list, so that the ones behind it
// go on; the outbox and each entry in it are bounded, and a write beyond the bounds is refused
// with a message the user sees.
class CloudConversationSync final : public QObject, public CloudConnectionSync
{
    Q_OBJECT

public:
    // `host`, `session` and, when given, `workRecords` and `usage` must outlive the sync.
    CloudConversationSync(CloudSyncHost *host,
                          CloudSession *session,
                          WorkRecords *workRecords = nullptr,
                          TurnUsageRecorder *usage = nullptr,
                          QObject *parent = nullptr);
    ~CloudConversationSync() override;

    // Bounds of what the outbox keeps (the whole connection state is one keychain item).
    static constexpr qsizetype kMaxEntryBytes = 256 * 1024;
    static constexpr qsizetype kMaxOutboxEntries = 1000;
    static constexpr qsizetype kMaxOutboxBytes = 4 * 1024 * 1024;
    static constexpr qsizetype kMaxDeadLetters = 100;

    // ---- CloudConnectionSync ---------------------------------------------------------------
    // Brings the workspace's connection record and policy up to date (none: the active one).
    QCoro::Task<void> syncConnection(std::optional<qint64> accessId) override;
    // Sends the active workspace's unconfirmed writes, oldest first; stops at the first failure.
    QCoro::Task<void> replayOutbox() override;
    void publishModelProfiles() override;

    // ---- for the conversation and turn logic -----------------------------------------------
    // The workspace's connection id after a connection sync; throws AuthFailure without one
    // or when the workspace is disabled.
    QCoro::Task<qint64> ensureConnection(qint64 accessId);
    // Stores the write in the outbox (durably) unless its idempotency key is there already,
    // sends it and returns the reply's "data". `threadId` goes with conversation creation.
    QCoro::Task<QJsonObject> write(AuthEndpoint endpoint,
                                   QJsonObject body,
                                   std::optional<QString> threadId = {});
    // The cloud record of the conversation whose agent thread is `threadId`, created when
    // missing (the caller has checked that the conversation belongs to `accessId`).
    QCoro::Task<CloudConversationRecord> ensureConversation(QString threadId,
                                                            QString title,
                                                            qint64 accessId);
    // Appends a message; a blank content writes nothing.
    QCoro::Task<void> appendMessage(CloudMessage message);
    // Puts the turn's writes (its assistant texts in order, then its usage record) into the
    // outbox at once and stores them together; they are sent after every earlier completion.
    // A failure ends up in the host's error line. Called with the connection state loaded (a
    // cloud turn exists only after its conversation record was found).
    void queueTurnCompletion(const CloudTurn &turn,
                             const QJsonObject &turnObject,
                             const QString &outcome);
    // Completes when every completion queued so far has finished, however it ended.
    QCoro::Task<void> completionsSettled();
    // Completes when the writes of every completion queued so far are stored (or could not
    // be); what is stored is sent by a later start if this one stops first.
    QCoro::Task<void> completionsStored();

    // A conversation record made for a new conversation whose agent thread was never started
    // (its draft key), to be used by the next new conversation instead of a second record.
    std::optional<QString> unusedDraft(qint64 accessId) const;
    // Takes a failed new conversation's creation out of the outbox (it would make a cloud
    // conversation nobody uses) and forgets its record.
    QCoro::Task<void> dropDraft(qint64 accessId, QString draftKey);

    // Whether the write with this idempotency key waits in the outbox.
    bool waiting(const QString &idempotencyKey) const;

    std::optional<CloudConversationRecord> conversationRecord(qint64 accessId,
                                                              const QString &threadId) const;
    // Moves the record stored under `oldThreadId` to `newThreadId` (a replaced agent thread, a
    // draft that got its thread) and stores the state; returns the moved record, if any.
    QCoro::Task<std::optional<CloudConversationRecord>> moveConversationRecord(qint64 accessId,
                                                                               QString oldThreadId,
                                                                               QString newThreadId);

    const std::optional<QString> &connectionError() const { return m_connectionError; }
    bool workspaceEnabled(qint64 accessId) const { return m_workspaceEnabled.value(accessId); }
    bool sayEnabled(qint64 accessId) const { return m_sayEnabled.value(accessId); }

    // The (model, effort) of a model profile id, when the agent offers it.
    std::optional<QPair<QString, QString>> modelProfile(const QString &profileId) const;
    // The profile id of the selected model and effort, when the effort is one of the allowed.
    std::optional<QString> selectedModelProfileID() const;

    // ---- derived values ----------------------------------------------------------------------
    static QString writeKey(const QString &prefix, qint64 accessId);
    static QString connectionKey(qint64 accessId);
    static QString connectionFingerprint(const QJsonObject &record);
    static QString conversationKey(qint64 accessId, const QString &threadId);
    static std::optional<qint64> positiveId(const QJsonValue &value);
    static QString planTier(const std::optional<QString> &planName);
    static std::optional<qint64> usageMultiplier(const std::optional<QString> &planName);
    static QString modelProfileId(const QString &model, const QString &effort);

private:
    // The public entry points hand exact copies to these coroutines (g++ 12: see README,
    // Conventions).

    // Connection sync (cloudconnectionrecord.cpp)
    QCoro::Task<void> doSyncConnection(std::optional<qint64> accessId);
    QCoro::Task<void> runConnectionSync(qint64 accessId, bool renewed = false);
    QCoro::Task<qint64> doEnsureConnection(qint64 accessId);
    QJsonObject connectionRecord(qint64 accessId) const;
    void pauseWorkspace(qint64 accessId);
    void clearConnectionError();

    // Outbox (cloudoutbox.cpp)
    QCoro::Task<QJsonObject> doWrite(AuthEndpoint endpoint,
                                     QJsonObject body,
                                     std::optional<QString> threadId);
    // Adds an entry to the outbox in memory, unless its key is there; refuses one beyond the
    // bounds. Returns the stored entry.
    QJsonObject enqueue(const QJsonObject &entry);
    QCoro::Task<QJsonObject> sendEntry(QJsonObject entry, bool mayRenewConnection);
    // Moves an entry the cloud refused for good from the outbox to the dead letters.
    QCoro::Task<void> setAside(QJsonObject entry, int status, QString code);
    // The cloud does not know the connection a creation names: the connection is saved again
    // and the creation rewritten for it (a new key: the refused request made nothing). Returns
    // the rewritten entry, none when no connection could be had.
    QCoro::Task<std::optional<QJsonObject>> renewConnectionOf(QJsonObject entry);
    // Forgets the workspace's connection record, so that the next sync saves a new one.
    void forgetConnection(qint64 accessId);
    QCoro::Task<void> doReplayOutbox();
    // Stores the state; a failure is logged (the write it followed is already confirmed).
    QCoro::Task<void> storeQuietly(QString reason);

    // Conversations and turns (cloudconversationsync.cpp)
    QCoro::Task<CloudConversationRecord> doEnsureConversation(QString threadId,
                                                              QString title,
                                                              qint64 accessId);
    QCoro::Task<void> doAppendMessage(CloudMessage message);
    static QJsonObject messageBody(const CloudMessage &message);
    QCoro::Task<void> doDropDraft(qint64 accessId, QString draftKey);
    QCoro::Task<std::optional<CloudConversationRecord>> doMoveConversationRecord(
            qint64 accessId, QString oldThreadId, QString newThreadId);
    QCoro::Task<void> runCompletion(QStringList keys,
                                    SharedTask<void> stored,
                                    std::exception_ptr refused);
    void reportCompletionFailure(const std::exception_ptr &failure);

    // Model profiles (modelprofiles.cpp)
    QCoro::Task<void> saveModelProfiles(QJsonArray profiles);

    CloudSyncHost *m_host;
    CloudSession *m_session;
    WorkRecords *m_workRecords;
    TurnUsageRecorder *m_usage;

    std::optional<QString> m_connectionError;
    QHash<qint64, bool> m_workspaceEnabled;
    QHash<qint64, bool> m_sayEnabled;
    QHash<qint64, QString> m_connectionKeys; // memory only, until the connection is confirmed
    // Single flight per workspace: the completion of the sync that runs.
    QHash<qint64, Promise<void>> m_connectionSyncs;
    bool m_outboxReplaying = false;
    // The serial turn uploads; each waits for the one before.
    SerialQueue m_completions;
    // The store of the writes of the completion queued last (it holds the earlier ones too).
    SharedTask<void> m_completionStore;
};

} // namespace orvane
