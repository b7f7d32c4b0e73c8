// Conversations and turns end to end against the real agent CLI (offline, scripted model) and
// the local cloud (devcloud): a new conversation with its cloud record, a streamed turn whose
// answer reaches the cloud, a command approval the agent waits for, an interrupted turn,
// resuming a conversation, a thread the agent no longer knows, and what the agent does with
// each answer to its questions.
#include "recordingworkrecords.h"
#include "sessionpart.h"

#include <cloudsyncbed.h>

#include <cloudsync/cloudconversationsync.h>
#include <codex/codexruntime.h>
#include <codex/codexservice.h>
#include <mirror/mirrortoolserver.h>
#include <storage/jsonconversationstore.h>
#include <storage/secureconnectionstatestore.h>

#include <codex/codexagenthome.h>
#include <codex/fakechatgptbackend.h>
#include <codex/realcodex.h>
#include <codex/testtoolbridge.h>
#include <testsupport.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

using namespace orvane;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Every cloud lookup in these tests and the service's active access id use this one workspace, so
// the records the service creates are the ones the bed is asked for.
constexpr qint64 kWorkspace = test::CloudSyncBed::kWorkspace;

// Given to the service as its openUrl hook: it opens nothing and reports false. It is a coroutine
// only to match the Task<bool> the hook must return.
QCoro::Task<bool> openNothing(QUrl)
{
    co_return false;
}

} // namespace

// All slots share one service, one agent child and one cloud bed, and QTest runs them in
// declaration order, not definition order. Later slots depend on what earlier ones leave behind:
// the approval and interrupt tests reuse the current conversation, and the resume test needs the
// messages those turns produced.
class TestCodexConversationsAgent final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void newConversationStreamsATurnAndUploadsTheAnswer();
    void commandApprovalLetsTheAgentRunTheCommand();
    void interruptEndsTheTurnAsCancelled();
    void resumingRebuildsTheMessages();
    void unknownThreadIsReplacedAndItsCloudRecordMoved();
    void permissionsAnswers_data();
    void permissionsAnswers();
    void agentAcceptsEachAnswer_data();
    void agentAcceptsEachAnswer();

private:
    // A new conversation, made current; false when none could be made.
    bool newConversation();
    // Sends and waits until the turn is over.
    void sendAndWait(const QString &text);
    // Gives the params of each recorded runtime event with this method, in arrival order. Only
    // events since the last clear of m_events are seen.
    QList<QJsonObject> eventsOf(const QString &method) const;
    // The whole stored cloud conversation from the bed: its data object together with its messages
    // array.
    QJsonObject cloudConversation(qint64 conversationID);
    // The record's own fields (title, providerThreadID, status).
    QJsonObject cloudData(qint64 conversationID);
    // Returns 0 when the service's cloud sync holds no record for the thread in kWorkspace.
    qint64 cloudConversationID(const QString &threadId) const;

    // m_service keeps raw pointers to the bed's session, the runtime, both stores, the tool server
    // and m_records. All of them must outlive it, which the cleanup order and the reverse
    // destruction order both ensure.
    test::CloudSyncBed m_bed;
    test::RecordingWorkRecords m_records;
    std::unique_ptr<test::FakeChatGptBackend> m_backend;
    std::unique_ptr<test::CodexAgentHome> m_home;
    std::unique_ptr<test::TestToolBridge> m_bridge;
    std::unique_ptr<CodexRuntime> m_runtime;
    std::unique_ptr<JsonConversationStore> m_conversations;
    std::unique_ptr<SecureConnectionStateStore> m_connectionState;
    std::unique_ptr<MirrorToolServer> m_toolServer;
    std::unique_ptr<CodexService> m_service;
    // Every event the runtime emits, including handshake events from initialization. init() and
    // the second turn of acceptForSession clear it.
    QList<QJsonObject> m_events;
};

