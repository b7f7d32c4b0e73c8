// The outbox's promise against devcloud and the real keychain: a write is stored before it is
// sent, survives a restart while the cloud is unreachable and is sent again with the same key;
// a replay keeps order and stops at the first failure; a write the cloud refuses for good is set
// aside and the replay goes on; other workspaces' writes wait; a write that could not be stored
// is not sent; the outbox and its entries are bounded.
#include "cloudsyncbed.h"

#include <core/json.h>
#include <testsupport.h>

#include <QJsonArray>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The expected keys and log lines below ("message-11-", "accessID=11") assume this workspace's id
// is 11, and every rig starts with it as the active workspace.
constexpr qint64 kWorkspace = CloudSyncBed::kWorkspace;
// The second workspace: its writes stay in the outbox until the host's active workspace is
// switched to it, and the filler entries of the bounds test use it with "message-12-" keys.
constexpr qint64 kOther = CloudSyncBed::kOtherWorkspace;
// Every fault injected and every request counted in this file is on this one path.
const QString kAppend = u"/api/desktop/ai-agent/messages/append"_s;

// Content is passed as given; the first test sends it with surrounding spaces and finds the stored
// body without them, so trimming happens past this helper.
CloudMessage userMessage(qint64 accessId, qint64 conversationID, const QString &content)
{
    CloudMessage message;
    message.accessId = accessId;
    message.conversationID = conversationID;
    message.role = u"user"_s;
    message.content = content;
    message.status = u"completed"_s;
    return message;
}

// Reads body.idempotencyKey of each entry in outbox order; an entry without a key gives an empty
// string, so the list still lines up one to one with the outbox.
QStringList outboxKeys(const QList<QJsonObject> &outbox)
{
    QStringList keys;
    for (const QJsonObject &entry : outbox)
        keys.append(entry[u"body"_s][u"idempotencyKey"_s].toString());
    return keys;
}

// Same walk as outboxKeys but over body.content; tests compare these lists to check both which
// entries wait and their order.
QStringList outboxContents(const QList<QJsonObject> &outbox)
{
    QStringList contents;
    for (const QJsonObject &entry : outbox)
        contents.append(entry[u"body"_s][u"content"_s].toString());
    return contents;
}

} // namespace

// The cases share one bed started once; each case builds its own rig, syncs the connection, makes
// a conversation, then drives faults on the append path and checks the outbox, the stored state
// and what devcloud holds.
class TestCloudOutbox final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void offlineWriteSurvivesARestartAndIsSentWithItsKey();
    void replayStopsAtTheFirstFailureAndKeepsTheRestInOrder();
    void entriesOfAnotherWorkspaceWait();
    void writeThatCannotBeStoredIsNotSent();
    void invalidWritesAreRefusedBeforeTheyAreStored_data();
    void invalidWritesAreRefusedBeforeTheyAreStored();
    void entryThatCannotBeSentDoesNotBlockTheOthers();
    void writeAndReplayOfOneEntryStoreItOnce();
    void refusedForGoodIsSetAsideAndTheReplayGoesOn_data();
    void refusedForGoodIsSetAsideAndTheReplayGoesOn();
    void writesBeyondTheBoundsAreRefusedWithAClearError();

private:
    // A synced rig with one conversation in `accessId`; returns its cloud id.
    qint64 conversation(CloudSyncRig &rig, const QString &threadId, qint64 accessId = kWorkspace);

    // Created once in initTestCase and reset before every case, so cases see none of each other's
    // faults or writes.
    std::unique_ptr<CloudSyncBed> m_bed;
};

// If the bed cannot start, Qt Test skips every case rather than running them against a cloud that
// is not there.
void TestCloudOutbox::initTestCase()
{
    m_bed = std::make_unique<CloudSyncBed>();
    QVERIFY(m_bed->start());
}

// Each case starts from the bed's reset state, not from the previous case's faults, requests or
// stored outbox.
void TestCloudOutbox::init()
{
    m_bed->reset();
}

// The connection is synced before the conversation is ensured, the same order a start takes; the
// returned cloud id is what each message and the message-content checks refer to.
qint64 TestCloudOutbox::conversation(CloudSyncRig &rig, const QString &threadId, qint64 accessId)
{
    await(rig.sync->syncConnection(std::nullopt));
    return await(rig.sync->ensureConversation(threadId, u"Konuşma "_s + threadId, accessId))
            .conversationID;
}

