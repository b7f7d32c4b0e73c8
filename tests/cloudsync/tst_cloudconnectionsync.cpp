// The workspace's connection record and policy against devcloud: what a sync sends, the
// pending record across a restart, one sync per workspace at a time, the paused workspace, the
// error line of each kind of failure, and a stored record the cloud no longer knows.
#include "cloudsyncbed.h"

#include <core/json.h>
#include <testsupport.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Short names for the bed's two workspaces, 11 and 12.
constexpr qint64 kWorkspace = CloudSyncBed::kWorkspace;
constexpr qint64 kOther = CloudSyncBed::kOtherWorkspace;
// The paths whose requests the tests count, fault or read back.
const QString kBootstrap = u"/api/desktop/ai-agent/bootstrap"_s;
const QString kSave = u"/api/desktop/ai-agent/connections/save"_s;
const QString kAppend = u"/api/desktop/ai-agent/messages/append"_s;
// The message of a paused-workspace refusal. Both tests that expect it see the sync raise it with
// no append request made.
const QString kDisabled = u"Orvane AI bu çalışma alanında etkin değil."_s;

// The raw bodies of the last requests to a path.
QList<QByteArray> bodies(DevCloudFixture &cloud, const QString &path)
{
    // Reads each body as a string and keeps its exact bytes, so a test can check member order as
    // well as values.
    QList<QByteArray> out;
    for (const QJsonValue &request : cloud.requests(path))
        out.append(request[u"body"_s].toString().toUtf8());
    return out;
}

QJsonObject lastBody(DevCloudFixture &cloud, const QString &path)
{
    const auto all = bodies(cloud, path);
    // Returns an empty object when the path got no request, so any field read from it gives a
    // default.
    return all.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(all.last()).object();
}

CloudMessage userMessage(qint64 conversationID, const QString &content)
{
    CloudMessage message;
    message.accessId = kWorkspace;
    message.conversationID = conversationID;
    message.role = u"user"_s;
    message.content = content;
    message.status = u"completed"_s;
    return message;
}

// Runs an action that should throw AuthFailure and returns that failure. If nothing is thrown, it
// returns a failure with a marker message, so the comparisons that follow fail. Other exceptions
// pass through unchanged.
AuthFailure authFailureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const AuthFailure &e) {
        return e;
    }
    return AuthFailure(u"<no AuthFailure>"_s);
}

} // namespace

class TestCloudConnectionSync final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void savesOnceThenOnlyBootstrapUntilThePlanChanges();
    void pendingRecordSurvivesARestartWithItsKey();
    void oneSyncPerWorkspaceAtATime();
    void nothingHappensWithoutAgentOrWorkspace();
    void disabledWorkspacePausesWritesUntilEnabledAgain();
    void writesWaitForTheFirstSyncAfterStart();
    void disabledCodeDuringSavePausesTheWorkspace();
    void failuresBecomeTheErrorLine();
    void unreadableOrUnwritableStateStopsTheSync();
    void connectionUnknownToTheCloudIsSavedAgain();

private:
    std::unique_ptr<CloudSyncBed> m_bed;
};

// One bed, and so one devcloud start and one sign-in, serves every test; init only resets it.
void TestCloudConnectionSync::initTestCase()
{
    m_bed = std::make_unique<CloudSyncBed>();
    QVERIFY(m_bed->start());
}

void TestCloudConnectionSync::init()
{
    // Gives each test a fresh keychain account, no faults, both workspaces enabled and empty
    // request logs.
    m_bed->reset();
}