void TestCodexConversationsAgent::initTestCase()
{
    // Both requirements are checked before the bed or the backend starts, so nothing is brought up
    // when the real agent cannot run.
    if (test::realcodex::binary().isEmpty())
        ORVANE_MISSING_REAL_PART(
                "the agent CLI is not installed (scripts/setup installs it under tools/npm)");
    if (!test::realcodex::waitForSecretService())
        ORVANE_MISSING_REAL_PART("needs a Secret Service: run inside scripts/lib/test-session");
    QVERIFY(m_bed.start());
    // Called before m_runtime is built further down.
    test::realcodex::useForRuntime();
    m_backend = std::make_unique<test::FakeChatGptBackend>();
    m_backend->start();
    // The agent home is built on m_backend, so the agent signs in through it and sends its model
    // calls there.
    m_home = std::make_unique<test::CodexAgentHome>(*m_backend);
    m_bridge = std::make_unique<test::TestToolBridge>(m_home->root());
    {
        // The agent asks for more access only with this (still experimental) tool enabled.
        QFile config(m_home->path() + u"/config.toml"_s);
        // Appending keeps the config the home already wrote. The leading newline keeps the table
        // header on its own line even when the file does not end in one.
        QVERIFY(config.open(QIODevice::Append));
        config.write("\n[features]\nrequest_permissions_tool = true\n");
    }
    m_runtime = std::make_unique<CodexRuntime>(
            m_home->workingDirectory(), m_home->path(), m_bridge->configuration());
    m_conversations = std::make_unique<JsonConversationStore>(m_home->root()
                                                              + u"/conversations.json"_s);
    m_connectionState = std::make_unique<SecureConnectionStateStore>(&m_bed.keychain(),
                                                                     m_bed.accountId());
    // The tool server is given two null arguments.
    m_toolServer = std::make_unique<MirrorToolServer>(nullptr, nullptr);

    CodexServiceParts parts;
    parts.session = &m_bed.session();
    parts.runtime = m_runtime.get();
    parts.conversationStore = m_conversations.get();
    parts.connectionStateStore = m_connectionState.get();
    parts.toolServer = m_toolServer.get();
    parts.workingDirectory = m_home->workingDirectory();
    // Every account counts as current, so no result is dropped for belonging to another account.
    parts.isCurrentAccount = [] { return true; };
    parts.openUrl = [](QUrl url) { return openNothing(std::move(url)); };
    parts.workRecords = &m_records;
    m_service = std::make_unique<CodexService>(std::move(parts));
    // Connected before initialize() so that events from startup are recorded as well. init() still
    // clears them before each test.
    connect(m_runtime.get(), &CodexRuntime::eventReceived, this, [this](const QJsonObject &event) {
        m_events.append(event);
    });
    // The long wait covers starting the agent child and the cloud session.
    test::await(m_service->initialize(), 120s);
    QVERIFY2(m_service->connected(), qPrintable(m_service->lastError().value_or(u"?"_s)));
    // Without this the service would hold no workspace, and the cloud records the tests read in
    // kWorkspace would not be made.
    m_service->setActiveAccessId(kWorkspace);
}

void TestCodexConversationsAgent::cleanupTestCase()
{
    // The service is shut down and destroyed before the runtime, the bridge and the home it uses,
    // since it holds m_runtime by raw pointer.
    if (m_service)
        test::await(m_service->shutdown(), 60s);
    m_service.reset();
    m_runtime.reset();
    m_bridge.reset();
    m_home.reset();
    m_backend.reset();
}

void TestCodexConversationsAgent::init()
{
    // Each test relies on the connection made in initTestCase. If that failed, every test stops
    // here.
    QVERIFY(m_service && m_service->connected());
    m_events.clear();
    // Each test starts in ask mode, where commands and permission requests wait in pendingApproval
    // for an answer.
    if (m_service->permissionMode() != PermissionMode::ask)
        m_service->choosePermissionMode(PermissionMode::ask);
}

bool TestCodexConversationsAgent::newConversation()
{
    // The id of the current conversation before the call, or empty when there is none. The
    // function returns true only if afterwards a conversation is current and its id differs, so a
    // call that silently keeps the old conversation counts as a failure.
    const QString before = m_service->conversation() ? m_service->conversation()->id : QString();
    test::await(m_service->newConversation(), 60s);
    return m_service->conversation() && m_service->conversation()->id != before;
}

void TestCodexConversationsAgent::sendAndWait(const QString &text)
{
    // send() returns once the turn has been handed over, not when it ends. The wait on running()
    // and then on completionsSettled() makes sure the cloud uploads are done before any test reads
    // the bed.
    test::await(m_service->send(text), 60s);
    QVERIFY2(!m_service->lastError(), qPrintable(m_service->lastError().value_or(QString())));
    QVERIFY(test::waitUntil([&] { return !m_service->running(); }, 60s));
    test::await(test::sessionPart<CloudConversationSync>(*m_service)->completionsSettled(), 30s);
}

