// The tool server's routing table over real local-socket connections: the token, each
// operation, approvals, the messages the agent sees, and the store backend.

#include "toolserverfakes.h"

#include <fakes/memorysecurestore.h>
#include <mirror/mirrorstore.h>
#include <mirror/sqlitedatabase.h>
#include <mirror/toolserverstorebackend.h>

#include <core/failure.h>
#include <core/json.h>

#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>
#include <stdexcept>

using namespace orvane;
using namespace orvane::test;

// Runs the tool server against a RecordingBackend over real local-socket connections. Each request
// is a JSON line carrying the server's token, and each reply is compared with okReply or
// errorReply objects. The data-driven cases check which operation reaches the backend, recorded as
// a text call, and which requests are refused first. Other cases cover token checks, the mapping
// of exceptions to messages, approvals and their lapse when the workspace changes, and the job
// binding and intent given to execute. A final case replaces the fake with StoreMirrorToolBackend
// over an encrypted MirrorStore. Each test gets a fresh server and backend from init.
class TestMirrorToolServer final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void routesEachOperation_data();
    void routesEachOperation();
    void refusesBadRequestsAndPerformsNothing_data();
    void refusesBadRequestsAndPerformsNothing();
    void failuresBecomeSafeMessages_data();
    void failuresBecomeSafeMessages();
    void automationChangesNeedTheUsersApproval();
    void approvalsLapseWhenTheWorkspaceChanges_data();
    void approvalsLapseWhenTheWorkspaceChanges();
    void executeCarriesBindingIntentAndApproval();
    void storeBackendServesQueriesAndCapabilities();

private:
    // The server holds a raw pointer to this backend, so the backend must outlive the server.
    std::unique_ptr<RecordingBackend> m_backend;
    // Rebuilt for each test function, so approval callbacks, bindings and recorded calls never
    // leak between tests.
    std::unique_ptr<MirrorToolServer> m_server;
};

void TestMirrorToolServer::init()
{
    m_backend = std::make_unique<RecordingBackend>();
    // The recording backend is passed for both constructor arguments.
    m_server = std::make_unique<MirrorToolServer>(m_backend.get(), m_backend.get());
    await(m_server->start());
}

void TestMirrorToolServer::cleanup()
{
    // The server is reset before the backend it points to.
    m_server.reset();
    m_backend.reset();
}

