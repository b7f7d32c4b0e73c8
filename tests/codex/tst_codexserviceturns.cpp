// Turns in the open conversation on the fake agent with a scripted cloud: starting a turn with
// its cloud records and run, streaming, the final text on completion, the outcome notices,
// errors with and without retry, the user's visible text, resuming, replacing a thread the
// agent does not know, archiving, and what reaches the cloud when a send is retried, a new
// conversation fails or the session stops right after a turn.
#include "sessionfakes.h"
#include "turnharness.h"

#include <cloudsyncbed.h>

#include <cloudsync/cloudconversationsync.h>
#include <codex/localruns.h>

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The phase key is added only when a phase is given, so leaving it out means no key at all rather
// than null.
QJsonObject agentMessage(const QString &id, QStringView text, const QJsonValue &phase = {})
{
    QJsonObject item{{u"type"_s, u"agentMessage"_s}, {u"id"_s, id}, {u"text"_s, text.toString()}};
    if (!phase.isUndefined())
        item.insert(u"phase"_s, phase);
    return item;
}

// One text entry per string, plus a trailing image entry. Visible-text handling has to skip
// content that is not text.
QJsonObject userMessage(const QString &id, const QStringList &texts)
{
    QJsonArray content;
    for (const QString &text : texts)
        content.append(QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, text}});
    content.append(QJsonObject{{u"type"_s, u"image"_s}, {u"url"_s, u"x"_s}});
    return {{u"type"_s, u"userMessage"_s}, {u"id"_s, id}, {u"content"_s, content}};
}

// A failed tool call with an error. Its tool name decides which notice an unanswered turn shows.
QJsonObject failedTool(const QString &tool)
{
    return {{u"type"_s, u"mcpToolCall"_s},
            {u"id"_s, u"tool-1"_s},
            {u"tool"_s, tool},
            {u"status"_s, u"failed"_s},
            {u"error"_s, QJsonObject{{u"message"_s, u"column missing"_s}}}};
}

// The cloud writes of one path, in order.
QList<QJsonObject> cloudWrites(const ScriptedCloudSession &cloud, const QString &path)
{
    // Keeps the cloud session's call order, so first() and last() mean the earliest and latest
    // write to that path.
    QList<QJsonObject> found;
    for (const auto &[called, body] : cloud.calls) {
        if (called == path)
            found.append(body);
    }
    return found;
}

const QString kAppend = u"/api/desktop/ai-agent/messages/append"_s;
const QString kUpdate = u"/api/desktop/ai-agent/conversations/update"_s;
const QString kCreate = u"/api/desktop/ai-agent/conversations/create"_s;

// A 503 failure, used to make the cloud refuse a write.
AuthFailure serverDown()
{
    return AuthFailure(u"Sunucu şu anda yanıt veremiyor."_s, 503, u"maintenance"_s);
}

// The cloud writes waiting in the stored connection state, as paths.
QStringList storedOutbox(Harness &h)
{
    // Lists the path of each outbox entry in the stored connection state. No stored state, or no
    // outbox, gives an empty list.
    QStringList paths;
    const auto stored = test::await(h.connectionState.read());
    for (const QJsonValue &entry : stored.value_or(QJsonObject())[u"outbox"_s].toArray())
        paths.append(entry[u"path"_s].toString());
    return paths;
}

} // namespace

class TestCodexServiceTurns final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qputenv("ORVANE_CODEX_BINARY", ORVANE_FAKE_AGENT_PATH); }

    void sendStreamsAndCompletesWithTheFinalText();
    void explicitIntentReachesTheAgentAndTheToolServer();
    void outcomeNotices_data();
    void outcomeNotices();
    void errorWithRetryKeepsTheTurnRunning();
    void staleTurnEventsAreIgnored_data();
    void staleTurnEventsAreIgnored();
    void failedTurnStartLeavesNothingBehind();
    void runWithoutAModelProfileNamesNone();
    void browserPreviewGoesWithItsRun();
    void visibleUserText_data();
    void visibleUserText();
    void resumeRebuildsMessagesAndARunningTurn();
    void unknownThreadIsReplacedAndItsCloudRecordMoved();
    void archiveKeepsTheConversationReadOnlyInTheList();
    void conversationsOfAnotherWorkspace();
    void aSentMessageIsAnnouncedToTheBrowser();
    void stoppingRightAfterATurnLosesNothingOfIt_data();
    void stoppingRightAfterATurnLosesNothingOfIt();
    void retriedSendWritesTheUserMessageOnce();
    void failedNewConversationLeavesNoCreationBehind();
    void failedThreadIdUpdateKeepsTheNewConversation();
    void titleOfAFailedFirstSendIsWrittenByTheNextOne();
};

