// Conversation records, messages and the serial upload of finished turns against devcloud and
// the real keychain; the work records through the mirror sync service.
#include "cloudsyncbed.h"

#include <account/mirrorworkrecords.h>
#include <mirror/mirrorsyncservice.h>
#include <ports/turnusagerecorder.h>

#include <testsupport.h>

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kWorkspace = CloudSyncBed::kWorkspace;
// The three cloud endpoints the sync writes to; the tests use the same paths to inject faults,
// count requests and read back the idempotency keys sent to each.
const QString kCreate = u"/api/desktop/ai-agent/conversations/create"_s;
const QString kAppend = u"/api/desktop/ai-agent/messages/append"_s;
const QString kUsage = u"/api/desktop/ai-agent/usage/record"_s;

// Builds a finished turn's usage record, as the usage limits do.
class RecordingUsage final : public TurnUsageRecorder
{
public:
    // Counts the call before it may throw, so a broken recorder still shows it was reached. The
    // record carries the turn's connection, conversation and turn IDs, with an empty string when
    // the turn has no ID, plus the turn object's usage field as given.
    QJsonObject usageRecord(const CloudTurn &turn, const QJsonObject &turnObject) override
    {
        ++calls;
        if (broken)
            throw std::runtime_error("usage recorder broken");
        return QJsonObject{{u"connectionID"_s, turn.connectionID},
                           {u"conversationID"_s, turn.conversationID},
                           {u"providerTurnID"_s, turn.turnId.value_or(QString())},
                           {u"usage"_s, turnObject[u"usage"_s]}};
    }

    // Number of records asked for. The turn test expects 1 after a turn with an ID and still 1
    // after a turn without one.
    int calls = 0;
    // When set, the recorder throws a std::runtime_error, which is not a cloud error, so the test
    // can check the fallback message.
    bool broken = false;
};

// Builds a turn bound to the record's workspace, connection and conversation, with model gpt-5. An
// empty turnId leaves the optional turn ID unset, which is how a turn without an ID is made. Texts
// are set in list order, keyed by item.
CloudTurn turnOf(const CloudConversationRecord &record,
                 const QString &turnId,
                 const QList<QPair<QString, QString>> &texts)
{
    CloudTurn turn;
    turn.threadId = u"thread"_s;
    turn.accessId = record.accessId;
    turn.connectionID = record.connectionID;
    turn.conversationID = record.conversationID;
    turn.model = u"gpt-5"_s;
    if (!turnId.isEmpty())
        turn.turnId = turnId;
    for (const auto &[item, text] : texts)
        turn.setText(item, text);
    return turn;
}

} // namespace

// Every slot shares one bed that talks to devcloud and the keychain. Each test makes its own rig,
// and some make a second rig over the same stored state to stand in for a restart.
class TestCloudConversations final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void conversationIsCreatedOnceWithItsTitleCut();
    void creationStoredBeforeARestartIsSentFirst();
    void createReplyWithoutAnIdIsRefused();
    void recordMovesToItsNewThread();
    void turnItemsAreAppendedInTheirOrder();
    void aTurnsWritesAreStoredTogetherBeforeAnyIsSent();
    void failedFirstAppendStillSendsTheSecond();
    void usageFailureOfAnotherKindIsShownAsTheFallback();
    void completionsAreSerial();
    void workRecordsGoThroughTheMirrorSyncService();

private:
    // Created once in initTestCase and reused by every test; init resets it before each one.
    std::unique_ptr<CloudSyncBed> m_bed;
};

void TestCloudConversations::initTestCase()
{
    m_bed = std::make_unique<CloudSyncBed>();
    // If the bed fails to start, initTestCase fails and QtTest runs none of the test slots.
    QVERIFY(m_bed->start());
}

void TestCloudConversations::init()
{
    // Clears what the previous test left, so each test starts from an empty cloud and an empty
    // stored state.
    m_bed->reset();
}