void TestCloudOutbox::offlineWriteSurvivesARestartAndIsSentWithItsKey()
{
    DevCloudFixture &cloud = m_bed->cloud();
    qint64 conversationID = 0;
    QString key;
    {
        CloudSyncRig rig = m_bed->makeRig();
        conversationID = conversation(rig, u"thread-offline"_s);
        // The cloud cannot be reached: every connection is closed without an answer.
        m_bed->fail(kAppend, 20, 0);
        const QString failure = failureOf([&] {
            await(rig.sync->appendMessage(
                    userMessage(kWorkspace, conversationID, u"  çevrimdışı  "_s)));
        });
        QCOMPARE(failure, u"Orvane bağlantısı kurulamadı. İnternet bağlantınızı kontrol edin."_s);
        // The failed send still left one entry behind: the write was stored before it was sent.
        QCOMPARE(rig.host->connectionState().outbox.size(), 1);
        key = outboxKeys(rig.host->connectionState().outbox).first();
        // The key carries the write's kind and workspace id, the same shape the usage key
        // "usage-11-abc" has in the data rows.
        QVERIFY(key.startsWith(u"message-11-"_s));
        // Replays while offline keep it.
        await(rig.sync->replayOutbox());
        QCOMPARE(outboxKeys(rig.host->connectionState().outbox), QStringList{key});
    }
    // After the restart the stored state still holds it.
    const ConnectionState stored = m_bed->storedState();
    QCOMPARE(outboxKeys(stored.outbox), QStringList{key});
    QCOMPARE(stored.outbox.first()[u"path"_s].toString(), kAppend);
    QCOMPARE(stored.outbox.first()[u"body"_s][u"content"_s].toString(), u"çevrimdışı"_s);
    // The body was stored but nothing reached devcloud.
    QVERIFY(m_bed->messageContents(kWorkspace, conversationID).isEmpty());

    // Faults are cleared and the request count zeroed so the count of 1 at the end belongs to this
    // new rig only.
    cloud.clearFaults();
    cloud.resetRequests();
    CloudSyncRig rig = m_bed->makeRig();
    // The new rig, like a fresh start, syncs its connection before replaying what the old one
    // left.
    await(rig.sync->syncConnection(std::nullopt));
    await(rig.sync->replayOutbox());
    // The retry reuses the key made before the restart, so the cloud can recognise it as the same
    // write.
    QCOMPARE(m_bed->sentKeys(kAppend), QStringList{key});
    QCOMPARE(m_bed->messageContents(kWorkspace, conversationID), QStringList{u"çevrimdışı"_s});
    QVERIFY(rig.host->connectionState().outbox.isEmpty());
    QVERIFY(m_bed->storedState().outbox.isEmpty());

    // Nothing is left to send.
    await(rig.sync->replayOutbox());
    // A second replay with an empty outbox sends nothing: the count stays at the one request
    // above.
    QCOMPARE(cloud.requestCount(kAppend), 1);
}