void TestCodexServiceTurns::sendStreamsAndCompletesWithTheFinalText()
{
    // The ready service already has an open conversation, bound to contract version 3.
    TurnHarness h;
    CodexService &service = h.ready();
    QVERIFY(service.conversation());
    QCOMPARE(service.conversation()->contractVersion, std::optional<qint64>(3));
    // Counts sayItem emissions, one for each spoken block the stream completes.
    QSignalSpy spoken(&service, &CodexService::sayItem);

    // An emoji counts as one code point of the 48 the title takes.
    const QString prompt
            = u"🙂 Bu haftanın randevularını ve gelirlerini kısaca özetler misin lütfen?"_s;
    // Leading spaces and the trailing newline are trimmed. The agent input, the cloud content and
    // the title all use the trimmed prompt.
    QVERIFY(test::await(service.send(u"  "_s + prompt + u"\n"_s), 30s));
    QCOMPARE(service.lastError(), std::nullopt);
    QVERIFY(service.running());
    QCOMPARE(service.currentTurnId(), std::optional(u"turn-1"_s));
    // The title keeps 48 code points. The emoji is one code point but two UTF-16 units, so the
    // title is the first 49 units.
    QCOMPARE(service.conversation()->title, prompt.left(49)); // 48 code points: one is a pair
    const QJsonObject turnStart
            = h.agent.requests(u"turn/start"_s).first().value(u"params"_s).toObject();
    QCOMPARE(turnStart.value(u"threadId"_s).toString(), kThread);
    QCOMPARE(turnStart.value(u"input"_s).toArray(),
             (QJsonArray{QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, prompt}}}));
    // The turn uses the ready service's defaults: on-request approvals, model gpt-b and effort
    // high.
    QCOMPARE(turnStart.value(u"approvalPolicy"_s).toString(), u"on-request"_s);
    QCOMPARE(turnStart.value(u"model"_s).toString(), u"gpt-b"_s);
    QCOMPARE(turnStart.value(u"effort"_s).toString(), u"high"_s);

    // The cloud got the title and the user's message; the run was created and is running.
    QCOMPARE(cloudWrites(h.cloud, kUpdate).last().value(u"title"_s).toString(), prompt.left(49));
    const QJsonObject userRecord = cloudWrites(h.cloud, kAppend).first();
    QCOMPARE(userRecord.value(u"role"_s).toString(), u"user"_s);
    QCOMPARE(userRecord.value(u"content"_s).toString(), prompt);
    QCOMPARE(userRecord.value(u"conversationID"_s).toInteger(), 77);
    // The run record gets the prompt and a model profile id built from the model and effort. A
    // context activity is logged, and the first step reports zero earlier messages.
    QCOMPARE(h.records.of(u"create"_s).first().value(u"prompt"_s).toString(), prompt);
    QCOMPARE(h.records.of(u"create"_s).first().value(u"modelProfileID"_s).toString(),
             u"openai-gpt-b-high"_s);
    QCOMPARE(h.records.of(u"activity"_s).first().value(u"kind"_s).toString(),
             u"conversation.context"_s);
    QCOMPARE(service.runView()->status, u"running"_s);
    QCOMPARE(service.runView()->steps.first().detail,
             std::optional(u"0 önceki mesaj kullanılabilir."_s));

    // The turn streams; the user's message shows when the agent reports it.
    h.notify(u"turn/started"_s, {{u"turn"_s, QJsonObject{{u"id"_s, u"turn-1"_s}}}});
    h.notify(u"item/started"_s, {{u"item"_s, userMessage(u"u1"_s, {prompt})}});
    // The spoken block's start marker is split across two deltas. The shown text drops the marker
    // lines but keeps the spoken line, and the line is emitted once, only after its end marker
    // arrives.
    h.delta(u"a1"_s, u"Bu hafta 12 randevu var.\nSAY_"_s);
    h.delta(u"a1"_s, u"START\nToplam 12 randevu.\nSAY_END\nDevamı"_s);
    QCOMPARE(h.messageTexts(),
             (QStringList{u"Siz: "_s + prompt,
                          u"Codex: Bu hafta 12 randevu var.\nToplam 12 randevu.\nDevamı"_s}));
    QCOMPARE(spoken.size(), 1);
    QCOMPARE(spoken.first().first().toString(), u"Toplam 12 randevu."_s);
    // A completed data query tool call adds a run step with its own title and opens the activity
    // panel.
    h.notify(u"item/completed"_s,
             {{u"item"_s,
               QJsonObject{{u"type"_s, u"mcpToolCall"_s},
                           {u"tool"_s, u"query_orvane_data"_s},
                           {u"status"_s, u"completed"_s}}}});
    QCOMPARE(service.runView()->steps.last().title, u"İşletme verileri kontrol edildi"_s);
    QVERIFY(service.activityPanelOpen());

    // Completion: the final text replaces what streamed, the answer goes to the cloud.
    h.complete({{u"status"_s, u"completed"_s},
                {u"items"_s,
                 QJsonArray{userMessage(u"u1"_s, {prompt}),
                            agentMessage(u"a1"_s, u"Bu hafta 12 randevu var; gelir 4.200 TL.")}}});
    QVERIFY(!service.running());
    QCOMPARE(service.currentTurnId(), std::nullopt);
    QCOMPARE(h.messageTexts().last(), u"Codex: Bu hafta 12 randevu var; gelir 4.200 TL."_s);
    // The answer is uploaded asynchronously, so the test waits for the second append before
    // reading it.
    QVERIFY(test::waitUntil([&] { return cloudWrites(h.cloud, kAppend).size() == 2; }));
    const QJsonObject answer = cloudWrites(h.cloud, kAppend).last();
    QCOMPARE(answer.value(u"role"_s).toString(), u"assistant"_s);
    QCOMPARE(answer.value(u"content"_s).toString(), u"Bu hafta 12 randevu var; gelir 4.200 TL."_s);
    // The upload ties the answer to the agent's message id, its turn id and the turn's outcome.
    QCOMPARE(answer.value(u"providerMessageID"_s).toString(), u"a1"_s);
    QCOMPARE(answer.value(u"providerTurnID"_s).toString(), u"turn-1"_s);
    QCOMPARE(answer.value(u"status"_s).toString(), u"completed"_s);
    QCOMPARE(service.runView()->status, u"completed"_s);
    QVERIFY(!service.activityPanelOpen());
    // The run record's last update closes it as completed, with the final text as its summary.
    const QJsonObject finished = h.records.of(u"update"_s).last();
    QCOMPARE(finished.value(u"status"_s).toString(), u"completed"_s);
    QCOMPARE(finished.value(u"resultSummary"_s).toString(),
             u"Bu hafta 12 randevu var; gelir 4.200 TL."_s);
    QCOMPARE(service.lastError(), std::nullopt);
}

void TestCodexServiceTurns::explicitIntentReachesTheAgentAndTheToolServer()
{
    TurnHarness h;
    CodexService &service = h.ready();
    // A job automation bound before the send must be cleared by an explicit-intent send.
    h.toolServer.bindJobAutomation(QJsonObject{{u"automationID"_s, 4}});
    // This prompt is taken as an explicit send intent. The tool server is marked, the MCP server
    // config is reloaded once, and the agent input gets a header block before the user's words.
    h.send(u"Instagram'daki son yoruma cevapla"_s);
    QVERIFY(service.running());
    QVERIFY(h.toolServer.explicitIntent());
    QCOMPARE(h.toolServer.jobAutomation(), std::nullopt);
    QCOMPARE(h.agent.requests(u"config/mcpServer/reload"_s).size(), 1);
    const QString text = h.agent.requests(u"turn/start"_s)
                                 .first()
                                 .value(u"params"_s)
                                 .toObject()
                                 .value(u"input"_s)[0]
                                 .toObject()
                                 .value(u"text"_s)
                                 .toString();
    QVERIFY(text.startsWith(u"ORVANE_EXPLICIT_SOCIAL_SEND_INTENT\n"_s));
    QVERIFY(text.endsWith(u"\n\nInstagram'daki son yoruma cevapla"_s));
    // The cloud and the title see the user's words only.
    QCOMPARE(cloudWrites(h.cloud, kAppend).first().value(u"content"_s).toString(),
             u"Instagram'daki son yoruma cevapla"_s);
    h.complete({{u"status"_s, u"completed"_s},
                {u"items"_s, QJsonArray{agentMessage(u"a1"_s, u"Gönderildi.")}}});
    // Completing the turn clears the explicit intent again.
    QVERIFY(!h.toolServer.explicitIntent());
}