void TestCloudConversations::conversationIsCreatedOnceWithItsTitleCut()
{
    DevCloudFixture &cloud = m_bed->cloud();
    // Installs contract version 3 for the workspace, so the created record is expected to carry
    // contractVersion 3.
    QVERIFY(cloud.call("POST",
                       u"/__admin/agent/contract"_s,
                       QJsonObject{{u"accessID"_s, kWorkspace},
                                   {u"version"_s, 3},
                                   {u"content"_s, u"Üçüncü sözleşme"_s}})[u"status"_s]
                    .toInt()
            == 200);
    CloudSyncRig rig = m_bed->makeRig();
    rig.host->model = u"gpt-5"_s;
    // 300 code points, some of them outside the BMP.
    QString title;
    // Each pass adds one BMP letter and one emoji outside the BMP. That is 2 code points but 3
    // UTF-16 units, so 150 passes give 300 code points in 450 units.
    for (int i = 0; i < 150; ++i)
        title += u"ş\U0001F600"_s;

    const CloudConversationRecord record = await(
            rig.sync->ensureConversation(u"thread-title"_s, title, kWorkspace));
    QVERIFY(record.conversationID > 0);
    QCOMPARE(record.accessId, kWorkspace);
    QCOMPARE(record.connectionID, rig.host->connectionState().connectionIds.value(kWorkspace));
    QCOMPARE(record.contractVersion, std::optional<qint64>(3));

    const QJsonObject stored = m_bed->conversation(kWorkspace, record.conversationID);
    const QString storedTitle = stored[u"data"_s][u"title"_s].toString();
    // 240 is counted in code points through toUcs4, so the cut is by code point rather than by
    // UTF-16 unit. The 240 code points are 120 pairs, which is 360 units. startsWith shows the
    // stored title is a prefix of the original.
    QCOMPARE(storedTitle.toUcs4().size(), 240);
    QVERIFY(title.startsWith(storedTitle));
    QCOMPARE(stored[u"data"_s][u"model"_s].toString(), u"gpt-5"_s);
    QCOMPARE(stored[u"data"_s][u"providerThreadID"_s].toString(), u"thread-title"_s);
    // The create idempotency key begins with "conversation-", then the workspace, then a dash.
    QCOMPARE(m_bed->sentKeys(kCreate).last().left(16), u"conversation-11-"_s);

    // Known now (also after a restart): no second creation.
    const QJsonObject kept = m_bed->storedState().conversations.value(u"11:thread-title"_s);
    QCOMPARE(kept[u"conversationID"_s].toInteger(), record.conversationID);
    QCOMPARE(kept[u"contractVersion"_s].toInteger(), 3);
    // A fresh rig over the same stored state stands in for a restart. ensureConversation must
    // answer from the stored record, so the create count stays at 1.
    CloudSyncRig restarted = m_bed->makeRig();
    const CloudConversationRecord again = await(
            restarted.sync->ensureConversation(u"thread-title"_s, title, kWorkspace));
    QCOMPARE(again.conversationID, record.conversationID);
    QCOMPARE(cloud.requestCount(kCreate), 1);
    QCOMPARE(restarted.sync->conversationRecord(kWorkspace, u"thread-title"_s)->conversationID,
             record.conversationID);
}

void TestCloudConversations::creationStoredBeforeARestartIsSentFirst()
{
    DevCloudFixture &cloud = m_bed->cloud();
    QString key;
    {
        CloudSyncRig rig = m_bed->makeRig();
        // Syncs the connection first, so the failure happens in creation itself rather than in
        // getting a connection ID.
        await(rig.sync->syncConnection(std::nullopt));
        // Makes the following create requests fail. The creation stays in the outbox with its
        // idempotency key, which is saved for the comparison after the restart.
        m_bed->fail(kCreate, 20, 0);
        QCOMPARE(failureOf([&] {
                     await(rig.sync->ensureConversation(
                             u"thread-restart"_s, u"Yeniden"_s, kWorkspace));
                 }),
                 u"Orvane bağlantısı kurulamadı. İnternet bağlantınızı kontrol edin."_s);
        const QJsonObject entry = rig.host->connectionState().outbox.value(0);
        QCOMPARE(entry[u"threadID"_s].toString(), u"thread-restart"_s);
        key = entry[u"body"_s][u"idempotencyKey"_s].toString();
    }
    // Drops the faults and the request log, so only the restarted rig's requests are counted.
    cloud.clearFaults();
    cloud.resetRequests();
    // Straight after the start, before any connection sync.
    CloudSyncRig rig = m_bed->makeRig();
    const CloudConversationRecord record = await(
            rig.sync->ensureConversation(u"thread-restart"_s, u"Yeniden"_s, kWorkspace));
    // The restarted rig sends the stored entry with its original key rather than minting a new
    // one, and the outbox is empty afterwards.
    QCOMPARE(m_bed->sentKeys(kCreate), QStringList{key});
    QVERIFY(record.conversationID > 0);
    QVERIFY(rig.host->connectionState().outbox.isEmpty());
    // Exactly one cloud conversation carries this thread, so the replayed entry and the ensure
    // call did not create two.
    int withThread = 0;
    for (const QJsonValue &item : m_bed->stored(kWorkspace)[u"conversations"_s].toArray())
        withThread += item[u"data"_s][u"providerThreadID"_s] == u"thread-restart"_s ? 1 : 0;
    QCOMPARE(withThread, 1);
}