void TestMirrorToolServer::routesEachOperation_data()
{
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<QString>("call"); // empty: the backend is not reached
    QTest::addColumn<QJsonObject>("reply");

    const QJsonObject invalidOperation = errorReply(QStringLiteral("Geçersiz yerel araç işlemi."));
    // This is the backend's canned query result wrapped by okReply. The "query" row rebuilds the
    // same reply from its "result" member.
    const QJsonObject queryResult = okReply(parseObject(
            R"({"workspaceID":7,"freshness":"synced","lastSyncAt":null,"schemaVersion":null,"columns":["n"],"rows":[{"n":1}],"truncated":false})"));

    // A request with sql but no operation is routed as a query.
    QTest::newRow("sql without operation is a query")
            << parseObject(R"({"sql":"SELECT 1"})") << QStringLiteral("query:SELECT 1") << queryResult;
    QTest::newRow("query") << parseObject(R"({"operation":"query","sql":"SELECT 2"})") << QStringLiteral("query:SELECT 2")
                           << okReply(queryResult.value(QLatin1String("result")));
    // sql must be text; the number 5 is refused before the backend is called.
    QTest::newRow("numeric sql") << parseObject(R"({"operation":"query","sql":5})") << QString() << invalidOperation;
    QTest::newRow("query without sql") << parseObject(R"({})") << QString() << invalidOperation;
    // For capabilities, an sql member is ignored rather than refused.
    QTest::newRow("capabilities") << parseObject(R"({"operation":"capabilities","sql":"ignored"})")
                                  << QStringLiteral("capabilities")
                                  << okReply(QJsonArray{parseObject(R"({"capabilityID":"appointment.create"})")});
    QTest::newRow("memories") << parseObject(R"({"operation":"memories"})") << QStringLiteral("memories")
                              << okReply(QJsonArray{});
    QTest::newRow("workspace policy") << parseObject(R"({"operation":"workspace_policy"})")
                                      << QStringLiteral("workspace_policy")
                                      << okReply(parseObject(R"({"remoteJobsEnabled":true})"));
    QTest::newRow("automations") << parseObject(R"({"operation":"automations"})") << QStringLiteral("automations")
                                 << okReply(QJsonArray{});
    // automationID must be a number, so the text "5" is refused.
    QTest::newRow("automation_stop with a text id")
            << parseObject(R"({"operation":"automation_stop","automationID":"5","expectedVersion":3})") << QString()
            << invalidOperation;
    // expectedVersion must be whole; 3.5 is refused even though it is numeric.
    QTest::newRow("automation_stop with a real version")
            << parseObject(R"({"operation":"automation_stop","automationID":5,"expectedVersion":3.5})") << QString()
            << invalidOperation;
    QTest::newRow("automation_save without an object")
            << parseObject(R"({"operation":"automation_save","automation":[1]})") << QString() << invalidOperation;
    // The recorder writes input as compact JSON after the capability ID.
    QTest::newRow("execute")
            << parseObject(R"({"operation":"execute","capabilityID":"appointment.create","input":{"date":"2026-05-01"}})")
            << QStringLiteral(R"(execute:appointment.create:{"date":"2026-05-01"})")
            << okReply(parseObject(R"({"status":"completed"})"));
    // input must be an object; an empty list is refused.
    QTest::newRow("execute with a list input")
            << parseObject(R"({"operation":"execute","capabilityID":"appointment.create","input":[]})") << QString()
            << invalidOperation;
    // The arguments are sent with tabID first but recorded with elementRef first, because
    // QJsonObject keeps its keys sorted.
    QTest::newRow("browser")
            << parseObject(R"({"operation":"browser","tool":"browser.click","arguments":{"tabID":"t1","elementRef":"e:1:0"}})")
            << QStringLiteral(R"(browser:browser.click:{"elementRef":"e:1:0","tabID":"t1"})")
            << okReply(parseObject(R"({"page":{}})"));
    // A browser call with no arguments object is refused, even for a stop tool.
    QTest::newRow("browser without arguments")
            << parseObject(R"({"operation":"browser","tool":"browser.stop"})") << QString() << invalidOperation;
    QTest::newRow("unknown operation") << parseObject(R"({"operation":"drop","sql":"SELECT 1"})") << QString()
                                       << invalidOperation;
    // A non-text operation gets the same refusal as an unknown one.
    QTest::newRow("operation not text") << parseObject(R"({"operation":1,"sql":"SELECT 1"})") << QString()
                                        << invalidOperation;
}

void TestMirrorToolServer::routesEachOperation()
{
    QFETCH(QJsonObject, request);
    QFETCH(QString, call);
    QFETCH(QJsonObject, reply);

    // ask adds the token to the request, sends it and parses the reply.
    QCOMPARE(ask(m_server->socketPath(), request, m_server->token()), reply);
    // An empty call means the backend must have recorded nothing.
    QCOMPARE(m_backend->calls, call.isEmpty() ? QStringList{} : QStringList{call});
}

void TestMirrorToolServer::refusesBadRequestsAndPerformsNothing_data()
{
    QTest::addColumn<QByteArray>("line"); // "TOKEN" stands for the server's token
    QTest::addColumn<QString>("error");

    const QString invalidRequest = QStringLiteral("Geçersiz yerel araç isteği.");
    // OFF-BY-ONE becomes the real token with the character at index 10 changed, so it has the
    // right length but one wrong character.
    QTest::newRow("token off by one character") << QByteArray(R"({"token":"OFF-BY-ONE","sql":"SELECT 1"})")
                                                << invalidRequest;
    // TOKENA becomes the real token with an extra A appended, so a prefix match alone would not
    // pass.
    QTest::newRow("token with one more character") << QByteArray(R"({"token":"TOKENA","sql":"SELECT 1"})")
                                                   << invalidRequest;
    QTest::newRow("token missing") << QByteArray(R"({"operation":"memories"})") << invalidRequest;
    QTest::newRow("token not text") << QByteArray(R"({"token":44,"operation":"memories"})") << invalidRequest;
    QTest::newRow("malformed JSON") << QByteArray(R"({"token":"TOKEN","sql":)") << QStringLiteral("invalid JSON");
    QTest::newRow("empty line") << QByteArray("") << QStringLiteral("invalid JSON");
    // A valid JSON array is not refused as a bad token. It gets the generic failure message.
    QTest::newRow("JSON but not an object") << QByteArray(R"(["TOKEN","SELECT 1"])")
                                            << QStringLiteral("Yerel Orvane sorgusu tamamlanamadı.");
}