void TestCloudOutbox::replayStopsAtTheFirstFailureAndKeepsTheRestInOrder()
{
    DevCloudFixture &cloud = m_bed->cloud();
    CloudSyncRig rig = m_bed->makeRig();
    const qint64 conversationID = conversation(rig, u"thread-order"_s);
    // Three failures make each of the three appends fall back to the outbox, in write order.
    m_bed->fail(kAppend, 3, 503, u"maintenance"_s);
    for (const QString &content : {u"bir"_s, u"iki"_s, u"üç"_s})
        failureOf([&] {
            await(rig.sync->appendMessage(userMessage(kWorkspace, conversationID, content)));
        });
    const QStringList keys = outboxKeys(rig.host->connectionState().outbox);
    QCOMPARE(outboxContents(rig.host->connectionState().outbox),
             QStringList({u"bir"_s, u"iki"_s, u"üç"_s}));

    // The first entry goes through, the second fails: the second and third stay, in order.
    cloud.injectFault(QJsonObject{{u"path"_s, kAppend},
                                  {u"skip"_s, 1},
                                  {u"count"_s, 1},
                                  {u"status"_s, 503},
                                  {u"code"_s, u"maintenance"_s}});
    cloud.resetRequests();
    DiagnosticCapture log;
    const std::optional<QString> errorBefore = rig.host->lastError();
    await(rig.sync->replayOutbox());
    // The pause is only logged; the comparison below shows the user-facing error is unchanged.
    QVERIFY(log.contains(u"Orvane AI outbox replay paused: AuthFailure"_s));
    QCOMPARE(rig.host->lastError(), errorBefore); // logged, not shown
    // Two requests: "bir" went through, "iki" failed, and "üç" was never tried because the replay
    // stops at its first failure.
    QCOMPARE(cloud.requestCount(kAppend), 2);
    QCOMPARE(m_bed->messageContents(kWorkspace, conversationID), QStringList{u"bir"_s});
    // Only the first key left the outbox; the rest keep their order in memory and in the stored
    // state.
    QCOMPARE(outboxKeys(rig.host->connectionState().outbox), keys.mid(1));
    QCOMPARE(outboxKeys(m_bed->storedState().outbox), keys.mid(1));

    await(rig.sync->replayOutbox());
    QCOMPARE(m_bed->messageContents(kWorkspace, conversationID),
             QStringList({u"bir"_s, u"iki"_s, u"üç"_s}));
    // keys[1] appears twice, once for the failed attempt and once for the retry, showing a resend
    // keeps the same key.
    QCOMPARE(m_bed->sentKeys(kAppend),
             QStringList({keys.at(0), keys.at(1), keys.at(1), keys.at(2)}));
    QVERIFY(m_bed->storedState().outbox.isEmpty());
}

void TestCloudOutbox::entriesOfAnotherWorkspaceWait()
{
    CloudSyncRig rig = m_bed->makeRig();
    const qint64 here = conversation(rig, u"thread-here"_s);
    const qint64 there = conversation(rig, u"thread-there"_s, kOther);
    m_bed->fail(kAppend, 2, 503);
    // The other workspace's entry is written first, so it sits ahead of this workspace's entry in
    // the outbox.
    failureOf([&] { await(rig.sync->appendMessage(userMessage(kOther, there, u"orada"_s))); });
    failureOf([&] { await(rig.sync->appendMessage(userMessage(kWorkspace, here, u"burada"_s))); });
    QCOMPARE(rig.host->connectionState().outbox.size(), 2);

    // The replay passes over the leading entry of the inactive workspace instead of stopping at
    // it, and sends only "burada".
    await(rig.sync->replayOutbox());
    QCOMPARE(m_bed->messageContents(kWorkspace, here), QStringList{u"burada"_s});
    QVERIFY(m_bed->messageContents(kOther, there).isEmpty());
    QCOMPARE(outboxContents(rig.host->connectionState().outbox), QStringList{u"orada"_s});

    // Making the other workspace active is what lets its waiting entry go out.
    rig.host->active = kOther;
    await(rig.sync->replayOutbox());
    QCOMPARE(m_bed->messageContents(kOther, there), QStringList{u"orada"_s});
    QVERIFY(rig.host->connectionState().outbox.isEmpty());
}

void TestCloudOutbox::writeThatCannotBeStoredIsNotSent()
{
    DevCloudFixture &cloud = m_bed->cloud();
    CloudSyncRig rig = m_bed->makeRig();
    const qint64 conversationID = conversation(rig, u"thread-unstored"_s);
    // Zeroed after the conversation is made so the zero counts below refer to the append alone.
    cloud.resetRequests();
    m_bed->keychain().failWrites = true;
    DiagnosticCapture log;
    bool storeError = false;
    try {
        // The store failure surfaces as SecureStoreError to the caller, not as a send failure, and
        // no entry is kept for a later replay.
        await(rig.sync->appendMessage(userMessage(kWorkspace, conversationID, u"saklanamadı"_s)));
    } catch (const SecureStoreError &) {
        storeError = true;
    }
    m_bed->keychain().failWrites = false;
    QVERIFY(storeError);
    QVERIFY(log.contains(
            u"Orvane cloud POST not stored, not sent: endpoint=%1 accessID=11"_s.arg(kAppend)));
    QCOMPARE(cloud.requestCount(kAppend), 0);
    QVERIFY(rig.host->connectionState().outbox.isEmpty());
    await(rig.sync->replayOutbox());
    // The replay also sends nothing, since nothing was ever kept.
    QCOMPARE(cloud.requestCount(kAppend), 0);
    QVERIFY(m_bed->messageContents(kWorkspace, conversationID).isEmpty());
}