void TestCloudConversations::createReplyWithoutAnIdIsRefused()
{
    DevCloudFixture &cloud = m_bed->cloud();
    CloudSyncRig rig = m_bed->makeRig();
    await(rig.sync->syncConnection(std::nullopt));
    // A 200 reply that reports success but whose item has no id.
    cloud.injectFault(
            QJsonObject{{u"path"_s, kCreate},
                        {u"status"_s, 200},
                        {u"json"_s,
                         QJsonObject{{u"success"_s, true},
                                     {u"data"_s, QJsonObject{{u"item"_s, QJsonObject()}}}}}});
    DiagnosticCapture log;
    QCOMPARE(failureOf([&] {
                 await(rig.sync->ensureConversation(u"thread-noid"_s, u"Kimliksiz"_s, kWorkspace));
             }),
             u"Orvane geçerli bir konuşma kimliği döndürmedi."_s);
    // No record is kept for the thread after the refusal.
    QCOMPARE(rig.sync->conversationRecord(kWorkspace, u"thread-noid"_s), std::nullopt);
    // Sent again it would get the same answer: it is set aside, not left in the way.
    QVERIFY(rig.host->connectionState().outbox.isEmpty());
    const ConnectionState stored = m_bed->storedState();
    QVERIFY(stored.outbox.isEmpty());
    // The refused entry moves to the dead letters with its thread. The log line names the
    // endpoint, the access ID and the status, with a dash for the missing error code.
    QCOMPARE(stored.deadLetters.size(), 1);
    QCOMPARE(stored.deadLetters.first()[u"threadID"_s].toString(), u"thread-noid"_s);
    QVERIFY(log.contains(u"Orvane AI outbox entry refused by the cloud, set aside: endpoint=%1 "
                         u"accessID=11 status=200 code=-"_s.arg(kCreate)));

    // The next attempt is a creation of its own.
    const CloudConversationRecord record = await(
            rig.sync->ensureConversation(u"thread-noid"_s, u"Kimliksiz"_s, kWorkspace));
    QVERIFY(record.conversationID > 0);
    // Two create requests with different keys show that the second attempt did not reuse the
    // set-aside entry.
    QCOMPARE(cloud.requestCount(kCreate), 2);
    const QStringList keys = m_bed->sentKeys(kCreate);
    QVERIFY(keys.at(0) != keys.at(1));
}

void TestCloudConversations::recordMovesToItsNewThread()
{
    CloudSyncRig rig = m_bed->makeRig();
    const CloudConversationRecord record = await(
            rig.sync->ensureConversation(u"draft-1"_s, u"Taslak"_s, kWorkspace));
    // Moving keeps the conversation ID and removes the draft key, both in memory and in stored
    // state. Moving an unknown thread yields nullopt.
    const auto moved = await(
            rig.sync->moveConversationRecord(kWorkspace, u"draft-1"_s, u"thread-real"_s));
    QVERIFY(moved);
    QCOMPARE(moved->conversationID, record.conversationID);
    QCOMPARE(rig.sync->conversationRecord(kWorkspace, u"draft-1"_s), std::nullopt);
    QCOMPARE(rig.sync->conversationRecord(kWorkspace, u"thread-real"_s)->conversationID,
             record.conversationID);
    const ConnectionState stored = m_bed->storedState();
    QVERIFY(!stored.conversations.contains(u"11:draft-1"_s));
    QVERIFY(stored.conversations.contains(u"11:thread-real"_s));
    QCOMPARE(await(rig.sync->moveConversationRecord(kWorkspace, u"none"_s, u"other"_s)),
             std::nullopt);
}