void TestMirrorToolServer::refusesBadRequestsAndPerformsNothing()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, error);

    const QString token = m_server->token();
    QString offByOne = token;
    // The character at index 10 is swapped between A and B, so the result always differs from the
    // real token, which must be longer than ten characters.
    offByOne[10] = offByOne.at(10) == u'A' ? u'B' : u'A';
    line.replace("OFF-BY-ONE", offByOne.toLatin1());
    line.replace("TOKEN", token.toLatin1());

    // exchange sends the raw line plus a newline and reports both the bytes received and whether
    // the server closed the connection.
    const Exchange result = exchange(m_server->socketPath(), line + '\n');
    const QJsonObject reply = QJsonDocument::fromJson(result.received).object();
    QCOMPARE(reply.value(QLatin1String("ok")), QJsonValue(false));
    // The check is startsWith, so a refusal may carry more text after the expected message.
    QVERIFY2(reply.value(QLatin1String("error")).toString().startsWith(error), result.received.constData());
    // Every refusal in this table also ends the connection from the server side.
    QVERIFY(result.closedByServer);
    QVERIFY(m_backend->calls.isEmpty());
}

void TestMirrorToolServer::failuresBecomeSafeMessages_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");

    QTest::newRow("cloud failure with code") << 0 << QStringLiteral("Çalışma alanı bulunamadı. (workspace_not_found)");
    QTest::newRow("cloud failure without code") << 1 << QStringLiteral("Çalışma alanı bulunamadı.");
    QTest::newRow("format error") << 2 << QStringLiteral("Sorgu boş veya çok uzun.");
    QTest::newRow("state error") << 3 << QStringLiteral("Aktif çalışma alanı yok.");
    QTest::newRow("database error") << 4 << QStringLiteral("Yerel Orvane sorgusu tamamlanamadı.");
    QTest::newRow("agent failure") << 5 << QStringLiteral("Yerel Orvane sorgusu tamamlanamadı.");
    QTest::newRow("anything else") << 6 << QStringLiteral("Yerel Orvane sorgusu tamamlanamadı.");
}

void TestMirrorToolServer::failuresBecomeSafeMessages()
{
    QFETCH(int, kind);
    QFETCH(QString, message);

    // Each kind throws a different exception from the backend. The table gives the text the client
    // receives for each.
    m_backend->failure = [kind] {
        switch (kind) {
        // An AuthFailure with a code gets the code appended in parentheses after its message, as
        // in row 0. Without a code, as in row 1, only the message is sent.
        case 0: throw AuthFailure(QStringLiteral("Çalışma alanı bulunamadı."), 404, QStringLiteral("workspace_not_found"));
        case 1: throw AuthFailure(QStringLiteral("Çalışma alanı bulunamadı."), 404);
        case 2: throw FormatError(QStringLiteral("Sorgu boş veya çok uzun."));
        case 3: throw StateError(QStringLiteral("Aktif çalışma alanı yok."));
        // A DatabaseError's own text and the runtime_error's text are replaced by the generic
        // failure message, so neither reaches the agent.
        case 4: throw DatabaseError(QStringLiteral("disk I/O error"), 10);
        case 5: throw CodexFailure(QStringLiteral("Codex bağlantısı kesildi."));
        default: throw std::runtime_error("secret detail");
        }
    };
    // workspace_policy is used because it reaches the backend, where the injected failure is
    // thrown.
    QCOMPARE(ask(m_server->socketPath(), {{QStringLiteral("operation"), QStringLiteral("workspace_policy")}},
                 m_server->token()),
             errorReply(message));
}