void TestCloudConnectionSync::savesOnceThenOnlyBootstrapUntilThePlanChanges()
{
    DevCloudFixture &cloud = m_bed->cloud();
    CloudSyncRig rig = m_bed->makeRig();
    DiagnosticCapture log;
    // With no workspace given, the sync works on the host's active workspace, which is 11 for a
    // new rig.
    await(rig.sync->syncConnection(std::nullopt));

    QCOMPARE(rig.sync->connectionError(), std::nullopt);
    QVERIFY(rig.sync->workspaceEnabled(kWorkspace));
    QVERIFY(rig.sync->sayEnabled(kWorkspace));
    const qint64 connectionId = rig.host->connectionState().connectionIds.value(kWorkspace);
    QVERIFY(connectionId > 0);
    // The success log names the id that the cloud assigned and the workspace it belongs to.
    QVERIFY(log.contains(
            u"Orvane cloud POST success: endpoint=%1 recordID=%2 accessID=11"_s.arg(kSave).arg(
                    connectionId)));

    // The record in the contract's member order, with its key and time, without an id yet.
    const QByteArray first = bodies(cloud, kSave).last();
    // Compared as raw bytes so that member order is checked too. The email and plan come from the
    // rig's host account, and the prefix stops inside the idempotency key, whose tail varies.
    QVERIFY2(
            first.startsWith(
                    R"({"accessID":11,"provider":"codex","vendor":"openai","runtime":"desktop",)"
                    R"("externalAccountID":null,"accountName":null,"accountEmail":"ajan@test.local",)"
                    R"("planName":"plus","planTier":"plus","usageMultiplier":null,)"
                    R"("authMode":"local_account","status":"connected","idempotencyKey":"conn-11-)"),
            first.constData());
    // A first save carries no connectionID; the cloud assigns one.
    QVERIFY(!first.contains("connectionID"));
    // Kept so the test can show that a later save sends a new observedAt.
    const QString firstObserved = lastBody(cloud, kSave)[u"observedAt"_s].toString();

    const ConnectionState stored = m_bed->storedState();
    QCOMPARE(stored.connectionIds.value(kWorkspace), connectionId);
    QVERIFY(stored.pending.isEmpty());
    // After a successful save nothing is pending, and the stored state holds the id and a
    // non-empty fingerprint for the workspace.
    QVERIFY(!stored.fingerprints.value(kWorkspace).isEmpty());

    // Unchanged account: only the bootstrap, also after a restart.
    cloud.resetRequests();
    // Two syncs follow: one on this rig and one on a new rig over the same keychain account. Each
    // sends one bootstrap and no save.
    await(rig.sync->syncConnection(kWorkspace));
    rig = m_bed->makeRig();
    await(rig.sync->syncConnection(std::nullopt));
    QCOMPARE(cloud.requestCount(kBootstrap), 2);
    QCOMPARE(cloud.requestCount(kSave), 0);

    // The plan changed: the record is saved again under its id, with a new time.
    rig.host->account->insert(u"planType"_s, u"Max 20x"_s);
    // Waits a few milliseconds so the new observedAt cannot equal the first one.
    spin(5ms);
    await(rig.sync->syncConnection(std::nullopt));
    QCOMPARE(cloud.requestCount(kSave), 1);
    const QJsonObject changed = lastBody(cloud, kSave);
    QCOMPARE(changed[u"connectionID"_s].toInteger(), connectionId);
    QCOMPARE(changed[u"planName"_s].toString(), u"Max 20x"_s);
    // The new plan name is turned into tier "max" and usage multiplier 20.
    QCOMPARE(changed[u"planTier"_s].toString(), u"max"_s);
    QCOMPARE(changed[u"usageMultiplier"_s].toInteger(), 20);
    QVERIFY(changed[u"observedAt"_s].toString() != firstObserved);
    // The id is kept: a changed record updates the same cloud record and does not create a new
    // one.
    QCOMPARE(rig.host->connectionState().connectionIds.value(kWorkspace), connectionId);

    const QJsonArray connections = m_bed->stored(kWorkspace)[u"connections"_s].toArray();
    int ours = 0;
    for (const QJsonValue &connection : connections) {
        if (connection[u"id"_s].toInteger() == connectionId) {
            ++ours;
            QCOMPARE(connection[u"saves"_s].toInteger(), 2);
        }
    }
    // Exactly one listed connection has the id, and the cloud counted two saves on it.
    QCOMPARE(ours, 1);
}

void TestCloudConnectionSync::pendingRecordSurvivesARestartWithItsKey()
{
    DevCloudFixture &cloud = m_bed->cloud();
    {
        CloudSyncRig rig = m_bed->makeRig();
        // One coded 503 makes the first save fail. The rig's scope then ends, as it would on an
        // app restart.
        m_bed->fail(kSave, 1, 503, u"maintenance"_s);
        await(rig.sync->syncConnection(std::nullopt));
        QVERIFY(rig.sync->connectionError().has_value());
    }
    const ConnectionState stored = m_bed->storedState();
    QVERIFY(stored.pending.contains(kWorkspace));
    // The pending record is stored together with its idempotency key, which starts with conn-11-.
    const QString key = stored.pending.value(kWorkspace)[u"idempotencyKey"_s].toString();
    QVERIFY(key.startsWith(u"conn-11-"_s));

    CloudSyncRig rig = m_bed->makeRig();
    // The new rig finds the pending record and sends it again with the same key. This time the
    // save succeeds, so no pending record stays stored.
    await(rig.sync->syncConnection(std::nullopt));
    QCOMPARE(rig.sync->connectionError(), std::nullopt);
    QCOMPARE(lastBody(cloud, kSave)[u"idempotencyKey"_s].toString(), key);
    QVERIFY(rig.host->connectionState().connectionIds.value(kWorkspace) > 0);
    QVERIFY(m_bed->storedState().pending.isEmpty());
}