QList<QJsonObject> TestCodexConversationsAgent::eventsOf(const QString &method) const
{
    QList<QJsonObject> found;
    for (const QJsonObject &event : m_events) {
        if (event.value(u"method"_s).toString() == method)
            found.append(event.value(u"params"_s).toObject());
    }
    return found;
}

QJsonObject TestCodexConversationsAgent::cloudConversation(qint64 conversationID)
{
    return m_bed.conversation(kWorkspace, conversationID);
}

QJsonObject TestCodexConversationsAgent::cloudData(qint64 conversationID)
{
    return cloudConversation(conversationID).value(u"data"_s).toObject();
}

qint64 TestCodexConversationsAgent::cloudConversationID(const QString &threadId) const
{
    // sessionPart fails the whole run with qFatal if the service has no direct child of this type.
    const auto record = test::sessionPart<CloudConversationSync>(*m_service)
                                ->conversationRecord(kWorkspace, threadId);
    return record ? record->conversationID : 0;
}

void TestCodexConversationsAgent::newConversationStreamsATurnAndUploadsTheAnswer()
{
    QVERIFY2(newConversation(), qPrintable(m_service->lastError().value_or(u"?"_s)));
    const QString threadId = m_service->conversation()->id;
    // The cloud record exists as soon as the conversation is made, before any turn, and it carries
    // the thread id as providerThreadID.
    const qint64 conversationID = cloudConversationID(threadId);
    QVERIFY(conversationID > 0);
    QCOMPARE(cloudData(conversationID).value(u"providerThreadID"_s).toString(), threadId);

    const QString prompt = u"Merhaba, bugün kaç randevu var?"_s;
    sendAndWait(prompt);
    // The exact text the scripted model replies with for this prompt.
    const QString answer = test::fakemodel::textReplyTo(prompt);
    // The answer streamed in pieces and ended as the final text.
    QVERIFY(!eventsOf(u"item/agentMessage/delta"_s).isEmpty());
    QVERIFY(!eventsOf(u"turn/completed"_s).isEmpty());
    const QList<ChatMessage> &messages = m_service->messages();
    // Exactly two messages: the user's prompt under the author "Siz" and the answer under "Codex".
    // No notices are added for a completed turn.
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(0).author, u"Siz"_s);
    QCOMPARE(messages.at(0).text, prompt);
    QCOMPARE(messages.at(1).author, u"Codex"_s);
    QCOMPARE(messages.at(1).text, answer);
    // The first prompt becomes the conversation's title, both locally and in the cloud record.
    QCOMPARE(m_service->conversation()->title, prompt);

    // The cloud holds the title and both messages, in order, the answer with its ids.
    const QJsonObject stored = cloudConversation(conversationID);
    QCOMPARE(cloudData(conversationID).value(u"title"_s).toString(), prompt);
    QCOMPARE(m_bed.messageContents(kWorkspace, conversationID), (QStringList{prompt, answer}));
    const QJsonObject assistant = stored.value(u"messages"_s).toArray().last().toObject();
    QCOMPARE(assistant.value(u"role"_s).toString(), u"assistant"_s);
    QCOMPARE(assistant.value(u"status"_s).toString(), u"completed"_s);
    // The cloud answer carries the local message id as providerMessageID, which ties the two
    // records together.
    QCOMPARE(assistant.value(u"providerMessageID"_s).toString(), messages.at(1).id);
    QVERIFY(!assistant.value(u"providerTurnID"_s).toString().isEmpty());
    // The run was recorded and finished with the answer.
    QCOMPARE(m_records.of(u"update"_s).last().value(u"status"_s).toString(), u"completed"_s);
    QCOMPARE(m_records.of(u"update"_s).last().value(u"resultSummary"_s).toString(), answer);
}

void TestCodexConversationsAgent::commandApprovalLetsTheAgentRunTheCommand()
{
    // This test continues the conversation left current by the first test.
    QVERIFY(m_service->conversation());
    const QString marker = m_home->workingDirectory() + u"/approved.txt"_s;
    // Removing the file first keeps a file from an earlier run from passing the test. The command
    // writes a relative path, so it lands in the working directory.
    QFile::remove(marker);
    test::await(m_service->send(test::fakemodel::shell(u"echo ORVANE_APPROVED > approved.txt"_s)),
                60s);
    QVERIFY(test::waitUntil([&] { return m_service->pendingApproval().has_value(); }, 60s));
    const CodexApproval approval = *m_service->pendingApproval();
    QCOMPARE(approval.method, u"item/commandExecution/requestApproval"_s);
    QCOMPARE(approval.title, u"Komut çalıştırma izni"_s);
    QVERIFY2(approval.detail.contains(u"ORVANE_APPROVED"_s), qPrintable(approval.detail));
    // While the approval is pending, the turn still counts as running.
    QVERIFY(m_service->running());

    // Accepts this one command only (forSession false).
    test::await(m_service->resolveApproval(true, false));
    QVERIFY(test::waitUntil([&] { return !m_service->running(); }, 60s));
    QVERIFY2(QFile::exists(marker), "the approved command did not run");
    QCOMPARE(m_service->lastError(), std::nullopt);
    QCOMPARE(m_service->messages().last().author, u"Codex"_s);
    // The scripted model answers with the command's result, under this prefix.
    QVERIFY(m_service->messages().last().text.startsWith(u"TOOL-RESULT:"_s));
}