void TestCloudOutbox::invalidWritesAreRefusedBeforeTheyAreStored_data()
{
    QTest::addColumn<bool>("get");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("body");

    // Each row below changes one thing from this body or the endpoint, so each row shows one
    // reason for refusal.
    const QJsonObject good{{u"accessID"_s, 11}, {u"idempotencyKey"_s, u"usage-11-abc"_s}};
    QJsonObject noKey = good;
    noKey.remove(u"idempotencyKey"_s);
    QJsonObject noAccess = good;
    noAccess.insert(u"accessID"_s, 0);
    QTest::newRow("a read") << true << u"/api/desktop/ai-agent/usage/record"_s << good;
    QTest::newRow("not an outbox path")
            << false << u"/api/desktop/ai-agent/connections/save"_s << good;
    QTest::newRow("without a key") << false << u"/api/desktop/ai-agent/usage/record"_s << noKey;
    QTest::newRow("without a workspace")
            << false << u"/api/desktop/ai-agent/usage/record"_s << noAccess;
}

void TestCloudOutbox::invalidWritesAreRefusedBeforeTheyAreStored()
{
    QFETCH(bool, get);
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    CloudSyncRig rig = m_bed->makeRig();
    await(rig.sync->syncConnection(std::nullopt));
    const int stores = rig.host->stores;
    // A read endpoint is refused even with a good body and an outbox path.
    const AuthEndpoint endpoint = get ? AuthEndpoint::get(path) : AuthEndpoint::post(path);
    QCOMPARE(failureOf([&] { await(rig.sync->write(endpoint, body)); }),
             u"Bekleyen bulut işlemi geçersiz."_s);
    QVERIFY(rig.host->connectionState().outbox.isEmpty());
    // The host's stores counter must not move: the refusal comes before any store.
    QCOMPARE(rig.host->stores, stores);
}

void TestCloudOutbox::entryThatCannotBeSentDoesNotBlockTheOthers()
{
    CloudSyncRig rig = m_bed->makeRig();
    const qint64 conversationID = conversation(rig, u"thread-broken"_s);
    m_bed->fail(kAppend, 1, 503);
    failureOf([&] {
        await(rig.sync->appendMessage(userMessage(kWorkspace, conversationID, u"sonra"_s)));
    });
    // An entry no version of the app could send (a stored state from elsewhere).
    const QJsonObject broken{
            {u"path"_s, u"/api/desktop/ai-agent/unknown"_s},
            {u"body"_s, QJsonObject{{u"accessID"_s, 11}, {u"idempotencyKey"_s, u"x-11-1"_s}}}};
    // Prepended so the entry that cannot be sent is first; unlike a failing send, skipping it does
    // not stop the replay from reaching "sonra".
    rig.host->connectionState().outbox.prepend(broken);
    DiagnosticCapture log;
    await(rig.sync->replayOutbox());
    QVERIFY(log.contains(
            u"Orvane AI outbox entry skipped, it cannot be sent: endpoint=/api/desktop/ai-agent/unknown accessID=11"_s));
    QCOMPARE(m_bed->messageContents(kWorkspace, conversationID), QStringList{u"sonra"_s});
    // It is kept, not thrown away.
    QCOMPARE(rig.host->connectionState().outbox, QList<QJsonObject>{broken});
}