void TestCloudConnectionSync::oneSyncPerWorkspaceAtATime()
{
    DevCloudFixture &cloud = m_bed->cloud();
    CloudSyncRig rig = m_bed->makeRig();
    cloud.resetRequests();
    // The bootstrap answers slowly, so the calls overlap.
    cloud.injectFault(QJsonObject{{u"path"_s, kBootstrap}, {u"count"_s, 2}, {u"delayMs"_s, 200}});
    bool firstDone = false;
    bool secondDone = false;
    const auto run = [](CloudConversationSync *sync,
                        std::optional<qint64> id,
                        bool *done) -> QCoro::Task<void> {
        co_await sync->syncConnection(id);
        *done = true;
    };
    // These two are not awaited here, so they overlap the two awaited calls below: three syncs for
    // workspace 11 and one for 12.
    auto first = run(rig.sync.get(), kWorkspace, &firstDone);
    auto second = run(rig.sync.get(), kWorkspace, &secondDone);
    await(rig.sync->syncConnection(kWorkspace));
    await(rig.sync->syncConnection(kOther));
    // waitUntil keeps the event loop running until both unawaited syncs have finished.
    QVERIFY(waitUntil([&] { return firstDone && secondDone; }));

    int forWorkspace = 0;
    int forOther = 0;
    for (const QJsonValue &request : cloud.requests(kBootstrap)) {
        // Each request's query is serialised to JSON text and searched for the quoted id of each
        // workspace.
        const QString query = QString::fromUtf8(
                QJsonDocument(request[u"query"_s].toArray()).toJson());
        if (query.contains(u"\"11\""_s))
            ++forWorkspace;
        if (query.contains(u"\"12\""_s))
            ++forOther;
    }
    // Each workspace got exactly one bootstrap and one save, even though three calls for 11
    // overlapped.
    QCOMPARE(forWorkspace, 1);
    QCOMPARE(forOther, 1);
    QCOMPARE(cloud.requestCount(kSave), 2); // one record per workspace
    QVERIFY(rig.host->connectionState().connectionIds.value(kOther) > 0);
}

void TestCloudConnectionSync::nothingHappensWithoutAgentOrWorkspace()
{
    DevCloudFixture &cloud = m_bed->cloud();
    CloudSyncRig rig = m_bed->makeRig();
    cloud.resetRequests();
    // The sync is tried first without a connected agent, then with no active workspace.
    rig.host->connected = false;
    await(rig.sync->syncConnection(std::nullopt));
    rig.host->connected = true;
    rig.host->active.reset();
    await(rig.sync->syncConnection(std::nullopt));
    await(rig.sync->replayOutbox());
    // Neither case, nor the outbox replay, sends a bootstrap or writes the keychain.
    QCOMPARE(cloud.requestCount(kBootstrap), 0);
    QCOMPARE(rig.host->stores, 0);
}