void TestCloudConversations::turnItemsAreAppendedInTheirOrder()
{
    RecordingUsage usage;
    // No work-record port; the recording usage serves as the rig's usage recorder.
    CloudSyncRig rig = m_bed->makeRig(nullptr, &usage);
    const CloudConversationRecord record = await(
            rig.sync->ensureConversation(u"thread-turn"_s, u"Tur"_s, kWorkspace));
    // A user message appended directly, ahead of the turn's assistant messages.
    await(rig.sync->appendMessage(CloudMessage{kWorkspace,
                                               record.conversationID,
                                               u"user"_s,
                                               u"Soru"_s,
                                               u"completed"_s,
                                               std::nullopt,
                                               std::nullopt,
                                               std::nullopt,
                                               {},
                                               {}}));
    // item-2 holds only spaces, and the expected contents below have no entry for it, so blank
    // texts are not sent.
    CloudTurn turn = turnOf(record,
                            u"turn-1"_s,
                            {{u"item-1"_s, u"İlk yanıt"_s},
                             {u"item-2"_s, u"   "_s},
                             {u"item-3"_s, u"İkinci yanıt"_s}});
    rig.sync->queueTurnCompletion(
            turn,
            QJsonObject{{u"id"_s, u"turn-1"_s}, {u"usage"_s, QJsonObject{{u"tokens"_s, 12}}}},
            u"completed"_s);
    // The caller reuses its record at once; the queued copy is what is sent.
    turn.setText(u"item-1"_s, u"değişti"_s);
    // Waits until every queued completion has been sent or has failed.
    await(rig.sync->completionsSettled());

    const QJsonArray messages
            = m_bed->conversation(kWorkspace, record.conversationID)[u"messages"_s].toArray();
    QCOMPARE(m_bed->messageContents(kWorkspace, record.conversationID),
             QStringList({u"Soru"_s, u"İlk yanıt"_s, u"İkinci yanıt"_s}));
    // The directly appended user message is text with a null provider message ID. The turn's items
    // go out as markdown assistant messages carrying their item ID, turn ID and model.
    QCOMPARE(messages.at(0)[u"contentType"_s].toString(), u"text"_s);
    QVERIFY(messages.at(0)[u"providerMessageID"_s].isNull());
    const QJsonObject first = messages.at(1).toObject();
    QCOMPARE(first[u"role"_s].toString(), u"assistant"_s);
    QCOMPARE(first[u"contentType"_s].toString(), u"markdown"_s);
    QCOMPARE(first[u"status"_s].toString(), u"completed"_s);
    QCOMPARE(first[u"providerMessageID"_s].toString(), u"item-1"_s);
    QCOMPARE(first[u"providerTurnID"_s].toString(), u"turn-1"_s);
    QCOMPARE(first[u"model"_s].toString(), u"gpt-5"_s);
    QCOMPARE(messages.at(2)[u"providerMessageID"_s].toString(), u"item-3"_s);
    QCOMPARE(rig.host->lastError(), std::nullopt);

    // The usage after the messages, once; a turn without an id records none.
    QCOMPARE(usage.calls, 1);
    const QJsonArray recorded = m_bed->stored(kWorkspace)[u"usage"_s].toArray();
    QCOMPARE(recorded.size(), 1);
    QCOMPARE(recorded.at(0)[u"providerTurnID"_s].toString(), u"turn-1"_s);
    // A failed turn with no turn ID and an empty turn object. Its message is still sent, but the
    // recorder is not called again.
    rig.sync->queueTurnCompletion(
            turnOf(record, {}, {{u"item-9"_s, u"Başarısız"_s}}), QJsonObject(), u"failed"_s);
    await(rig.sync->completionsSettled());
    QCOMPARE(usage.calls, 1);
    QCOMPARE(m_bed->messageContents(kWorkspace, record.conversationID).last(), u"Başarısız"_s);
}