void TestCodexServiceTurns::outcomeNotices_data()
{
    QTest::addColumn<QJsonObject>("turn");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("runStatus");

    // Builds a completed-turn object. The error key is set only when an error is passed.
    const auto turn =
            [](const QString &status, const QJsonArray &items, const QJsonValue &error = {}) {
                QJsonObject object{{u"status"_s, status}, {u"items"_s, items}};
                if (!error.isUndefined())
                    object.insert(u"error"_s, error);
                return object;
            };
    // A turn with an agent answer shows no notice. A turn with only the user's message is failed
    // for lack of an answer.
    QTest::newRow("answered") << turn(u"completed"_s, {agentMessage(u"a1"_s, u"Tamam.")})
                              << QString() << u"completed"_s;
    QTest::newRow("no answer")
            << turn(u"completed"_s, {userMessage(u"u1"_s, {u"Soru"_s})})
            << u"Codex işlemi tamamladı ancak bir yanıt üretmedi. Mesajı yeniden "
               u"deneyin."_s
            << u"failed"_s;
    // After the spoken block and whitespace are removed, nothing is left, so this counts as no
    // answer.
    QTest::newRow("only a blank answer")
            << turn(u"completed"_s, {agentMessage(u"a1"_s, u"SAY_START\nhttps://x.y\nSAY_END\n  ")})
            << u"Codex işlemi tamamladı ancak bir yanıt üretmedi. Mesajı yeniden deneyin."_s
            << u"failed"_s;
    // Commentary-phase messages alone get their own notice. A final_answer after commentary counts
    // as an answer.
    QTest::newRow("only commentary")
            << turn(u"completed"_s,
                    {agentMessage(u"a1"_s, u"Bakıyorum…", u"commentary"_s),
                     agentMessage(u"a2"_s, u"Hâlâ bakıyorum…", u"commentary"_s)})
            << u"Codex yalnızca ilerleme bilgisini gönderdi; nihai yanıt gelmedi. Mesajı yeniden "
               u"deneyin."_s
            << u"failed"_s;
    QTest::newRow("commentary then a final answer")
            << turn(u"completed"_s,
                    {agentMessage(u"a1"_s, u"Bakıyorum…", u"commentary"_s),
                     agentMessage(u"a2"_s, u"Sonuç: 3.", u"final_answer"_s)})
            << QString() << u"completed"_s;
    // A failed tool with no answer gets one notice for the data query and another for any other
    // tool. An answer next to a failed tool still completes the turn.
    QTest::newRow("failed data query, no answer")
            << turn(u"completed"_s, {failedTool(u"query_orvane_data"_s)})
            << u"Yerel veritabanı sorgusu başarısız oldu. Mesajı yeniden deneyin."_s << u"failed"_s;
    QTest::newRow("failed other tool, no answer")
            << turn(u"completed"_s, {failedTool(u"browser.open"_s)})
            << u"Codex kullandığı aracı tamamlayamadı. Mesajı yeniden deneyin."_s << u"failed"_s;
    QTest::newRow("failed tool but an answer") << turn(
            u"completed"_s, {failedTool(u"query_orvane_data"_s), agentMessage(u"a1"_s, u"Yok.")})
                                               << QString() << u"completed"_s;
    // A failed status gets a generic notice unless codexErrorInfo says the usage limit was hit. An
    // interrupted turn maps to a cancelled run.
    QTest::newRow("failed") << turn(u"failed"_s, {}, QJsonObject{{u"message"_s, u"boom"_s}})
                            << u"Codex yanıtı tamamlanamadı. Yeniden deneyin."_s << u"failed"_s;
    QTest::newRow("failed at the usage limit")
            << turn(u"failed"_s,
                    {},
                    QJsonObject{{u"message"_s, u"x"_s},
                                {u"codexErrorInfo"_s, u"usageLimitExceeded"_s}})
            << u"Codex kullanım sınırına ulaşıldı. Daha sonra tekrar deneyin."_s << u"failed"_s;
    QTest::newRow("interrupted")
            << turn(u"interrupted"_s, {agentMessage(u"a1"_s, u"Yarım")})
            << u"Codex yanıtı tamamlanmadan durdu. Mesajı yeniden deneyebilirsiniz."_s
            << u"cancelled"_s;
}

void TestCodexServiceTurns::outcomeNotices()
{
    QFETCH(QJsonObject, turn);
    QFETCH(QString, notice);
    QFETCH(QString, runStatus);

    TurnHarness h;
    CodexService &service = h.ready();
    h.send(u"Kaç randevu var?"_s);
    QVERIFY(service.running());
    h.complete(turn);

    QVERIFY(!service.running());
    std::optional<QString> shown;
    for (const ChatMessage &message : service.messages()) {
        // The outcome notice has the id "turn-status-" plus the turn id. When there is none, shown
        // stays empty and is compared as an empty string.
        if (message.id == u"turn-status-turn-1") {
            QCOMPARE(message.author, u"Durum"_s);
            shown = message.text;
        }
    }
    QCOMPARE(shown.value_or(QString()), notice);
    QCOMPARE(h.records.of(u"update"_s).last().value(u"status"_s).toString(), runStatus);
    // errorCode is set exactly when the run failed, and that includes completed turns that
    // produced no answer.
    QCOMPARE(h.records.of(u"update"_s).last().value(u"errorCode"_s).toString(),
             runStatus == u"failed" ? u"codex_turn_failed"_s : QString());
    // Only a failed turn puts its notice in the error line.
    const bool failed = turn.value(u"status"_s).toString() == u"failed";
    // Only the agent's failed status puts the notice in lastError. Completed turns without an
    // answer show it only in the message list.
    QCOMPARE(service.lastError(), failed ? std::optional(notice) : std::nullopt);
    // The upload carries the outcome as the assistant messages' status.
    test::spin(100ms);
    for (const QJsonObject &body : cloudWrites(h.cloud, kAppend)) {
        if (body.value(u"role"_s).toString() == u"assistant")
            QCOMPARE(body.value(u"status"_s).toString(), runStatus);
    }
}