void TestCloudOutbox::writeAndReplayOfOneEntryStoreItOnce()
{
    DevCloudFixture &cloud = m_bed->cloud();
    CloudSyncRig rig = m_bed->makeRig();
    const qint64 conversationID = conversation(rig, u"thread-twice"_s);
    m_bed->fail(kAppend, 1, 503);
    failureOf([&] {
        await(rig.sync->appendMessage(userMessage(kWorkspace, conversationID, u"bir kez"_s)));
    });
    const QJsonObject entry = rig.host->connectionState().outbox.first();

    // Both reach the cloud before either answer arrives.
    cloud.injectFault(QJsonObject{{u"path"_s, kAppend}, {u"count"_s, 2}, {u"delayMs"_s, 150}});
    // Both requests counted below happen after this point: the replay's send and the direct write
    // of the same body.
    cloud.resetRequests();
    bool replayed = false;
    // Sets the flag once the replay's whole task has finished, which waitUntil below polls for.
    const auto replay = [](CloudConversationSync *sync, bool *done) -> QCoro::Task<void> {
        co_await sync->replayOutbox();
        *done = true;
    };
    // running holds the replay task while the direct write of the same entry is awaited on this
    // side.
    auto running = replay(rig.sync.get(), &replayed);
    const QJsonObject reply = await(
            rig.sync->write(AuthEndpoint::post(kAppend), entry[u"body"_s].toObject()));
    QVERIFY(waitUntil([&] { return replayed; }));
    // Both requests reached the cloud, yet only one message is stored, since both carry the
    // entry's key.
    QCOMPARE(cloud.requestCount(kAppend), 2);
    QVERIFY(reply[u"item"_s][u"id"_s].toInteger() > 0);
    QCOMPARE(m_bed->messageContents(kWorkspace, conversationID), QStringList{u"bir kez"_s});
    // The outbox ends empty, in memory and stored, though the entry was both written directly and
    // replayed.
    QVERIFY(rig.host->connectionState().outbox.isEmpty());
    QVERIFY(m_bed->storedState().outbox.isEmpty());
}

void TestCloudOutbox::refusedForGoodIsSetAsideAndTheReplayGoesOn_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("setAside");

    // Rows with setAside true are refused for good: 422, 404, 409 and 400; 503, 429, 403 and no
    // answer only pause the replay.
    QTest::newRow("invalid body") << 422 << u"validation_failed"_s << true;
    QTest::newRow("unknown conversation") << 404 << u"conversation_not_found"_s << true;
    QTest::newRow("key used for another body") << 409 << u"idempotency_conflict"_s << true;
    QTest::newRow("bad request") << 400 << QString() << true;
    QTest::newRow("server down") << 503 << u"maintenance"_s << false;
    QTest::newRow("too many requests") << 429 << u"rate_limited"_s << false;
    QTest::newRow("forbidden for now") << 403 << u"forbidden"_s << false;
    QTest::newRow("no answer") << 0 << QString() << false;
}

void TestCloudOutbox::refusedForGoodIsSetAsideAndTheReplayGoesOn()
{
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(bool, setAside);

    DevCloudFixture &cloud = m_bed->cloud();
    CloudSyncRig rig = m_bed->makeRig();
    const qint64 conversationID = conversation(rig, u"thread-refused"_s);
    // Three failing appends leave "bir", "iki" and "üç" in the outbox.
    m_bed->fail(kAppend, 3, 503);
    for (const QString &content : {u"bir"_s, u"iki"_s, u"üç"_s})
        failureOf([&] {
            await(rig.sync->appendMessage(userMessage(kWorkspace, conversationID, content)));
        });
    const QStringList keys = outboxKeys(rig.host->connectionState().outbox);

    // With a refusal for good the replay goes on, so one fault hits only "bir" and lets the others
    // through.
    m_bed->fail(kAppend, status == 0 ? 4 : 1, status, code);
    DiagnosticCapture log;
    await(rig.sync->replayOutbox());
    // Cleared so the later replay below meets no fault.
    cloud.clearFaults();
    const ConnectionState stored = m_bed->storedState();
    if (setAside) {
        QVERIFY(log.contains(u"Orvane AI outbox entry refused by the cloud, set aside: "
                             u"endpoint=%1 accessID=11 status=%2 code=%3 key=%4"_s.arg(
                                     kAppend,
                                     QString::number(status),
                                     code.isEmpty() ? u"-"_s : code,
                                     keys.at(0))));
        QCOMPARE(m_bed->messageContents(kWorkspace, conversationID),
                 QStringList({u"iki"_s, u"üç"_s}));
        // "iki" and "üç" went through in the same replay, so the outbox is empty and only "bir" is
        // in deadLetters.
        QVERIFY(stored.outbox.isEmpty());
        QCOMPARE(stored.deadLetters.size(), 1);
        const QJsonObject letter = stored.deadLetters.first();
        QCOMPARE(letter[u"body"_s][u"content"_s].toString(), u"bir"_s);
        QCOMPARE(letter[u"path"_s].toString(), kAppend);
        QCOMPARE(letter[u"status"_s].toInt(), status);
        QCOMPARE(letter[u"code"_s].toString(), code);
    } else {
        QVERIFY(log.contains(u"Orvane AI outbox replay paused: "_s));
        // A paused replay sends nothing: all three keys stay, in order, and no dead letter is
        // made.
        QVERIFY(m_bed->messageContents(kWorkspace, conversationID).isEmpty());
        QCOMPARE(outboxKeys(stored.outbox), keys);
        QVERIFY(stored.deadLetters.isEmpty());
    }

    // A later replay sends whatever still waits; the one set aside is not sent again.
    cloud.resetRequests();
    await(rig.sync->replayOutbox());
    QCOMPARE(m_bed->messageContents(kWorkspace, conversationID),
             setAside ? QStringList({u"iki"_s, u"üç"_s})
                      : QStringList({u"bir"_s, u"iki"_s, u"üç"_s}));
    // 0 after a setting aside, since everything else already went; 3 after a pause, one request
    // per waiting entry.
    QCOMPARE(cloud.requestCount(kAppend), setAside ? 0 : 3);
}