void TestMirrorToolServer::automationChangesNeedTheUsersApproval()
{
    const QString port = m_server->socketPath();
    const QString token = m_server->token();
    // Written by hand: the members go out in this order, not sorted.
    const QByteArray saveLine =
            QByteArrayLiteral(R"({"operation":"automation_save","automation":{"name":"Yorum yanıtı","scope":{"channels":["instagram"]},"rules":[],"version":0},"token":")")
            + token.toLatin1() + QByteArrayLiteral("\"}\n");
    // Each call opens a new connection and sends the same line.
    const auto save = [&] { return QJsonDocument::fromJson(exchange(port, saveLine).received).object(); };
    const QJsonObject stop = parseObject(R"({"operation":"automation_stop","automationID":5,"expectedVersion":3})");

    // Without an approval callback both are refused and nothing reaches the cloud.
    QCOMPARE(save(), errorReply(QStringLiteral("Otomasyon kullanıcı tarafından onaylanmadı.")));
    QCOMPARE(ask(port, stop, token), errorReply(QStringLiteral("Otomasyonu durdurma işlemi onaylanmadı.")));
    QVERIFY(m_backend->calls.isEmpty());

    // The recorder's default answer refuses, as the repeated refusals below show; it also records
    // each title and detail it is shown.
    ApprovalRecorder user;
    m_server->setApprovalCallback(user.callback());
    QCOMPARE(save(), errorReply(QStringLiteral("Otomasyon kullanıcı tarafından onaylanmadı.")));
    QCOMPARE(ask(port, stop, token), errorReply(QStringLiteral("Otomasyonu durdurma işlemi onaylanmadı.")));
    QVERIFY(m_backend->calls.isEmpty());

    // Only after a yes do both requests reach the backend.
    user.answer = true;
    QCOMPARE(save(), okReply(parseObject(R"({"saved":true})")));
    QCOMPARE(ask(port, stop, token), okReply(parseObject(R"({"stopped":true})")));
    // The recorded save has its keys sorted as name, rules, scope, version, while the approval
    // detail below keeps the order sent.
    QCOMPARE(m_backend->calls,
             (QStringList{QStringLiteral(R"(automation_save:{"name":"Yorum yanıtı","rules":[],"scope":{"channels":["instagram"]},"version":0})"),
                          QStringLiteral("automation_stop:5:3")}));

    // last() is the stop request and at(0) is the save request, since the save was asked first.
    QCOMPARE(user.titles.last(), QStringLiteral("Sosyal yanıt otomasyonunu durdur"));
    QCOMPARE(user.details.last(), QStringLiteral("Otomasyon 5 (sürüm 3) durdurulacak."));
    QCOMPARE(user.titles.at(0), QStringLiteral("Sosyal yanıt otomasyonu"));
    // The user reads the object as it was sent, indented by two spaces.
    QCOMPARE(user.details.at(0),
             QStringLiteral("Bu otomasyon belirtilen kapsamda uygun mesajlara kendi başına yanıt gönderebilir.\n\n"
                            "{\n"
                            "  \"name\": \"Yorum yanıtı\",\n"
                            "  \"scope\": {\n"
                            "    \"channels\": [\n"
                            "      \"instagram\"\n"
                            "    ]\n"
                            "  },\n"
                            "  \"rules\": [],\n"
                            "  \"version\": 0\n"
                            "}"));
}

void TestMirrorToolServer::approvalsLapseWhenTheWorkspaceChanges_data()
{
    QTest::addColumn<QJsonObject>("request");
    // Each mode changes the workspace in a different way while the approval is still pending.
    QTest::addColumn<bool>("replaceBackend"); // otherwise the backend moves to another workspace

    const QJsonObject save = parseObject(
            R"({"operation":"automation_save","automation":{"name":"x"}})");
    const QJsonObject stop = parseObject(
            R"({"operation":"automation_stop","automationID":5,"expectedVersion":3})");
    QTest::newRow("save, workspace changed") << save << false;
    QTest::newRow("save, backend replaced") << save << true;
    QTest::newRow("stop, workspace changed") << stop << false;
    QTest::newRow("stop, backend replaced") << stop << true;
}

void TestMirrorToolServer::approvalsLapseWhenTheWorkspaceChanges()
{
    QFETCH(QJsonObject, request);
    QFETCH(bool, replaceBackend);

    // PendingApproval holds the answer until it is resolved, which keeps the request suspended
    // between being asked and being answered.
    PendingApproval user;
    m_server->setApprovalCallback(user.callback());
    // OpenRequest keeps the connection open, waiting for a reply that only comes after the
    // approval resolves.
    OpenRequest open(m_server->socketPath(), requestLine(request, m_server->token()));
    // Waiting until the callback has been asked exactly once ensures the change below happens
    // during the approval, not before it.
    QVERIFY(waitUntil([&] { return user.asked == 1; }));

    // The user approved what was shown for workspace A; by now B is open.
    RecordingBackend other;
    // Either swapping the backend or bumping its generation must cancel an approval given for the
    // earlier state.
    if (replaceBackend)
        m_server->setMirrorBackend(&other);
    else
        ++m_backend->generation;
    user.answer.resolve(true);

    // The reply arrives only after resolve(true), and even then neither backend may be called.
    QVERIFY(open.waitForReply());
    QCOMPARE(open.replyObject(),
             errorReply(QStringLiteral("Çalışma alanı değiştiği için işlem iptal edildi.")));
    QVERIFY(m_backend->calls.isEmpty());
    QVERIFY(other.calls.isEmpty());
    // The server is pointed back at m_backend because other is a local that is about to be
    // destroyed.
    m_server->setMirrorBackend(m_backend.get());
}