void TestCodexServiceTurns::errorWithRetryKeepsTheTurnRunning()
{
    TurnHarness h;
    CodexService &service = h.ready();
    h.send(u"Merhaba"_s);
    h.delta(u"a1"_s, u"Yarım kalan yanıt"_s);

    const QJsonObject error{{u"message"_s, u"stream disconnected"_s},
                            {u"codexErrorInfo"_s, u"responseStreamDisconnected"_s}};
    // With willRetry true, the error becomes lastError and a status message, but the turn and its
    // run keep running.
    h.notify(u"error"_s, {{u"error"_s, error}, {u"turnId"_s, u"turn-1"_s}, {u"willRetry"_s, true}});
    const QString message = u"Codex yanıt bağlantısı kesildi. Mesajı yeniden deneyin."_s;
    QCOMPARE(service.lastError(), std::optional(message));
    QCOMPARE(h.messageTexts().last(), u"Durum: "_s + message);
    QVERIFY(service.running());
    QCOMPARE(service.runView()->status, u"running"_s);

    // The last try fails: the turn ends, what streamed goes to the cloud as failed.
    h.notify(u"error"_s,
             {{u"error"_s, error}, {u"turnId"_s, u"turn-1"_s}, {u"willRetry"_s, false}});
    QVERIFY(!service.running());
    QCOMPARE(service.currentTurnId(), std::nullopt);
    QCOMPARE(service.runView()->status, u"failed"_s);
    QVERIFY(test::waitUntil([&] { return cloudWrites(h.cloud, kAppend).size() == 2; }));
    QCOMPARE(cloudWrites(h.cloud, kAppend).last().value(u"status"_s).toString(), u"failed"_s);
    QCOMPARE(cloudWrites(h.cloud, kAppend).last().value(u"content"_s).toString(),
             u"Yarım kalan yanıt"_s);
    // A new turn can start.
    QVERIFY(service.canAct());
}

void TestCodexServiceTurns::staleTurnEventsAreIgnored_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("params");
    // Events about turn-1, delivered after it has already ended by an error.
    QTest::newRow("late completion")
            << u"turn/completed"_s
            << QJsonObject{{u"turn"_s,
                            QJsonObject{{u"id"_s, u"turn-1"_s},
                                        {u"status"_s, u"failed"_s},
                                        {u"items"_s, QJsonArray{}}}}};
    QTest::newRow("late error") << u"error"_s
                                << QJsonObject{{u"error"_s, QJsonObject{{u"message"_s, u"boom"_s}}},
                                               {u"turnId"_s, u"turn-1"_s},
                                               {u"willRetry"_s, false}};
}

// A word about a turn that already ended never ends the next one: neither while the next one
// starts (its id not known yet) nor once it runs.
void TestCodexServiceTurns::staleTurnEventsAreIgnored()
{
    QFETCH(QString, method);
    QFETCH(QJsonObject, params);
    TurnHarness h;
    CodexService &service = h.ready();
    QVERIFY(test::await(service.send(u"Merhaba"_s), 30s));
    h.notify(u"error"_s,
             {{u"error"_s, QJsonObject{{u"message"_s, u"boom"_s}}},
              {u"turnId"_s, u"turn-1"_s},
              {u"willRetry"_s, false}});
    QVERIFY(!service.running());

    // The next turn; the agent takes its time to say which it is.
    QJsonObject results = h.agent.scenario().value(u"results"_s).toObject();
    results.insert(u"turn/start"_s,
                   QJsonObject{{u"turn"_s, QJsonObject{{u"id"_s, u"turn-2"_s}}}});
    h.agent.set(u"results"_s, results);
    h.agent.set(u"delays"_s, QJsonObject{{u"turn/start"_s, 400}});
    test::DiagnosticCapture log;
    auto sending = service.send(u"Tekrar dene"_s);
    QVERIFY(test::waitUntil([&] { return h.agent.requests(u"turn/start"_s).size() == 2; }));
    QVERIFY(service.running());
    QCOMPARE(service.currentTurnId(), std::nullopt);
    // A stale event arriving while the id is still unknown must not end the new turn.
    h.notify(method, params);
    QVERIFY(service.running());
    // Once send returns, the id is turn-2. The same stale event again changes nothing: no error,
    // no new message, the run keeps going, and a diagnostic is logged.
    QVERIFY(test::await(std::move(sending), 30s));
    QCOMPARE(service.currentTurnId(), std::optional(u"turn-2"_s));
    const qsizetype shown = service.messages().size();
    h.notify(method, params);
    QVERIFY(service.running());
    QCOMPARE(service.lastError(), std::nullopt);
    QCOMPARE(service.messages().size(), shown);
    QCOMPARE(service.runView()->status, u"running"_s);
    QVERIFY(log.contains(u"Codex stale turn event ignored: method="_s + method));

    // Its own completion ends it.
    h.complete({{u"id"_s, u"turn-2"_s},
                {u"status"_s, u"completed"_s},
                {u"items"_s, QJsonArray{agentMessage(u"a2"_s, u"Tamam.")}}});
    QVERIFY(!service.running());
    QCOMPARE(h.records.of(u"update"_s).last().value(u"status"_s).toString(), u"completed"_s);
}

void TestCodexServiceTurns::failedTurnStartLeavesNothingBehind()
{
    TurnHarness h;
    CodexService &service = h.ready();
    // The agent rejects turn/start with a JSON-RPC error.
    h.agent.set(u"errors"_s,
                QJsonObject{{u"turn/start"_s,
                             QJsonObject{{u"code"_s, -32000}, {u"message"_s, u"bad request"_s}}}});
    // send returns false and what was prepared for the turn is undone: intent cleared, no local
    // turn for spoken output, run view and run record failed.
    QVERIFY(!test::await(service.send(u"Instagram yorumuna yanıt ver"_s), 30s));
    QVERIFY(!service.running());
    // The agent's refusal, in the agent layer's words.
    QCOMPARE(service.lastError(), std::optional(u"Codex işlemi başarısız."_s));
    QVERIFY(!h.toolServer.explicitIntent());
    QVERIFY(!test::sessionPart<SpokenOutput>(service)->isLocalTurn(kThread));
    QCOMPARE(service.runView()->status, u"failed"_s);
    QCOMPARE(h.records.of(u"update"_s).last().value(u"status"_s).toString(), u"failed"_s);
}

void TestCodexServiceTurns::runWithoutAModelProfileNamesNone()
{
    TurnHarness h;
    // The only model offers no reasoning effort: no model profile is selected.
    h.agent.set(u"models"_s, QJsonArray{QJsonArray{model(u"gpt-z"_s, true, false, QString(), {})}});
    CodexService &service = h.ready();
    QCOMPARE(service.effort(), std::nullopt);
    QVERIFY(test::await(service.send(u"Merhaba"_s), 30s));
    const QJsonValue profile = h.records.of(u"create"_s).first().value(u"modelProfileID"_s);
    QVERIFY2(profile.isNull(), qPrintable(profile.toString()));
}