void TestCloudConnectionSync::disabledWorkspacePausesWritesUntilEnabledAgain()
{
    DevCloudFixture &cloud = m_bed->cloud();
    CloudSyncRig rig = m_bed->makeRig();
    const CloudConversationRecord record = await(
            rig.sync->ensureConversation(u"thread-paused"_s, u"Duraklatılan"_s, kWorkspace));

    // Only enabled changes here. sayEnabled is still passed as true, yet it is reported false
    // while the workspace is disabled.
    m_bed->setPolicy(kWorkspace, false);
    DiagnosticCapture log;
    const int notified = rig.host->notifications;
    await(rig.sync->syncConnection(std::nullopt));
    QVERIFY(!rig.sync->workspaceEnabled(kWorkspace));
    QVERIFY(!rig.sync->sayEnabled(kWorkspace));
    QVERIFY(log.contains(u"Orvane workspace disabled; cloud activity paused: accessID=11"_s));
    QVERIFY(rig.host->notifications > notified);
    // A paused workspace is not an error: the error line stays empty, and the host is notified of
    // the change.
    QCOMPARE(rig.sync->connectionError(), std::nullopt);

    cloud.resetRequests();
    // The append is refused locally with the 403 and the code the cloud uses for a disabled
    // workspace, and no append request is sent.
    const AuthFailure refused = authFailureOf([&] {
        await(rig.sync->appendMessage(userMessage(record.conversationID, u"bekle"_s)));
    });
    QCOMPARE(refused.message(), kDisabled);
    QCOMPARE(refused.httpStatus(), 403);
    QCOMPARE(refused.code(), u"ai_agent_workspace_disabled"_s);
    const AuthFailure noConnection = authFailureOf(
            [&] { await(rig.sync->ensureConnection(kWorkspace)); });
    QCOMPARE(noConnection.message(), kDisabled);
    QCOMPARE(cloud.requestCount(kAppend), 0);
    // The write waits in the outbox, stored.
    QCOMPARE(m_bed->storedState().outbox.size(), 1);

    // The workspace is enabled again with say turned off. Writes resume while say stays disabled,
    // so the two flags are tracked separately.
    m_bed->setPolicy(kWorkspace, true, false);
    await(rig.sync->syncConnection(std::nullopt));
    QVERIFY(rig.sync->workspaceEnabled(kWorkspace));
    QVERIFY(!rig.sync->sayEnabled(kWorkspace));
    await(rig.sync->replayOutbox());
    // The replay delivers the stored message once and empties the stored outbox.
    QCOMPARE(m_bed->messageContents(kWorkspace, record.conversationID), QStringList{u"bekle"_s});
    QVERIFY(m_bed->storedState().outbox.isEmpty());
}

void TestCloudConnectionSync::writesWaitForTheFirstSyncAfterStart()
{
    DevCloudFixture &cloud = m_bed->cloud();
    qint64 conversationID = 0;
    {
        CloudSyncRig rig = m_bed->makeRig();
        // The conversation is created by a first rig, which is destroyed when the block ends.
        conversationID = await(rig.sync->ensureConversation(
                                       u"thread-start"_s, u"Başlangıç"_s, kWorkspace))
                                 .conversationID;
    }
    // A new start knows the workspace's state only after its first sync.
    CloudSyncRig rig = m_bed->makeRig();
    cloud.resetRequests();
    // Before its first sync, a new rig does not know the workspace is enabled. It refuses the
    // append without a request and keeps the message, which the replay after the sync delivers.
    const AuthFailure refused = authFailureOf(
            [&] { await(rig.sync->appendMessage(userMessage(conversationID, u"erken"_s))); });
    QCOMPARE(refused.message(), kDisabled);
    QCOMPARE(cloud.requestCount(kAppend), 0);
    await(rig.sync->syncConnection(std::nullopt));
    await(rig.sync->replayOutbox());
    QCOMPARE(m_bed->messageContents(kWorkspace, conversationID), QStringList{u"erken"_s});
}

void TestCloudConnectionSync::disabledCodeDuringSavePausesTheWorkspace()
{
    CloudSyncRig rig = m_bed->makeRig();
    // Workspace 12 is made active, and its single save is refused with the disabled code.
    rig.host->active = kOther;
    m_bed->fail(kSave, 1, 403, u"ai_agent_workspace_disabled"_s);
    DiagnosticCapture log;
    await(rig.sync->syncConnection(std::nullopt));
    QVERIFY(log.contains(u"Orvane workspace disabled during connection sync: accessID=12"_s));
    QVERIFY(!rig.sync->workspaceEnabled(kOther));
    QCOMPARE(rig.sync->connectionError(), std::nullopt);
    QCOMPARE(rig.host->lastError(), std::nullopt);
    // The refusal pauses 12 without setting either error line and without leaving a pending record
    // for it.
    QVERIFY(!m_bed->storedState().pending.contains(kOther));
    // The policy is read again at the next sync.
    QVERIFY(await(rig.sync->ensureConnection(kOther)) > 0);
    // The ensureConnection call above read the policy again, saved the record and returned its id.
    QVERIFY(rig.sync->workspaceEnabled(kOther));
}