void TestMirrorToolServer::executeCarriesBindingIntentAndApproval()
{
    const QString port = m_server->socketPath();
    const QString token = m_server->token();
    // interactive has no responseClass; automated is the same request with responseClass "thanks".
    const QJsonObject interactive =
            parseObject(R"({"operation":"execute","capabilityID":"social.comment.reply","input":{"commentID":9}})");
    QJsonObject automated = interactive;
    automated.insert(QStringLiteral("responseClass"), QStringLiteral("thanks"));

    // No approval callback: the action receives one that always refuses.
    QCOMPARE(ask(port, interactive, token).value(QLatin1String("ok")), QJsonValue(true));
    // Without a job binding, the action gets no authorization object and explicit intent is false.
    QVERIFY(!m_backend->lastAuthorization);
    QCOMPARE(m_backend->lastExplicitIntent, false);
    QVERIFY(m_backend->lastApproval);
    // The approval the backend receives refuses whatever title and detail it is given.
    QCOMPARE(await(m_backend->lastApproval(QStringLiteral("t"), QStringLiteral("d"))), false);

    // A response class without a job binding is still an interactive action.
    QCOMPARE(ask(port, automated, token).value(QLatin1String("ok")), QJsonValue(true));
    QVERIFY(!m_backend->lastAuthorization);

    const QJsonObject binding = parseObject(R"({"automationID":3,"automationVersion":2,"triggerJobID":41})");
    // The binding, explicit intent and approval callback all have to be set before the next
    // automated call is seen as job-bound.
    m_server->bindJobAutomation(binding);
    m_server->setExplicitIntent(true);
    ApprovalRecorder user;
    user.answer = true;
    m_server->setApprovalCallback(user.callback());

    QCOMPARE(ask(port, automated, token).value(QLatin1String("ok")), QJsonValue(true));
    // The authorization is the job binding with the request's responseClass added.
    QCOMPARE(*m_backend->lastAuthorization,
             parseObject(R"({"automationID":3,"automationVersion":2,"triggerJobID":41,"responseClass":"thanks"})"));
    QCOMPARE(m_backend->lastExplicitIntent, true);
    // The approval passed to the backend goes to the user callback, which records the title
    // "Yanıt".
    QCOMPARE(await(m_backend->lastApproval(QStringLiteral("Yanıt"), QStringLiteral("Metin"))), true);
    QCOMPARE(user.titles, QStringList{QStringLiteral("Yanıt")});

    // Bound, but the call names no response class: interactive.
    QCOMPARE(ask(port, interactive, token).value(QLatin1String("ok")), QJsonValue(true));
    QVERIFY(!m_backend->lastAuthorization);
    // An interactive call leaves the stored job binding unchanged.
    QCOMPARE(m_server->jobAutomation(), std::optional<QJsonObject>(binding));
}