// The browser's preview in the activity panel lasts as long as its browser run: the next run
// does not show it unasked.
void TestCodexServiceTurns::browserPreviewGoesWithItsRun()
{
    TurnHarness h;
    test::RecordingBrowser browser;
    CodexServiceParts parts;
    parts.workRecords = &h.records;
    parts.browser = &browser;
    CodexService &service = h.started(std::move(parts));

    // Without a browser run there is no preview to show.
    service.showBrowserPanel();
    service.toggleBrowserPanel();
    QVERIFY(!service.browserPanelVisible());
    QVERIFY(!service.activityPanelOpen());

    // Once a run is active, show reveals the preview and opens the panel. The run's end hides
    // both, and a new run does not bring the preview back by itself.
    browser.setRunActive(true);
    service.showBrowserPanel();
    QVERIFY(service.browserPanelVisible());
    QVERIFY(service.activityPanelOpen());
    browser.setRunActive(false);
    QVERIFY(!service.browserPanelVisible());
    QVERIFY(!service.activityPanelOpen());
    browser.setRunActive(true);
    QVERIFY(!service.browserPanelVisible());
    QVERIFY(!service.activityPanelOpen());

    // Shown and hidden by hand; hidden with no run view, the panel closes too.
    service.toggleBrowserPanel();
    QVERIFY(service.browserPanelVisible() && service.activityPanelOpen());
    service.toggleBrowserPanel();
    QVERIFY(!service.browserPanelVisible() && !service.activityPanelOpen());

    // While the agent's run goes on, the end of the browser run leaves the panel open.
    service.setActiveAccessId(7);
    test::await(service.newConversation(), 30s);
    QVERIFY(test::await(service.send(u"Siteye bak"_s), 30s));
    QVERIFY(service.activityPanelOpen());
    service.showBrowserPanel();
    QVERIFY(service.browserPanelVisible());
    browser.setRunActive(false);
    QVERIFY(!service.browserPanelVisible());
    QVERIFY(service.activityPanelOpen());
}

void TestCodexServiceTurns::visibleUserText_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("author");
    QTest::addColumn<QString>("shown");

    // Text entries of one user message are joined with newlines. System job headers become a fixed
    // notice, with Orvane shown as the author.
    QTest::newRow("plain, entries joined")
            << QStringList{u"Birinci"_s, u"İkinci"_s} << u"Siz"_s << u"Birinci\nİkinci"_s;
    QTest::newRow("system job, comment")
            << QStringList{u"ORVANE_SYSTEM_JOB\ntriggerType=social_comment_received\n\nyorum"_s}
            << u"Orvane"_s
            << u"Sosyal medyadan yeni bir yorum alındı. Yanıt taslağı hazırlanıyor."_s;
    QTest::newRow("system job, message")
            << QStringList{u"ORVANE_SYSTEM_JOB\ntriggerType=instagram_message\n\nmesaj"_s}
            << u"Orvane"_s << u"Instagram’dan yeni bir mesaj alındı. Yanıt taslağı hazırlanıyor."_s;
    // For a remote job, the header lines and the first paragraph are dropped, leading blank lines
    // are trimmed, and the rest is shown. Without a body, a fixed label is shown instead.
    QTest::newRow("remote job")
            << QStringList{u"ORVANE_REMOTE_JOB\njobID=4\n\nKurallar\n\n  \n Raporu hazırla\n\nEk"_s}
            << u"Siz"_s << u"Raporu hazırla\n\nEk"_s;
    QTest::newRow("remote job without a body")
            << QStringList{u"ORVANE_REMOTE_JOB\njobID=4\n\nKurallar"_s} << u"Siz"_s
            << u"Uzaktan Orvane görevi"_s;
    // For an explicit intent, the header and its first paragraph are dropped. When nothing follows
    // them, the whole text is shown as sent.
    QTest::newRow("explicit intent")
            << QStringList{u"ORVANE_EXPLICIT_AUTOMATION_INTENT\na=b\n\nParagraf\n\nOtomatik cevap "
                           u"ver\n\nlütfen"_s}
            << u"Siz"_s << u"Otomatik cevap ver\n\nlütfen"_s;
    QTest::newRow("intent header without a prompt")
            << QStringList{u"ORVANE_EXPLICIT_SOCIAL_SEND_INTENT\na=b\n\nParagraf"_s} << u"Siz"_s
            << u"ORVANE_EXPLICIT_SOCIAL_SEND_INTENT\na=b\n\nParagraf"_s;
}

void TestCodexServiceTurns::visibleUserText()
{
    QFETCH(QStringList, texts);
    QFETCH(QString, author);
    QFETCH(QString, shown);

    TurnHarness h;
    CodexService &service = h.ready();
    // An item without a threadId is taken as belonging to the open thread. One naming another
    // thread is ignored.
    h.notify(u"item/completed"_s, {{u"item"_s, userMessage(u"u1"_s, texts)}});
    QCOMPARE(service.messages().size(), 1);
    QCOMPARE(service.messages().first(), (ChatMessage{u"u1"_s, author, shown}));
    // Another thread's items are not shown.
    h.notify(u"item/completed"_s,
             {{u"threadId"_s, u"other"_s}, {u"item"_s, userMessage(u"u2"_s, texts)}});
    QCOMPARE(service.messages().size(), 1);
}