void TestCodexConversationsAgent::interruptEndsTheTurnAsCancelled()
{
    QVERIFY(m_service->conversation());
    const qint64 conversationID = cloudConversationID(m_service->conversation()->id);
    // The stalled reply keeps the turn open long enough to interrupt it. The wait for a turn id
    // and at least one delta makes the stop land mid-stream.
    test::await(m_service->send(test::fakemodel::stall(30)), 60s);
    QVERIFY(test::waitUntil(
            [&] {
                return m_service->currentTurnId()
                       && !eventsOf(u"item/agentMessage/delta"_s).isEmpty();
            },
            60s));
    test::await(m_service->interrupt(), 30s);
    QCOMPARE(m_service->lastError(), std::nullopt);
    QVERIFY(test::waitUntil([&] { return !m_service->running(); }, 30s));
    QCOMPARE(eventsOf(u"turn/completed"_s)
                     .last()
                     .value(u"turn"_s)
                     .toObject()
                     .value(u"status"_s)
                     .toString(),
             u"interrupted"_s);
    // The interrupted turn ends with a status notice under "Durum", whose id is "turn-status-"
    // followed by the turn id.
    QCOMPARE(
            m_service->messages().last(),
            (ChatMessage{u"turn-status-"_s
                                 + eventsOf(u"turn/completed"_s)
                                           .last()
                                           .value(u"turn"_s)
                                           .toObject()
                                           .value(u"id"_s)
                                           .toString(),
                         u"Durum"_s,
                         u"Codex yanıtı tamamlanmadan durdu. Mesajı yeniden deneyebilirsiniz."_s}));
    QCOMPARE(m_records.of(u"update"_s).last().value(u"status"_s).toString(), u"cancelled"_s);
    // What streamed before the stop reaches the cloud as cancelled.
    test::await(test::sessionPart<CloudConversationSync>(*m_service)->completionsSettled(), 30s);
    // The partial answer is uploaded with status cancelled, so the cloud's last message is the
    // assistant's, not the notice.
    const QJsonObject last
            = cloudConversation(conversationID).value(u"messages"_s).toArray().last().toObject();
    QCOMPARE(last.value(u"role"_s).toString(), u"assistant"_s);
    QCOMPARE(last.value(u"status"_s).toString(), u"cancelled"_s);
}

void TestCodexConversationsAgent::resumingRebuildsTheMessages()
{
    QVERIFY(m_service->conversation());
    const Conversation first = *m_service->conversation();
    const QList<ChatMessage> before = m_service->messages();
    // The three earlier tests leave at least four messages here: two from the text turn, the
    // approval turn's messages, and the interrupt turn's prompt, partial answer and notice.
    QVERIFY(before.size() >= 4);

    QVERIFY2(newConversation(), qPrintable(m_service->lastError().value_or(u"?"_s)));
    QVERIFY(m_service->conversation()->id != first.id);
    QVERIFY(m_service->messages().isEmpty());

    // Selecting the earlier conversation rebuilds its messages from the agent's stored thread, not
    // from the list kept above.
    test::await(m_service->select(first), 60s);
    QCOMPARE(m_service->lastError(), std::nullopt);
    QCOMPARE(m_service->conversation()->id, first.id);
    QVERIFY(!m_service->running());
    // The agent's record gives back the same conversation: texts, authors and notices. Only
    // the text that had streamed into the interrupted turn is not part of its record.
    QList<ChatMessage> expected = before;
    // Drops the partial answer of the interrupted turn: a non-empty Codex message that is a prefix
    // of the given text, as "Working on it" would be. A full answer is not a prefix and stays.
    expected.removeIf([](const ChatMessage &message) {
        return message.author == u"Codex" && !message.text.isEmpty()
               && u"Working on it… done"_s.startsWith(message.text);
    });
    // Exactly one message may be removed, so a filter that matched a real answer fails here.
    QCOMPARE(expected.size(), before.size() - 1);
    // Lines carry id, author and text, so a mismatch shows in QCOMPARE's output as whole lines
    // instead of an opaque message inequality.
    const auto texts = [](const QList<ChatMessage> &messages) {
        QStringList lines;
        for (const ChatMessage &message : messages)
            lines.append(message.id + u" "_s + message.author + u": "_s + message.text);
        return lines;
    };
    QCOMPARE(texts(m_service->messages()), texts(expected));
}