void TestCloudConnectionSync::failuresBecomeTheErrorLine()
{
    DevCloudFixture &cloud = m_bed->cloud();
    CloudSyncRig rig = m_bed->makeRig();

    // The bootstrap refused with a code: step, message and code.
    DiagnosticCapture log;
    // A coded 503 on the bootstrap: the line names the step and ends with the code in parentheses,
    // and the host shows the same line.
    m_bed->fail(kBootstrap, 1, 503, u"maintenance"_s);
    await(rig.sync->syncConnection(std::nullopt));
    QVERIFY(rig.sync->connectionError().has_value());
    const QString withCode = *rig.sync->connectionError();
    QVERIFY2(withCode.startsWith(u"bootstrap: "_s) && withCode.endsWith(u" (maintenance)"_s),
             qPrintable(withCode));
    QCOMPARE(rig.host->lastError(), rig.sync->connectionError());
    QVERIFY(log.contains(
            u"Orvane AI connection sync failed at bootstrap: status=503 code=maintenance message="_s));

    // The save refused without a code: the HTTP status.
    m_bed->fail(kSave, 1, 500);
    // A 500 without a code on the save ends the line with the HTTP status instead.
    await(rig.sync->syncConnection(std::nullopt));
    const QString withStatus = rig.sync->connectionError().value_or(QString());
    QVERIFY2(withStatus.startsWith(u"connections/save: "_s)
                     && withStatus.endsWith(u" (HTTP 500)"_s),
             qPrintable(withStatus));
    QVERIFY(log.contains(
            u"Orvane AI connection sync failed at connections/save: status=500 code= message="_s));
    // Without a connection id, ensureConnection reports the connection error.
    m_bed->fail(kSave, 1, 500);
    // The save fails again, so ensureConnection has no id and throws with the connection error as
    // its message.
    QCOMPARE(authFailureOf([&] { await(rig.sync->ensureConnection(kWorkspace)); }).message(),
             withStatus);

    // No answer at all: neither code nor status.
    m_bed->fail(kBootstrap, 4, 0);
    // Four dropped bootstraps give a transport failure: the line names the step but carries
    // neither a code nor a status.
    await(rig.sync->syncConnection(std::nullopt));
    const QString transport = rig.sync->connectionError().value_or(QString());
    QVERIFY2(transport.startsWith(u"bootstrap: "_s) && !transport.endsWith(u")"_s),
             qPrintable(transport));
    // The faults are cleared so that the next sync succeeds.
    cloud.clearFaults();

    // The next good sync clears both lines.
    await(rig.sync->syncConnection(std::nullopt));
    QCOMPARE(rig.sync->connectionError(), std::nullopt);
    QCOMPARE(rig.host->lastError(), std::nullopt);
    QVERIFY(rig.host->connectionState().connectionIds.value(kWorkspace) > 0);

    // An error line that shows something else is left alone.
    m_bed->fail(kBootstrap, 1, 503, u"maintenance"_s);
    await(rig.sync->syncConnection(std::nullopt));
    // The host's line is replaced by another message after the failure. The next good sync clears
    // only the sync's own error and leaves that message alone.
    rig.host->setLastError(u"Başka bir hata."_s);
    await(rig.sync->syncConnection(std::nullopt));
    QCOMPARE(rig.sync->connectionError(), std::nullopt);
    QCOMPARE(rig.host->lastError(), std::optional(u"Başka bir hata."_s));
}

void TestCloudConnectionSync::unreadableOrUnwritableStateStopsTheSync()
{
    DevCloudFixture &cloud = m_bed->cloud();
    // This test's bootstrap and save counts start from zero.
    cloud.resetRequests();
    {
        m_bed->keychain().failReads = true;
        CloudSyncRig rig = m_bed->makeRig();
        // Reads fail while the rig's first sync loads the state, so the sync stops with the
        // unreadable-state message before any bootstrap.
        await(rig.sync->syncConnection(std::nullopt));
        m_bed->keychain().failReads = false;
        const QString unreadable = u"Bağlantı eşitleme durumu güvenli depodan okunamadı."_s;
        QCOMPARE(rig.sync->connectionError(), std::optional(unreadable));
        QCOMPARE(rig.host->lastError(), std::optional(unreadable));
        QCOMPARE(cloud.requestCount(kBootstrap), 0);
    }
    {
        // The pending record cannot be stored: it is not sent.
        m_bed->keychain().failWrites = true;
        CloudSyncRig rig = m_bed->makeRig();
        DiagnosticCapture log;
        // Writes fail, so storing the pending record throws. The sync reports the could-not-save
        // message, logs SecureStoreError and sends no save request.
        await(rig.sync->syncConnection(std::nullopt));
        m_bed->keychain().failWrites = false;
        const QString notSaved = u"Codex hesabı Orvane çalışma alanına kaydedilemedi."_s;
        QCOMPARE(rig.sync->connectionError(), std::optional(notSaved));
        QCOMPARE(rig.host->lastError(), std::optional(notSaved));
        QVERIFY(log.contains(u"Orvane AI connection sync failed: SecureStoreError"_s));
        QCOMPARE(cloud.requestCount(kSave), 0);
    }
}