void TestCodexServiceTurns::resumeRebuildsMessagesAndARunningTurn()
{
    TurnHarness h;
    CodexService &service = h.ready();
    const Conversation conversation = *service.conversation();
    // Three stored turns: completed, failed and still in progress. The failed one gets its notice
    // after its user message, and the one in progress becomes the running turn.
    const QJsonArray turns{
            QJsonObject{{u"id"_s, u"t1"_s},
                        {u"status"_s, u"completed"_s},
                        {u"items"_s,
                         QJsonArray{userMessage(u"u1"_s, {u"İlk soru"_s}),
                                    agentMessage(u"a1"_s, u"İlk yanıt")}}},
            QJsonObject{{u"id"_s, u"t2"_s},
                        {u"status"_s, u"failed"_s},
                        {u"items"_s, QJsonArray{userMessage(u"u2"_s, {u"İkinci"_s})}}},
            QJsonObject{{u"id"_s, u"t3"_s},
                        {u"status"_s, u"inProgress"_s},
                        {u"items"_s,
                         QJsonArray{userMessage(u"u3"_s, {u"Üçüncü"_s}),
                                    agentMessage(u"a3"_s, u"Yazıyor")}}}};
    QJsonObject scenario = h.agent.scenario();
    QJsonObject results = scenario.value(u"results"_s).toObject();
    // The resume answer names the thread with its turns, together with a model and effort.
    results.insert(u"thread/resume"_s,
                   QJsonObject{{u"thread"_s, QJsonObject{{u"id"_s, kThread}, {u"turns"_s, turns}}},
                               {u"model"_s, u"gpt-a"_s},
                               {u"reasoningEffort"_s, u"low"_s}});
    scenario.insert(u"results"_s, results);
    h.agent.setScenario(scenario);

    test::await(service.select(conversation));
    QCOMPARE(service.lastError(), std::nullopt);
    QCOMPARE(h.messageTexts(),
             (QStringList{u"Siz: İlk soru"_s,
                          u"Codex: İlk yanıt"_s,
                          u"Siz: İkinci"_s,
                          u"Durum: Codex yanıtı tamamlanamadı. Yeniden deneyin."_s,
                          u"Siz: Üçüncü"_s,
                          u"Codex: Yazıyor"_s}));
    QVERIFY(service.running());
    QCOMPARE(service.currentTurnId(), std::optional(u"t3"_s));
    // The contract did not change: the thread gets no new instructions.
    const QJsonObject resume
            = h.agent.requests(u"thread/resume"_s).last().value(u"params"_s).toObject();
    QCOMPARE(resume.value(u"threadId"_s).toString(), kThread);
    // The conversation's contract version is unchanged, so the resume carries no developer
    // instructions.
    QVERIFY(!resume.contains(u"developerInstructions"_s));

    // The stop action works on the restored turn.
    test::await(service.interrupt());
    const QJsonObject interrupt
            = h.agent.requests(u"turn/interrupt"_s).last().value(u"params"_s).toObject();
    QCOMPARE(interrupt, (QJsonObject{{u"threadId"_s, kThread}, {u"turnId"_s, u"t3"_s}}));
}

void TestCodexServiceTurns::unknownThreadIsReplacedAndItsCloudRecordMoved()
{
    TurnHarness h;
    CodexService &service = h.ready();
    Conversation conversation = *service.conversation();
    QSignalSpy changed(&service, &CodexService::changed);
    // A newer contract, and an agent that has forgotten the thread.
    h.cloud.answer(
            u"/api/desktop/ai-agent/contracts/current"_s,
            {{u"contract"_s, QJsonObject{{u"version"_s, 4}, {u"content"_s, u"Yeni sözleşme"_s}}}});
    QJsonObject scenario = h.agent.scenario();
    QJsonObject results = scenario.value(u"results"_s).toObject();
    results.insert(u"thread/start"_s,
                   QJsonObject{{u"thread"_s, QJsonObject{{u"id"_s, u"thread-2"_s}}}});
    scenario.insert(u"results"_s, results);
    scenario.insert(u"errors"_s,
                    QJsonObject{{u"thread/resume"_s,
                                 QJsonObject{{u"code"_s, -32600},
                                             {u"message"_s,
                                              u"no rollout found for thread id thread-1"_s}}}});
    h.agent.setScenario(scenario);

    test::await(service.select(conversation));
    QCOMPARE(service.lastError(), std::nullopt);
    QCOMPARE(service.conversation()->id, u"thread-2"_s);
    QCOMPARE(service.conversation()->title, conversation.title);
    QCOMPARE(service.conversation()->contractVersion, std::optional<qint64>(4));
    QCOMPARE(service.conversations().size(), 1);
    const QJsonObject start
            = h.agent.requests(u"thread/start"_s).last().value(u"params"_s).toObject();
    QVERIFY(start.value(u"developerInstructions"_s).toString().startsWith(u"Yeni sözleşme"_s));
    // The cloud record moved to the new thread and the cloud learns the new thread id.
    QVERIFY(test::sessionPart<CloudConversationSync>(service)->conversationRecord(7,
                                                                                  u"thread-2"_s));
    QVERIFY(!test::sessionPart<CloudConversationSync>(service)->conversationRecord(7, kThread));
    // The update tells the cloud the new thread id for conversation 77, under a rebind idempotency
    // key.
    QVERIFY(test::waitUntil([&] {
        const auto writes = cloudWrites(h.cloud, kUpdate);
        return !writes.isEmpty() && writes.last().value(u"providerThreadID"_s) == u"thread-2"_s;
    }));
    QCOMPARE(cloudWrites(h.cloud, kUpdate).last().value(u"conversationID"_s).toInteger(), 77);
    QVERIFY(cloudWrites(h.cloud, kUpdate)
                    .last()
                    .value(u"idempotencyKey"_s)
                    .toString()
                    .startsWith(u"conversation-rebind-7-"_s));
    // The stored conversation list is rewritten with the new thread id too.
    const QList<Conversation> stored = test::await(h.conversations.load());
    QCOMPARE(stored.first().id, u"thread-2"_s);
}

void TestCodexServiceTurns::archiveKeepsTheConversationReadOnlyInTheList()
{
    TurnHarness h;
    CodexService &service = h.ready();
    const QString id = service.conversation()->id;
    // Archiving closes the conversation and clears the messages. The conversation stays listed
    // with status archived, and the cloud gets an archived update for 77.
    test::await(service.archiveConversation());
    QCOMPARE(service.lastError(), std::nullopt);
    QCOMPARE(service.conversation(), nullptr);
    QVERIFY(service.messages().isEmpty());
    QCOMPARE(service.visibleConversations().size(), 1);
    QCOMPARE(service.visibleConversations().first().status, u"archived"_s);
    const QJsonObject archived = cloudWrites(h.cloud, kUpdate).last();
    QCOMPARE(archived.value(u"status"_s).toString(), u"archived"_s);
    QCOMPARE(archived.value(u"conversationID"_s).toInteger(), 77);

    // It can be opened again but not written to.
    test::await(service.select(service.visibleConversations().first()));
    QCOMPARE(service.conversation()->id, id);
    const qsizetype starts = h.agent.requests(u"turn/start"_s).size();
    h.send(u"Merhaba"_s);
    QCOMPARE(h.agent.requests(u"turn/start"_s).size(), starts);
    QVERIFY(!service.running());
}