void TestCloudConversations::aTurnsWritesAreStoredTogetherBeforeAnyIsSent()
{
    RecordingUsage usage;
    // Kept outside the first rig's scope so the restarted rig can check the same conversation.
    qint64 conversationID = 0;
    {
        CloudSyncRig rig = m_bed->makeRig(nullptr, &usage);
        const CloudConversationRecord record = await(
                rig.sync->ensureConversation(u"thread-stored"_s, u"Saklanan"_s, kWorkspace));
        conversationID = record.conversationID;
        // Append and usage requests both keep failing while the first rig runs, so every write of
        // the turn stays in the outbox.
        m_bed->fail(kAppend, 50, 0);
        m_bed->fail(kUsage, 50, 0);
        rig.sync->queueTurnCompletion(
                turnOf(record, u"turn-s"_s, {{u"s1"_s, u"Bir"_s}, {u"s2"_s, u"İki"_s}}),
                QJsonObject{{u"id"_s, u"turn-s"_s}},
                u"completed"_s);
        // Resolves once the turn's writes are in the outbox, before any answer arrives.
        await(rig.sync->completionsStored());
        // All of them, in order, before the first was even answered.
        QStringList stored;
        // Each entry is shown as the last two segments of its path plus its content. The usage
        // entry has no content, hence the trailing space.
        for (const QJsonObject &entry : m_bed->storedState().outbox)
            stored.append(entry[u"path"_s].toString().section(u'/', -2) + u" "_s
                          + entry[u"body"_s][u"content"_s].toString());
        QCOMPARE(stored,
                 QStringList({u"messages/append Bir"_s,
                              u"messages/append İki"_s,
                              u"usage/record "_s}));
        await(rig.sync->completionsSettled());
        // After the failed sends, the host reports an error.
        QVERIFY(rig.host->lastError().has_value());
    }
    m_bed->cloud().clearFaults();
    CloudSyncRig rig = m_bed->makeRig(nullptr, &usage);
    // After the restart, the connection is synced before the outbox is replayed. The replay sends
    // the stored messages in order and the usage once.
    await(rig.sync->syncConnection(std::nullopt));
    await(rig.sync->replayOutbox());
    QCOMPARE(m_bed->messageContents(kWorkspace, conversationID),
             QStringList({u"Bir"_s, u"İki"_s}));
    // Counting usage records for turn-s proves the replay did not send the usage twice.
    int usageRecords = 0;
    for (const QJsonValue &record : m_bed->stored(kWorkspace)[u"usage"_s].toArray())
        usageRecords += record[u"providerTurnID"_s] == u"turn-s"_s ? 1 : 0;
    QCOMPARE(usageRecords, 1);
    QVERIFY(m_bed->storedState().outbox.isEmpty());
}

void TestCloudConversations::failedFirstAppendStillSendsTheSecond()
{
    CloudSyncRig rig = m_bed->makeRig();
    const CloudConversationRecord record = await(
            rig.sync->ensureConversation(u"thread-partial"_s, u"Kısmi"_s, kWorkspace));
    // Only the first append fails, with status 500 and code server_error; the second item is still
    // sent.
    m_bed->fail(kAppend, 1, 500, u"server_error"_s);
    const int notified = rig.host->notifications;
    rig.sync->queueTurnCompletion(
            turnOf(record, u"turn-2"_s, {{u"item-a"_s, u"Birinci"_s}, {u"item-b"_s, u"İkinci"_s}}),
            QJsonObject(),
            u"completed"_s);
    await(rig.sync->completionsSettled());
    QCOMPARE(m_bed->messageContents(kWorkspace, record.conversationID), QStringList{u"İkinci"_s});
    const QString error = rig.host->lastError().value_or(QString());
    // The error shown has a fixed prefix and ends with the cloud's error code in brackets.
    QVERIFY2(error.startsWith(u"Bulut eşitleme: "_s) && error.endsWith(u" (server_error)"_s),
             qPrintable(error));
    // Setting the error also notified the host.
    QVERIFY(rig.host->notifications > notified);
    // The failed one waits in the outbox.
    QCOMPARE(rig.host->connectionState().outbox.size(), 1);
    QCOMPARE(rig.host->connectionState().outbox.first()[u"body"_s][u"content"_s].toString(),
             u"Birinci"_s);
}

void TestCloudConversations::usageFailureOfAnotherKindIsShownAsTheFallback()
{
    RecordingUsage usage;
    // The recorder throws instead of the cloud failing. No cloud error code exists, so the generic
    // message is expected.
    usage.broken = true;
    CloudSyncRig rig = m_bed->makeRig(nullptr, &usage);
    const CloudConversationRecord record = await(
            rig.sync->ensureConversation(u"thread-usage"_s, u"Kullanım"_s, kWorkspace));
    rig.sync->queueTurnCompletion(
            turnOf(record, u"turn-3"_s, {{u"item"_s, u"Yanıt"_s}}), QJsonObject(), u"completed"_s);
    await(rig.sync->completionsSettled());
    // The message is sent even though building the usage record threw.
    QCOMPARE(m_bed->messageContents(kWorkspace, record.conversationID), QStringList{u"Yanıt"_s});
    QCOMPARE(rig.host->lastError(),
             std::optional(u"Konuşma sonucu Orvane sunucusuna kaydedilemedi."_s));
}