void TestCodexConversationsAgent::unknownThreadIsReplacedAndItsCloudRecordMoved()
{
    // A conversation without turns has nothing stored by the agent; a new agent child does not
    // know its thread.
    QVERIFY2(newConversation(), qPrintable(m_service->lastError().value_or(u"?"_s)));
    const Conversation empty = *m_service->conversation();
    const qint64 conversationID = cloudConversationID(empty.id);
    QVERIFY(conversationID > 0);
    // Reconnecting starts a new agent child, which has no record of the turnless thread.
    test::await(m_service->reconnect(), 120s);
    QVERIFY2(m_service->connected(), qPrintable(m_service->lastError().value_or(u"?"_s)));
    QCOMPARE(m_service->lastError(), std::nullopt);

    const Conversation *replaced = m_service->conversation();
    QVERIFY(replaced);
    // The service replaces the unknown thread with a new one that has the same title and puts it
    // first in the list.
    QVERIFY(replaced->id != empty.id);
    QCOMPARE(replaced->title, empty.title);
    QCOMPARE(m_service->conversations().first().id, replaced->id);
    // The cloud record is moved, not copied: the same conversationID now belongs to the new
    // thread, and the old thread id finds no record.
    QCOMPARE(cloudConversationID(replaced->id), conversationID);
    QCOMPARE(cloudConversationID(empty.id), 0);
    // Polled because the providerThreadID change reaches the cloud asynchronously, after
    // reconnect() returns.
    QVERIFY(test::waitUntil(
            [&] {
                return cloudData(conversationID).value(u"providerThreadID"_s).toString()
                       == m_service->conversation()->id;
            },
            30s));
    // The new thread works.
    sendAndWait(u"Yeni iş parçacığı çalışıyor mu?"_s);
    QCOMPARE(m_service->messages().last().author, u"Codex"_s);
}

// Each row pairs an answer with whether the command should run: approve and forSession go to
// resolveApproval, and runs is the expected result.
void TestCodexConversationsAgent::agentAcceptsEachAnswer_data()
{
    QTest::addColumn<bool>("approve");
    QTest::addColumn<bool>("forSession");
    QTest::addColumn<bool>("runs");
    QTest::newRow("accept") << true << false << true;
    QTest::newRow("acceptForSession") << true << true << true;
    QTest::newRow("decline") << false << false << false;
}