void TestCodexServiceTurns::conversationsOfAnotherWorkspace()
{
    TurnHarness h;
    // The sixth field is the workspace access id: 9 here, none for the unbound conversation below.
    const Conversation other{u"thread-9"_s,
                             u"Başka"_s,
                             u"2026-01-01T00:00:00.000Z"_s,
                             u"2026-01-01T00:00:00.000Z"_s,
                             u"open"_s,
                             9,
                             std::nullopt};
    const Conversation unbound{u"thread-0"_s,
                               u"Bağsız"_s,
                               u"2026-01-01T00:00:00.000Z"_s,
                               u"2026-01-01T00:00:00.000Z"_s,
                               u"open"_s,
                               std::nullopt,
                               std::nullopt};
    test::await(h.conversations.save({other, unbound}));
    CodexService &service = h.ready();
    // Both saved conversations plus the harness's own are loaded. Only the one bound to another
    // workspace is hidden.
    QCOMPARE(service.conversations().size(), 3);
    QCOMPARE(service.visibleConversations().size(), 2); // the new one and the unbound one

    // Selecting a conversation of another workspace fails with a notice and leaves the open
    // conversation as it was.
    test::await(service.select(other));
    QCOMPARE(service.lastError(),
             std::optional(u"Bu konuşmanın Orvane çalışma alanını seçerek yeniden deneyin."_s));
    QCOMPARE(service.conversation()->id, kThread);

    // One without a workspace opens here and is bound to this workspace with its first turn.
    test::await(service.select(unbound));
    QCOMPARE(service.lastError(), std::nullopt);
    QCOMPARE(service.conversation()->id, u"thread-0"_s);
    h.send(u"Merhaba"_s);
    QVERIFY(service.running());
    QCOMPARE(service.conversation()->accessId, std::optional<qint64>(7));
    // It got the contract's instructions before its first turn.
    const QJsonObject resume
            = h.agent.requests(u"thread/resume"_s).last().value(u"params"_s).toObject();
    QCOMPARE(resume.value(u"threadId"_s).toString(), u"thread-0"_s);
    QVERIFY(resume.value(u"developerInstructions"_s).toString().startsWith(u"Sözleşme metni"_s));
}

void TestCodexServiceTurns::aSentMessageIsAnnouncedToTheBrowser()
{
    // The browser's "stopped by the user" holds until the user's next turn.
    TurnHarness h;
    // The browser counts user turns, so the send must raise the count from zero to one.
    test::RecordingBrowser browser;
    CodexServiceParts parts;
    parts.workRecords = &h.records;
    parts.browser = &browser;
    CodexService &service = h.started(std::move(parts));
    service.setActiveAccessId(7);
    test::await(service.newConversation(), 30s);
    QVERIFY(service.conversation());
    QCOMPARE(browser.userTurns, 0);
    h.send(u"Merhaba"_s);
    QVERIFY(service.running());
    QCOMPARE(browser.userTurns, 1);
}

void TestCodexServiceTurns::stoppingRightAfterATurnLosesNothingOfIt_data()
{
    QTest::addColumn<bool>("completed");
    QTest::newRow("the turn has just completed") << true;
    QTest::newRow("the turn still runs") << false;
}

void TestCodexServiceTurns::stoppingRightAfterATurnLosesNothingOfIt()
{
    QFETCH(bool, completed);
    // The bed provides the cloud, keychain and account shared by both harnesses, so the second
    // start sees what the first one stored.
    CloudSyncBed bed;
    QVERIFY(bed.start());
    constexpr qint64 workspace = CloudSyncBed::kWorkspace;
    qint64 conversationID = 0;
    {
        TurnHarness h(&bed.keychain(), bed.accountId());
        CodexServiceParts parts;
        parts.session = &bed.session();
        CodexService &service = h.started(std::move(parts));
        service.setActiveAccessId(workspace);
        test::await(service.newConversation(), 30s);
        QVERIFY2(service.conversation(), qPrintable(service.lastError().value_or(u"-"_s)));
        h.send(u"Bu haftayı özetle"_s);
        QVERIFY2(service.running(), qPrintable(service.lastError().value_or(u"-"_s)));
        conversationID = test::sessionPart<CloudConversationSync>(service)
                                 ->conversationRecord(workspace, kThread)
                                 ->conversationID;
        h.notify(u"turn/started"_s, {{u"turn"_s, QJsonObject{{u"id"_s, u"turn-1"_s}}}});
        h.delta(u"a1"_s, u"Birinci yanıt"_s);
        h.delta(u"a2"_s, u"İkinci yanıt"_s);
        // From here the cloud answers slowly: nothing of the turn is confirmed before the
        // sign-out.
        bed.cloud().injectFault(QJsonObject{{u"path"_s, kAppend}, {u"count"_s, 10}, {u"delayMs"_s, 2000}});
        // In one row the turn completes before shutdown. In the other it is still running when the
        // service stops.
        if (completed)
            h.complete({{u"status"_s, u"completed"_s},
                        {u"items"_s,
                         QJsonArray{agentMessage(u"a1"_s, u"Birinci yanıt"),
                                    agentMessage(u"a2"_s, u"İkinci yanıt")}}});
        // Signing out: the account's services stop and are gone at once.
        test::await(service.shutdown(), 30s);
        h.service.reset();
    }
    bed.cloud().clearFaults();

    // Signed in again: the next start sends what the last one stored, once.
    TurnHarness h(&bed.keychain(), bed.accountId());
    CodexServiceParts parts;
    parts.session = &bed.session();
    CodexService &service = h.started(std::move(parts));
    service.setActiveAccessId(workspace);
    // Reconnecting sends the stored outbox. Expected are exactly three messages, each once, even
    // though the first run's delayed appends also arrive during the 2500 ms spin.
    test::await(service.reconnect(), 30s);
    const QStringList expected{u"Bu haftayı özetle"_s, u"Birinci yanıt"_s, u"İkinci yanıt"_s};
    QVERIFY(test::waitUntil(
            [&] { return bed.messageContents(workspace, conversationID).size() >= 3; }, 20s));
    test::spin(2500ms); // the slow answers of the first run arrive meanwhile
    QCOMPARE(bed.messageContents(workspace, conversationID), expected);
    const QJsonArray messages = bed.conversation(workspace, conversationID)[u"messages"_s].toArray();
    // The last message's status follows the row: completed if the turn finished, failed if
    // shutdown cut it off.
    QCOMPARE(messages.at(2)[u"status"_s].toString(),
             completed ? u"completed"_s : u"failed"_s);
    QVERIFY(bed.storedState().outbox.isEmpty());
}

