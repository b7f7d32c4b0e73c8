#pragma once

#include "cloudsynctesthost.h"

#include <cloud/sessionrepository.h>
#include <cloudsync/cloudconversationsync.h>
#include <core/securestore.h>

#include <signedincloud.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace orvane::test {

// The real keychain, whose writes or reads can be made to fail: the one fault the real
// Secret Service cannot be asked for.
class SwitchableKeychain final : public SecureStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString service, QString key) override;
    QCoro::Task<void> write(QString service, QString key, QString value) override;
    QCoro::Task<void> remove(QString service, QString key) override;

    bool failReads = false;
    bool failWrites = false;

private:
    KeychainSecureStore m_keychain;
};

// A session service stand-in and its cloud sync; a second rig over the same account id reads
// what the first stored, as the app does after a restart.
struct CloudSyncRig
{
    std::unique_ptr<CloudSyncTestHost> host;
    std::unique_ptr<CloudConversationSync> sync;
};

// The cloud sync against the real local cloud: devcloud on loopback, a signed-in session
// (plain@test.local, workspaces 11 and 12) and the real keychain behind the connection state.
class CloudSyncBed final
{
public:
    static constexpr qint64 kWorkspace = 11;
    static constexpr qint64 kOtherWorkspace = 12;

    CloudSyncBed();
    ~CloudSyncBed();

    // Starts devcloud and signs in; false (with a warning) when that failed.
    bool start();

    DevCloudFixture &cloud() { return m_account.cloud(); }
    SessionRepository &session() { return m_account.session(); }
    SwitchableKeychain &keychain() { return m_keychain; }
    // The keychain account of this bed's connection state (unique per bed).
    const QString &accountId() const { return m_accountId; }
    // Starts over on the same devcloud: a new keychain account (an empty connection state),
    // no faults, both workspaces enabled, the request log zeroed.
    void reset();

    // A connected agent with a ChatGPT account on plan "plus", workspace 11 active.
    CloudSyncRig makeRig(WorkRecords *workRecords = nullptr, TurnUsageRecorder *usage = nullptr);
    // The connection state as stored in the keychain.
    ConnectionState storedState();

    // Admin routes of devcloud.
    void setPolicy(qint64 accessId, bool enabled, bool sayEnabled = true);
    // {policy, contract, connections, conversations: [{…, messages}], usage}
    QJsonObject stored(qint64 accessId);
    QJsonObject conversation(qint64 accessId, qint64 conversationID);
    // The contents of a conversation's messages, in the order the cloud stored them.
    QStringList messageContents(qint64 accessId, qint64 conversationID);
    // The idempotency keys of the last requests to `path`, oldest first.
    QStringList sentKeys(const QString &path);
    // Faults on a path: the next `count` requests answer `status` (0: the connection drops).
    void fail(const QString &path, int count, int status = 503, const QString &code = {});

private:
    SignedInCloud m_account;
    SwitchableKeychain m_keychain;
    QString m_accountId;
};

} // namespace orvane::test