void TestCloudOutbox::writesBeyondTheBoundsAreRefusedWithAClearError()
{
    DevCloudFixture &cloud = m_bed->cloud();
    CloudSyncRig rig = m_bed->makeRig();
    const qint64 conversationID = conversation(rig, u"thread-bounds"_s);
    const QString tooLarge = u"Mesaj çok uzun olduğu için Orvane sunucusuna kaydedilemedi."_s;
    cloud.resetRequests();

    // One message larger than an entry may be: the user is told, nothing is kept or sent.
    const QString huge(CloudConversationSync::kMaxEntryBytes, u'a');
    QCOMPARE(failureOf([&] {
                 await(rig.sync->appendMessage(userMessage(kWorkspace, conversationID, huge)));
             }),
             tooLarge);
    QVERIFY(rig.host->connectionState().outbox.isEmpty());
    QCOMPARE(cloud.requestCount(kAppend), 0);

    // An answer too large for the outbox: the turn's other texts still go, the error line says
    // why the long one did not.
    CloudTurn turn;
    turn.threadId = u"thread-bounds"_s;
    turn.accessId = kWorkspace;
    turn.conversationID = conversationID;
    turn.setText(u"b1"_s, u"kısa"_s);
    turn.setText(u"b2"_s, huge);
    turn.setText(u"b3"_s, u"son"_s);
    rig.sync->queueTurnCompletion(turn, QJsonObject(), u"completed"_s);
    // The queued completion runs on its own; this await waits for it before the cloud is checked.
    await(rig.sync->completionsSettled());
    // The oversized "b2" is dropped while "kısa" and "son" are stored in their turn order.
    QCOMPARE(m_bed->messageContents(kWorkspace, conversationID),
             QStringList({u"kısa"_s, u"son"_s}));
    QCOMPARE(rig.host->lastError(), std::optional(u"Bulut eşitleme: "_s + tooLarge));

    // A full outbox (other workspaces' writes waiting) refuses the next write.
    QList<QJsonObject> &outbox = rig.host->connectionState().outbox;
    // kMaxOutboxEntries filler entries for the inactive workspace, so no replay here would send
    // them and they keep the outbox full.
    for (qsizetype i = 0; i < CloudConversationSync::kMaxOutboxEntries; ++i)
        outbox.append(QJsonObject{
                {u"path"_s, kAppend},
                {u"body"_s,
                 QJsonObject{{u"accessID"_s, kOther},
                             {u"idempotencyKey"_s, u"message-12-%1"_s.arg(i)}}}});
    QCOMPARE(failureOf([&] {
                 await(rig.sync->appendMessage(userMessage(kWorkspace, conversationID, u"dolu"_s)));
             }),
             u"Orvane sunucusuna gönderilmeyi bekleyen kayıtlar sınıra ulaştı. Bağlantı düzelince "
             u"yeniden deneyin."_s);
    // The refused write was not added; the outbox still holds exactly the filler entries.
    QCOMPARE(outbox.size(), CloudConversationSync::kMaxOutboxEntries);
    // Two requests since the reset: the turn's "kısa" and "son"; neither oversized write nor the
    // refused "dolu" made one.
    QCOMPARE(cloud.requestCount(kAppend), 2);
}

ORVANE_TEST_MAIN(TestCloudOutbox)
#include "tst_cloudoutbox.moc"