void TestMirrorToolServer::storeBackendServesQueriesAndCapabilities()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    MemorySecureStore keychain;
    SecureMirrorKeyVault vault(&keychain);
    std::unique_ptr<MirrorStore> store = await(
            MirrorStore::open(directory.path(), &vault, QStringLiteral("account-1"), 42));
    store->upsert(
            QStringLiteral("customers"),
            json::parseExact(
                    R"({"sourceID":5,"sourceVersion":"1","sourceUpdatedAt":"2026-01-02T03:04:05.000Z","syncedAt":"2026-01-02T03:04:06.000Z","isDeleted":false,"data":{"name":"Ayşe","balance":100.0}})")
                    .toMap());
    // The freshness meta value appears as "freshness":"synced" in the query result.
    store->setMeta(QStringLiteral("freshness"), QStringLiteral("synced"));

    // The backend is built with no store. Until setStore is called, queries get the not-ready
    // message.
    StoreMirrorToolBackend backend;
    MirrorToolServer server(&backend, nullptr);
    await(server.start());
    const QString port = server.socketPath();
    const QString token = server.token();
    const auto request = [&](const char *json) {
        QJsonObject object = parseObject(json);
        object.insert(QStringLiteral("token"), token);
        return exchange(port, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n').received;
    };

    // Before the store is there.
    QCOMPARE(QJsonDocument::fromJson(request(R"({"sql":"SELECT 1"})")).object(),
             errorReply(QStringLiteral("Çalışma alanının yerel aynası hazır değil.")));

    // From here on, queries run against the encrypted store for workspace 42.
    backend.setStore(store.get());
    // The result keeps its member order on the wire.
    QCOMPARE(
            request(R"({"sql":"SELECT sourceID, json_extract(dataJson, '$.name') AS name, json_extract(dataJson, '$.balance') AS balance FROM customers WHERE sourceID = 5"})"),
            QByteArray(
                    R"({"ok":true,"result":{"workspaceID":42,"freshness":"synced","lastSyncAt":null,"schemaVersion":null,"columns":["sourceID","name","balance"],"rows":[{"sourceID":5,"name":"Ayşe","balance":100.0}],"truncated":false}})"
                    "\n"));
    // A DELETE is refused with the read-only SELECT message before anything changes.
    QCOMPARE(QJsonDocument::fromJson(request(R"({"sql":"DELETE FROM customers"})")).object(),
             errorReply(QStringLiteral("Yalnızca tek bir salt okunur SELECT sorgusu kabul edilir.")));
    // With no catalogue stored yet, capabilities is an empty list.
    QCOMPARE(QJsonDocument::fromJson(request(R"({"operation":"capabilities"})")).object(), okReply(QJsonArray{}));
    // The catalogue reaches the agent with its numbers as the cloud wrote them.
    const QByteArray catalogue
            = R"({"catalogVersion":"v1","items":[{"capabilityID":"a.pay","version":1,"name":"Öde",)"
              R"("description":"d","category":"c","riskLevel":"low","available":true,)"
              R"("requiresConfirmation":false,"mode":"write","liveValidationRequirement":"none",)"
              R"("failureReportEndpoint":"/api/desktop/ai-agent/capabilities/failures/report",)"
              R"("updatedAt":"t","inputSchema":{"type":"object","properties":{"amount":{"minimum":1.0}}},)"
              R"("outputSchema":{},"fieldSources":{},"postSuccessSync":{},"examples":[],"transport":)"
              R"({"method":"POST","path":"/api/desktop/ai-agent/actions/execute","requestBody":{},)"
              R"("successCondition":"ok"}}]})";
    store->replaceCapabilities(json::parseExact(catalogue).toMap());
    const QByteArray listed = request(R"({"operation":"capabilities"})");
    const QByteArray schema
            = R"("inputSchema":{"type":"object","properties":{"amount":{"minimum":1.0}}})";
    // The schema must appear with minimum written as 1.0, not converted to an integer 1.
    QVERIFY2(listed.contains(schema), listed.constData());
    // This backend has no memories or browser operations and answers both with the not-available
    // message.
    QCOMPARE(QJsonDocument::fromJson(request(R"({"operation":"memories"})")).object(),
             errorReply(QStringLiteral("Bu araç henüz kullanılamıyor.")));
    QCOMPARE(QJsonDocument::fromJson(request(R"({"operation":"browser","tool":"browser.stop","arguments":{}})")).object(),
             errorReply(QStringLiteral("Bu araç henüz kullanılamıyor.")));

    // An internal database error during a listing: the agent learns nothing of it.
    {
        // Reopens the same file with the vault's key and drops the capabilities table, so the next
        // listing fails with a database error.
        const MirrorKey key = await(vault.keyFor(QStringLiteral("account-1"), 42));
        const QByteArray hex
                = QByteArray(reinterpret_cast<const char *>(key.data()), MirrorKey::kBytes).toHex();
        auto raw = SqliteDatabase::open(store->filePath(), SqliteDatabase::Access::ReadWrite);
        raw->execute(QStringLiteral("PRAGMA key = \"x'") + QString::fromLatin1(hex)
                     + QStringLiteral("'\""));
        raw->execute(QStringLiteral("DROP TABLE capabilities"));
    }
    // The database failure reaches the agent only as the generic message.
    QCOMPARE(QJsonDocument::fromJson(request(R"({"operation":"capabilities"})")).object(),
             errorReply(QStringLiteral("Yerel Orvane sorgusu tamamlanamadı.")));
    await(server.close());
}

ORVANE_TEST_MAIN(TestMirrorToolServer)
#include "tst_mirrortoolserver.moc"