void TestCloudConversations::completionsAreSerial()
{
    DevCloudFixture &cloud = m_bed->cloud();
    CloudSyncRig rig = m_bed->makeRig();
    const CloudConversationRecord record = await(
            rig.sync->ensureConversation(u"thread-serial"_s, u"Sıra"_s, kWorkspace));
    // The first turn's first append is slow; had the second turn not waited, its messages
    // would be stored first.
    cloud.injectFault(QJsonObject{{u"path"_s, kAppend}, {u"count"_s, 1}, {u"delayMs"_s, 300}});
    rig.sync->queueTurnCompletion(
            turnOf(record, u"turn-a"_s, {{u"a1"_s, u"A1"_s}, {u"a2"_s, u"A2"_s}}),
            QJsonObject(),
            u"completed"_s);
    rig.sync->queueTurnCompletion(
            turnOf(record, u"turn-b"_s, {{u"b1"_s, u"B1"_s}}), QJsonObject(), u"cancelled"_s);
    // B1 arrives after A1 and A2 despite the 300 ms delay, which shows the second turn waited for
    // the first.
    await(rig.sync->completionsSettled());
    QCOMPARE(m_bed->messageContents(kWorkspace, record.conversationID),
             QStringList({u"A1"_s, u"A2"_s, u"B1"_s}));
    // The third message takes the second turn's cancelled status.
    QCOMPARE(m_bed->conversation(kWorkspace, record.conversationID)[u"messages"_s][2][u"status"_s]
                     .toString(),
             u"cancelled"_s);
}

void TestCloudConversations::workRecordsGoThroughTheMirrorSyncService()
{
    QTemporaryDir directory;
    // The mirror works in a temporary directory and uses the bed's session and keychain.
    MirrorSyncService mirror(directory.path(), &m_bed->session(), 1, &m_bed->keychain());
    MirrorSyncTimings timings;
    // Hour-long background and heartbeat intervals keep those timers from firing during the test.
    // The 2 ms snapshot poll lets selecting the workspace finish quickly.
    timings.background = std::chrono::hours(1);
    timings.heartbeat = std::chrono::hours(1);
    timings.snapshotPoll = 2ms;
    mirror.setTimings(timings);
    // Allows up to 60 s to select the workspace; a current node ID must exist afterwards.
    await(mirror.selectWorkspace(kWorkspace), 60s);
    QVERIFY(mirror.currentNodeID());

    // Work records go through the mirror and are handed to the rig as its work-record port.
    MirrorWorkRecords records(&mirror);
    CloudSyncRig rig = m_bed->makeRig(&records);
    await(rig.sync->syncConnection(std::nullopt));
    // A single model, gpt-5, with a single reasoning effort, high.
    rig.host->models = {QJsonObject{{u"model"_s, u"gpt-5"_s},
                                    {u"displayName"_s, u"GPT-5"_s},
                                    {u"supportedReasoningEfforts"_s,
                                     QJsonArray{QJsonObject{{u"reasoningEffort"_s, u"high"_s}}}}}};
    rig.sync->publishModelProfiles();

    // Polls the admin records for a profile with ID openai-gpt-5-high that belongs to this rig's
    // connection. publishModelProfiles is not awaited, so the test waits up to 20 s for it.
    const auto profileSaved = [&] {
        const QJsonObject reply = m_bed->cloud().call("GET", u"/__admin/records?accessID=11"_s);
        for (const QJsonValue &profile :
             reply[u"body"_s][u"data"_s][u"modelProfiles"_s].toArray()) {
            if (profile[u"modelProfileID"_s] == u"openai-gpt-5-high"_s
                && profile[u"connectionID"_s].toInteger()
                           == rig.host->connectionState().connectionIds.value(kWorkspace))
                return true;
        }
        return false;
    };
    QVERIFY(waitUntil(profileSaved, 20s));

    const CloudConversationRecord record = await(
            rig.sync->ensureConversation(u"thread-run"_s, u"Çalışma"_s, kWorkspace));
    // A run created through the work records for that profile must return an item with a positive
    // ID.
    const QJsonObject run = await(
            records.createRun(record.conversationID, u"openai-gpt-5-high"_s, u"Merhaba"_s));
    QVERIFY(run[u"item"_s][u"id"_s].toInteger() > 0);
    // Shuts the mirror down before it and its directory go out of scope.
    mirror.dispose();
}

ORVANE_TEST_MAIN(TestCloudConversations)
#include "tst_cloudconversations.moc"