void TestCloudConnectionSync::connectionUnknownToTheCloudIsSavedAgain()
{
    DevCloudFixture &cloud = m_bed->cloud();
    const QString create = u"/api/desktop/ai-agent/conversations/create"_s;
    CloudSyncRig rig = m_bed->makeRig();
    await(rig.sync->syncConnection(std::nullopt));
    ConnectionState &state = rig.host->connectionState();
    const qint64 known = state.connectionIds.value(kWorkspace);
    QVERIFY(known > 0);

    // Saving a changed record under an id the cloud does not have (its data was reset).
    state.connectionIds.insert(kWorkspace, 987654);
    // Changing the plan forces a save under the id planted just above, and devcloud rejects that
    // id as unknown.
    rig.host->account->insert(u"planType"_s, u"pro"_s);
    DiagnosticCapture log;
    // The sync drops the unknown id, saves a new record and stores its id, leaving nothing
    // pending.
    await(rig.sync->syncConnection(std::nullopt));
    QCOMPARE(rig.sync->connectionError(), std::nullopt);
    QCOMPARE(rig.host->lastError(), std::nullopt);
    QVERIFY(log.contains(
            u"Orvane AI connection record unknown to the cloud; saving it again: accessID=11"_s));
    const qint64 renewed = state.connectionIds.value(kWorkspace);
    QVERIFY(renewed > 0 && renewed != 987654 && renewed != known);
    QCOMPARE(m_bed->storedState().connectionIds.value(kWorkspace), renewed);
    QVERIFY(m_bed->storedState().pending.isEmpty());
    // The new record was saved without the unknown id and under a key of its own.
    const QList<QByteArray> saves = bodies(cloud, kSave);
    // The last two saves are the refused one, which carries the unknown id, and the new one, which
    // has no id and a different idempotency key.
    const QJsonObject refused = QJsonDocument::fromJson(saves.at(saves.size() - 2)).object();
    const QJsonObject saved = QJsonDocument::fromJson(saves.last()).object();
    QCOMPARE(refused[u"connectionID"_s].toInteger(), 987654);
    QVERIFY(!saved.contains(u"connectionID"_s));
    QVERIFY(saved[u"idempotencyKey"_s] != refused[u"idempotencyKey"_s]);

    // A record that looks up to date names an id the cloud does not have: the creation that
    // names it is refused, the connection saved again and the creation made for the new one.
    state.connectionIds.insert(kWorkspace, 987655);
    cloud.resetRequests();
    // The fingerprint still matches, so nothing is saved until the creation naming 987655 is
    // refused. Then the connection is saved again and the creation repeated with the new id and a
    // new key.
    const CloudConversationRecord record = await(
            rig.sync->ensureConversation(u"thread-renewed"_s, u"Yenilenen"_s, kWorkspace));
    const qint64 current = state.connectionIds.value(kWorkspace);
    QVERIFY(current > 0 && current != 987655);
    QCOMPARE(record.connectionID, current);
    // There are two creation requests: the refused one and its repeat.
    QCOMPARE(cloud.requestCount(create), 2);
    const QStringList keys = m_bed->sentKeys(create);
    QVERIFY(keys.at(0) != keys.at(1));
    QCOMPARE(lastBody(cloud, create)[u"connectionID"_s].toInteger(), current);
    // Nothing is left in the outbox after the repeated creation.
    QVERIFY(m_bed->storedState().outbox.isEmpty());
    int created = 0;
    // Counts the stored conversations whose data names this thread, proving the repeat made no
    // duplicate.
    for (const QJsonValue &item : m_bed->stored(kWorkspace)[u"conversations"_s].toArray())
        created += item[u"data"_s][u"providerThreadID"_s] == u"thread-renewed"_s ? 1 : 0;
    QCOMPARE(created, 1);
}

ORVANE_TEST_MAIN(TestCloudConnectionSync)
#include "tst_cloudconnectionsync.moc"