void TestCodexConversationsAgent::agentAcceptsEachAnswer()
{
    QFETCH(bool, approve);
    QFETCH(bool, forSession);
    QFETCH(bool, runs);

    QVERIFY2(newConversation(), qPrintable(m_service->lastError().value_or(u"?"_s)));
    // Each row writes its own file, for example "answer-decline.txt", so one row's output cannot
    // satisfy another.
    const QString file = u"answer-%1.txt"_s.arg(QString::fromLatin1(QTest::currentDataTag()));
    const QString path = m_home->workingDirectory() + u"/"_s + file;
    QFile::remove(path);
    test::await(m_service->send(test::fakemodel::shell(u"echo ran > "_s + file)), 60s);
    QVERIFY(test::waitUntil([&] { return m_service->pendingApproval().has_value(); }, 60s));
    const CodexApproval approval = *m_service->pendingApproval();
    // Logged only as diagnostics; nothing is asserted about the decisions offered.
    qInfo("availableDecisions offered: %s",
          QJsonDocument(approval.params.value(u"availableDecisions"_s).toArray())
                  .toJson(QJsonDocument::Compact)
                  .constData());
    test::await(m_service->resolveApproval(approve, forSession));
    QVERIFY(test::waitUntil([&] { return !m_service->running(); }, 60s));

    QCOMPARE(QFile::exists(path), runs);
    const QList<QJsonObject> completed = eventsOf(u"item/completed"_s);
    QString commandStatus;
    // Keeps the status of the last commandExecution item. It stays empty if none completed, which
    // fails the comparison below.
    for (const QJsonObject &params : completed) {
        const QJsonObject item = params.value(u"item"_s).toObject();
        if (item.value(u"type"_s).toString() == u"commandExecution")
            commandStatus = item.value(u"status"_s).toString();
    }
    qInfo("command item status: %s; turn status: %s",
          qPrintable(commandStatus),
          qPrintable(eventsOf(u"turn/completed"_s)
                             .last()
                             .value(u"turn"_s)
                             .toObject()
                             .value(u"status"_s)
                             .toString()));
    QCOMPARE(commandStatus, runs ? u"completed"_s : u"declined"_s);
    QCOMPARE(m_service->lastError(), std::nullopt);

    // Only the session-wide acceptance gets a second command: it must then run without a new
    // approval.
    if (forSession) {
        // The same command again in this conversation runs without asking.
        m_events.clear();
        QFile::remove(path);
        test::await(m_service->send(test::fakemodel::shell(u"echo ran > "_s + file)), 60s);
        // Waits for whichever comes first, the turn's end or a new approval, so a repeated
        // question is noticed instead of running into the timeout.
        QVERIFY(test::waitUntil(
                [&] { return !m_service->running() || m_service->pendingApproval().has_value(); },
                60s));
        const bool askedAgain = m_service->pendingApproval().has_value();
        qInfo("acceptForSession: the same command asked again: %s", askedAgain ? "yes" : "no");
        // A repeated question is declined first, so the turn ends and the service is idle for the
        // next row before the check fails.
        if (askedAgain) {
            test::await(m_service->resolveApproval(false, false));
            QVERIFY(test::waitUntil([&] { return !m_service->running(); }, 60s));
        }
        QVERIFY(!askedAgain);
        QVERIFY(QFile::exists(path));
    }
}

// granted is the JSON the agent hands its model as the tool's result. A declined request grants
// nothing (network null) and stays scoped to the turn.
void TestCodexConversationsAgent::permissionsAnswers_data()
{
    QTest::addColumn<bool>("approve");
    QTest::addColumn<bool>("forSession");
    // What the agent hands its model as the tool's result.
    QTest::addColumn<QString>("granted");
    QTest::newRow("granted for the turn")
            << true << false
            << uR"({"permissions":{"network":{"enabled":true},"file_system":null},"scope":"turn"})"_s;
    QTest::newRow("granted for the session")
            << true << true
            << uR"({"permissions":{"network":{"enabled":true},"file_system":null},"scope":"session"})"_s;
    QTest::newRow("declined")
            << false << false
            << uR"({"permissions":{"network":null,"file_system":null},"scope":"turn"})"_s;
}

void TestCodexConversationsAgent::permissionsAnswers()
{
    QFETCH(bool, approve);
    QFETCH(bool, forSession);
    QFETCH(QString, granted);
    QVERIFY2(newConversation(), qPrintable(m_service->lastError().value_or(u"?"_s)));
    // The model asks for network access only. The approval shown to the user must describe just
    // that, as "Ağ erişimi: açık".
    const QJsonObject wanted{{u"network"_s, QJsonObject{{u"enabled"_s, true}}}};
    test::await(m_service->send(test::fakemodel::toolCall(
                        u"request_permissions"_s,
                        {{u"reason"_s, u"ağ gerekli"_s}, {u"permissions"_s, wanted}})),
                60s);
    QVERIFY(test::waitUntil([&] { return m_service->pendingApproval().has_value(); }, 60s));
    const CodexApproval approval = *m_service->pendingApproval();
    QCOMPARE(approval.method, u"item/permissions/requestApproval"_s);
    QCOMPARE(approval.title, u"Ek erişim izni"_s);
    QCOMPARE(approval.detail, u"Ağ erişimi: açık"_s);
    QCOMPARE(approval.reason, u"ağ gerekli"_s);
    test::await(m_service->resolveApproval(approve, forSession));
    QVERIFY(test::waitUntil([&] { return !m_service->running(); }, 60s));
    QCOMPARE(m_service->lastError(), std::nullopt);
    QString result = m_service->messages().last().text;
    // The tool result sits in the answer text with escaped quotes. Removing every backslash lets
    // the unescaped JSON in granted match as a substring.
    result.remove(QLatin1Char('\\'));
    QVERIFY2(result.contains(granted), qPrintable(result));
}

ORVANE_TEST_MAIN(TestCodexConversationsAgent)
#include "tst_codexconversationsagent.moc"