void TestCodexServiceTurns::retriedSendWritesTheUserMessageOnce()
{
    TurnHarness h;
    CodexService &service = h.ready();
    // The first try does not reach the cloud; the second does, but the agent starts no turn.
    h.cloud.fail(kAppend,
                 AuthFailure(u"Orvane bağlantısı kurulamadı. İnternet bağlantınızı kontrol edin."_s));
    h.send(u"Merhaba"_s);
    QVERIFY(!service.running());
    QVERIFY(service.lastError().has_value());
    h.cloud.answer(kAppend, {{u"item"_s, QJsonObject{{u"id"_s, 1}}}});
    h.agent.set(u"errors"_s,
                QJsonObject{{u"turn/start"_s,
                             QJsonObject{{u"code"_s, -32000}, {u"message"_s, u"busy"_s}}}});
    h.send(u"Merhaba"_s);
    QVERIFY(!service.running());
    h.agent.set(u"errors"_s, QJsonObject());
    h.send(u"Merhaba"_s);
    QVERIFY(service.running());

    // Three tries, one message: the same body under the same key, which the cloud keeps once.
    const QList<QJsonObject> tries = cloudWrites(h.cloud, kAppend);
    QCOMPARE(tries.size(), 3);
    QCOMPARE(tries.at(1), tries.at(0));
    QCOMPARE(tries.at(2), tries.at(0));

    // Once a turn has started, the same words again are a message of their own.
    h.complete({{u"status"_s, u"completed"_s},
                {u"items"_s, QJsonArray{agentMessage(u"a1"_s, u"Merhaba!")}}});
    QVERIFY(test::waitUntil([&] { return cloudWrites(h.cloud, kAppend).size() == 4; }));
    h.send(u"Merhaba"_s);
    QVERIFY(service.running());
    const QJsonObject again = cloudWrites(h.cloud, kAppend).last();
    QCOMPARE(again.value(u"role"_s).toString(), u"user"_s);
    QVERIFY(again.value(u"idempotencyKey"_s) != tries.first().value(u"idempotencyKey"_s));
}

void TestCodexServiceTurns::failedNewConversationLeavesNoCreationBehind()
{
    TurnHarness h;
    CodexServiceParts parts;
    parts.workRecords = &h.records;
    CodexService &service = h.started(std::move(parts));
    service.setActiveAccessId(7);

    // The cloud refuses the record: nothing is left to create it later.
    h.cloud.fail(kCreate, serverDown());
    test::await(service.newConversation(), 30s);
    QVERIFY(service.lastError().has_value());
    QCOMPARE(service.conversation(), nullptr);
    QVERIFY(!storedOutbox(h).contains(kCreate));
    h.cloud.answer(kCreate,
                   {{u"item"_s,
                     QJsonObject{{u"id"_s, 77}, {u"data"_s, QJsonObject{{u"contractVersion"_s, 3}}}}}});
    test::await(service.reconnect(), 30s);
    QCOMPARE(cloudWrites(h.cloud, kCreate).size(), 1);

    // The record was made but the agent started no thread: the next new conversation uses it.
    h.agent.set(u"errors"_s,
                QJsonObject{{u"thread/start"_s,
                             QJsonObject{{u"code"_s, -32000}, {u"message"_s, u"busy"_s}}}});
    test::await(service.newConversation(), 30s);
    QCOMPARE(service.conversation(), nullptr);
    QCOMPARE(cloudWrites(h.cloud, kCreate).size(), 2);
    h.agent.set(u"errors"_s, QJsonObject());
    test::await(service.newConversation(), 30s);
    QCOMPARE(service.lastError(), std::nullopt);
    QCOMPARE(service.conversation()->id, kThread);
    QCOMPARE(cloudWrites(h.cloud, kCreate).size(), 2);
    QCOMPARE(test::sessionPart<CloudConversationSync>(service)
                     ->conversationRecord(7, kThread)
                     ->conversationID,
             77);
    // Using the draft empties it, and the cloud is told the new thread id.
    QCOMPARE(test::sessionPart<CloudConversationSync>(service)->unusedDraft(7), std::nullopt);
    QCOMPARE(cloudWrites(h.cloud, kUpdate).last().value(u"providerThreadID"_s).toString(), kThread);
}

void TestCodexServiceTurns::failedThreadIdUpdateKeepsTheNewConversation()
{
    TurnHarness h;
    CodexServiceParts parts;
    parts.workRecords = &h.records;
    CodexService &service = h.started(std::move(parts));
    service.setActiveAccessId(7);
    // Every conversation update fails with 503, yet newConversation succeeds, and the thread-id
    // update waits in the outbox.
    h.cloud.fail(kUpdate, serverDown());
    test::await(service.newConversation(), 30s);

    // Made, open and saved; the cloud learns the thread id from the outbox later.
    QCOMPARE(service.lastError(), std::nullopt);
    QCOMPARE(service.conversation()->id, kThread);
    const QList<Conversation> saved = test::await(h.conversations.load());
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first().id, kThread);
    QCOMPARE(storedOutbox(h), QStringList{kUpdate});
}

void TestCodexServiceTurns::titleOfAFailedFirstSendIsWrittenByTheNextOne()
{
    TurnHarness h;
    // A stored conversation with no workspace and a placeholder title.
    const Conversation fresh{u"thread-0"_s,
                             u"Yeni konuşma"_s,
                             u"2026-01-01T00:00:00.000Z"_s,
                             u"2026-01-01T00:00:00.000Z"_s,
                             u"open"_s,
                             std::nullopt,
                             std::nullopt};
    test::await(h.conversations.save({fresh}));
    CodexServiceParts parts;
    parts.workRecords = &h.records;
    CodexService &service = h.started(std::move(parts));
    service.setActiveAccessId(7);
    test::await(service.select(fresh));
    QCOMPARE(service.conversation()->id, u"thread-0"_s);

    // Its cloud record cannot be made: the send fails before the title could be written.
    h.cloud.fail(kCreate, serverDown());
    h.send(u"Kasım ayı raporu"_s);
    QVERIFY(!service.running());
    QVERIFY(service.lastError().has_value());
    QCOMPARE(service.conversation()->title, u"Yeni konuşma"_s);

    // The second send creates record 78 and starts the turn. The title appears in exactly one
    // cloud update, so the failed send wrote none.
    h.cloud.answer(kCreate,
                   {{u"item"_s,
                     QJsonObject{{u"id"_s, 78}, {u"data"_s, QJsonObject{{u"contractVersion"_s, 3}}}}}});
    h.send(u"Kasım ayı raporu"_s);
    QVERIFY(service.running());
    QCOMPARE(service.conversation()->title, u"Kasım ayı raporu"_s);
    QStringList titles;
    for (const QJsonObject &body : cloudWrites(h.cloud, kUpdate)) {
        if (body.contains(u"title"_s))
            titles.append(body.value(u"title"_s).toString());
    }
    QCOMPARE(titles, QStringList{u"Kasım ayı raporu"_s});
}

ORVANE_TEST_MAIN(TestCodexServiceTurns)
#include "tst_codexserviceturns.moc"
