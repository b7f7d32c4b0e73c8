/*
 * Exercises a local development cloud server over HTTP, along with the TOTP helpers and the
 * server's command-line checks. Each test starts a fresh server through the fixture in init and
 * destroys it in cleanup, so spent codes, rotated tokens, injected faults and stored agent records
 * never carry over between tests. The tests send requests through the fixture's call with a
 * method, a path, an optional JSON body and an optional bearer token. The small helpers below pull
 * the HTTP status, the data object and the error code out of each reply. The last pair of tests
 * runs the server binary directly and checks its exit code and printed text.
 */
#include <totp.h>

#include <devcloudfixture.h>
#include <testsupport.h>

#include <QDateTime>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryFile>

using namespace orvane;
using namespace orvane::devcloud;

namespace {

// Turns an ASCII literal into a QString so that JSON keys and expected values can be written
// inline without QStringLiteral noise.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Reads the HTTP status from the reply object that call returns. A missing status reads as 0, so a
// failed transport never passes a comparison against 200.
int status(const QJsonObject &result)
{
    return result.value(key("status")).toInt();
}

// Returns the body's data object. On an error reply, or when there is no body, this is an empty
// object, so any value read from it comes back empty or zero.
QJsonObject data(const QJsonObject &result)
{
    return result.value(key("body")).toObject().value(key("data")).toObject();
}

// Returns the body's error code string. It is empty on success replies, which makes a comparison
// against an expected error code fail rather than crash.
QString code(const QJsonObject &result)
{
    return result.value(key("body")).toObject().value(key("code")).toString();
}

// A 20-byte ASCII secret. The vector table and the accounts that need a second factor both use it,
// so the tests can compute a valid code at the current time.
const QByteArray kRfcSecret = "12345678901234567890";

} // namespace

// The local cloud stand-in's own contract, spoken to with a plain HTTP client.
class TestDevCloud : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Gives every test function its own freshly started server. A failed start fails the test
    // before it runs.
    void init();
    // Destroying the fixture stops the server, so the next init starts from the seed state again.
    void cleanup();

    void totpMatchesTheRfcVectors_data();
    void totpMatchesTheRfcVectors();
    void base32Decoding();
    void secondFactorCodesAreSingleUse();
    void wrongCodesEndTheChallenge();
    void refreshRotatesAndAReplayRevokesTheSession();
    void deviceApprovalNeedsItsPollTokenAndIsDeliveredOnce();
    void registerEnforcesTheRules();
    void workspaceSwitchOnlyToOwnWorkspaces();
    void faultsApplyToTheNextRequestsOnly();
    void agentRecordsAreCheckedAndWrittenOnce();
    void agentPolicyAndContractComeFromTheAdminRoutes();
    void commandLineRefusals_data();
    void commandLineRefusals();

private:
    // Logs in and returns the second-factor challenge ID. The result is empty when the account
    // needs no second factor or the login fails.
    QString challengeFor(const QString &email, const QString &password);
    // Posts one attempt to finish a challenge with the given method ("totp" or "recovery_code")
    // and returns the whole reply, so callers can check either the status or the code.
    QJsonObject finish(const QString &challenge, const QString &method, const QString &code);

    // Owned here and replaced in every init. Tests must not keep pointers into it across test
    // functions.
    std::unique_ptr<test::DevCloudFixture> m_cloud;
};

void TestDevCloud::init()
{
    m_cloud = std::make_unique<test::DevCloudFixture>();
    QVERIFY(m_cloud->start());
}

void TestDevCloud::cleanup()
{
    m_cloud.reset();
}

QString TestDevCloud::challengeFor(const QString &email, const QString &password)
{
    const QJsonObject reply = m_cloud->call("POST", QStringLiteral("/api/auth/login"),
                                            {{key("email"), email}, {key("password"), password}});
    return data(reply).value(key("strongAuthRequired")).toObject().value(key("challengeID")).toString();
}

QJsonObject TestDevCloud::finish(const QString &challenge, const QString &method, const QString &code)
{
    return m_cloud->call("POST", QStringLiteral("/api/auth/second-factor/finish"),
                         {{key("challengeID"), challenge}, {key("method"), method}, {key("code"), code}});
}

// Each row pairs a Unix time in seconds with the expected 8-digit code for kRfcSecret.
void TestDevCloud::totpMatchesTheRfcVectors_data()
{
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QString>("expected");
    QTest::newRow("59") << qint64(59) << "94287082";
    QTest::newRow("1111111109") << qint64(1111111109) << "07081804";
    QTest::newRow("1111111111") << qint64(1111111111) << "14050471";
    QTest::newRow("1234567890") << qint64(1234567890) << "89005924";
    QTest::newRow("2000000000") << qint64(2000000000) << "69279037";
    // A time beyond the 32-bit range, which checks that the counter is computed in 64 bits.
    QTest::newRow("20000000000") << qint64(20000000000) << "65353130";
}

void TestDevCloud::totpMatchesTheRfcVectors()
{
    QFETCH(qint64, time);
    QFETCH(QString, expected);
    // codeAt takes the secret, a Unix time and a digit count.
    QCOMPARE(totp::codeAt(kRfcSecret, time, 8), expected);
    // Without a digit count, codeAt gives six digits. These must equal the last six of the 8-digit
    // code because truncation is the value modulo 10^digits, so "94287082" becomes "287082".
    QCOMPARE(totp::codeAt(kRfcSecret, time), expected.right(6));
}

void TestDevCloud::base32Decoding()
{
    // The canonical upper-case form must decode to exactly kRfcSecret.
    QCOMPARE(totp::decodeBase32(QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ")), std::optional(kRfcSecret));
    // Lower case, spaces, hyphens and trailing padding are all tolerated and yield the same bytes
    // as the canonical form.
    QCOMPARE(totp::decodeBase32(QStringLiteral("gezd gnbv-gy3t qojq gezdgnbvgy3tqojq==")), std::optional(kRfcSecret));
    // The digit 1 is outside the base32 alphabet, so decoding must fail as a whole rather than
    // skip the character.
    QCOMPARE(totp::decodeBase32(QStringLiteral("GEZ1")), std::nullopt);
}

void TestDevCloud::secondFactorCodesAreSingleUse()
{
    const QString email = QStringLiteral("second@test.local");
    const QString password = QStringLiteral("second-password");
    // The code is computed once and reused on purpose, so the later calls send exactly the code
    // that was already accepted.
    const QString current = totp::codeAt(kRfcSecret, QDateTime::currentSecsSinceEpoch());
    QString challenge = challengeFor(email, password);
    QVERIFY(!challenge.isEmpty());
    QJsonObject reply = finish(challenge, key("totp"), current);
    QCOMPARE(status(reply), 200);
    QVERIFY(!data(reply).value(key("auth")).toObject().value(key("accessToken")).toString().isEmpty());
    // The challenge is spent, and the same code does not open a new one.
    QCOMPARE(code(finish(challenge, key("totp"), current)), key("security_challenge_invalid"));
    // A new challenge for the same account still refuses the already used TOTP code, so the server
    // remembers spent codes per account and not just per challenge.
    challenge = challengeFor(email, password);
    reply = finish(challenge, key("totp"), current);
    QCOMPARE(status(reply), 400);
    QCOMPARE(code(reply), key("totp_code_invalid"));

    // The recovery code is accepted on the challenge whose TOTP attempt just failed, so one wrong
    // attempt does not close it.
    QCOMPARE(status(finish(challenge, key("recovery_code"), key("BBBB 2222"))), 200);
    challenge = challengeFor(email, password);
    // This is the spent recovery code written in lower case with a hyphen. The test requires it to
    // be refused, so a change of spelling cannot reuse a code.
    QCOMPARE(code(finish(challenge, key("recovery_code"), key("bbbb-2222"))), key("recovery_code_invalid"));
}

void TestDevCloud::wrongCodesEndTheChallenge()
{
    const QString challenge = challengeFor(QStringLiteral("second@test.local"), QStringLiteral("second-password"));
    // Each of the five wrong codes gets the ordinary invalid-code answer, not a closed-challenge
    // answer.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(code(finish(challenge, key("totp"), key("abcdef"))), key("totp_code_invalid"));
    // After those five failures, even a different method is refused with
    // security_challenge_invalid, so the challenge itself is closed.
    QCOMPARE(code(finish(challenge, key("recovery_code"), key("AAAA-1111"))), key("security_challenge_invalid"));
}

void TestDevCloud::refreshRotatesAndAReplayRevokesTheSession()
{
    // The plain account needs no second factor, so the tokens come straight in the login data.
    const QJsonObject first = data(m_cloud->call("POST", QStringLiteral("/api/auth/login"),
                                                 {{key("email"), key("plain@test.local")}, {key("password"), key("plain-password")}}));
    const QString access1 = first.value(key("accessToken")).toString();
    const QString refresh1 = first.value(key("refreshToken")).toString();
    const auto refresh = [&](const QString &token) {
        return m_cloud->call("POST", QStringLiteral("/api/auth/refresh"), {{key("refreshToken"), token}});
    };
    const auto session = [&](const QString &token) {
        // The session route is posted with an empty body and the given bearer token, and only the
        // status is kept.
        return status(m_cloud->call("POST", QStringLiteral("/api/auth/session"), {}, token));
    };
    QCOMPARE(session(access1), 200);
    // A successful refresh hands out a new access and refresh pair.
    const QJsonObject second = data(refresh(refresh1));
    const QString access2 = second.value(key("accessToken")).toString();
    const QString refresh2 = second.value(key("refreshToken")).toString();
    QVERIFY(!access2.isEmpty() && refresh2 != refresh1);
    // Rotation makes the old access token stop working at once.
    QCOMPARE(session(access1), 401);
    QCOMPARE(session(access2), 200);

    // A spent refresh token coming back ends the whole session.
    QCOMPARE(code(refresh(refresh1)), key("refresh_token_reused"));
    // access2 was valid until the replay, and now it is rejected.
    QCOMPARE(session(access2), 401);
    // The newest refresh token dies with the session, and it is reported as invalid rather than
    // reused.
    QCOMPARE(code(refresh(refresh2)), key("refresh_token_invalid"));
}

void TestDevCloud::deviceApprovalNeedsItsPollTokenAndIsDeliveredOnce()
{
    const QString challenge = challengeFor(QStringLiteral("second@test.local"), QStringLiteral("second-password"));
    // Device approval starts from an open second-factor challenge instead of a code.
    const QJsonObject started = data(m_cloud->call("POST", QStringLiteral("/api/auth/login-approval/start"),
                                                   {{key("challengeID"), challenge}, {key("deviceName"), key("Test")}}));
    // The server asks clients to wait one second between polls.
    QCOMPARE(started.value(key("pollAfterSeconds")).toInt(), 1);
    const QString id = started.value(key("approvalID")).toString();
    const auto poll = [&](const QString &token) {
        return m_cloud->call("POST", QStringLiteral("/api/auth/login-approval/poll"),
                             {{key("approvalID"), id}, {key("pollToken"), token}});
    };
    const QString token = started.value(key("pollToken")).toString();
    // The approval ID alone is not enough. A poll token that differs by one character is refused.
    QCOMPARE(code(poll(token + QLatin1Char('x'))), key("approval_invalid"));
    QCOMPARE(data(poll(token)).value(key("status")).toString(), key("pending"));
    // decideApproval acts as the approving device and returns the approval it decided on, which
    // must be the one started here.
    QCOMPARE(m_cloud->decideApproval(key("approve")).value(key("approvalID")).toString(), id);
    const QJsonObject approved = data(poll(token));
    QCOMPARE(approved.value(key("status")).toString(), key("approved"));
    // The first poll after approval carries the tokens.
    QVERIFY(!approved.value(key("auth")).toObject().value(key("refreshToken")).toString().isEmpty());
    // A poll after delivery answers expired, so the tokens are handed out only once.
    QCOMPARE(data(poll(token)).value(key("status")).toString(), key("expired"));
}

void TestDevCloud::registerEnforcesTheRules()
{
    const auto registerWith = [&](const QString &email, const QString &password, const QJsonObject &policies) {
        return m_cloud->call("POST", QStringLiteral("/api/auth/register"),
                             {{key("email"), email}, {key("name"), key("Ad Soyad")}, {key("password"), password},
                              {key("policies"), policies}});
    };
    // Both the terms key and the key "7" are required. Dropping "7", as the next line does, gives
    // policy_required.
    const QJsonObject all{{key("terms"), true}, {key("7"), true}};
    QCOMPARE(code(registerWith(key("n@test.local"), key("long-enough"), {{key("terms"), true}})), key("policy_required"));
    // A password of five characters is rejected, while "long-enough" passes.
    QCOMPARE(code(registerWith(key("n@test.local"), key("short"), all)), key("validation_failed"));
    QCOMPARE(code(registerWith(key("not-an-address"), key("long-enough"), all)), key("validation_failed"));
    QCOMPARE(code(registerWith(key("PLAIN@test.local"), key("long-enough"), all)), key("email_exists"));
    // Registration logs the new user in, and its data carries an access token.
    const QJsonObject created = data(registerWith(key("n@test.local"), key("long-enough"), all));
    const QJsonObject boot = data(m_cloud->call("GET", QStringLiteral("/api/app/bootstrap"), {},
                                                created.value(key("accessToken")).toString()));
    // A new account starts with exactly one workspace, which is also the active one.
    QCOMPARE(boot.value(key("contexts")).toArray().size(), 1);
    QCOMPARE(boot.value(key("activeContext")).toObject().value(key("title")).toString(), key("Yeni alan"));
}

void TestDevCloud::workspaceSwitchOnlyToOwnWorkspaces()
{
    const QString token = data(m_cloud->call("POST", QStringLiteral("/api/auth/login"),
                                             {{key("email"), key("plain@test.local")}, {key("password"), key("plain-password")}}))
                                  .value(key("accessToken"))
                                  .toString();
    const auto switchTo = [&](const QJsonValue &id, const QString &bearer) {
        return m_cloud->call("POST", QStringLiteral("/api/app/context/switch"), {{key("accessID"), id}}, bearer);
    };
    // Workspace 12 belongs to the plain account. The switch answers with the new active context.
    QCOMPARE(data(switchTo(12, token)).value(key("activeContext")).toObject().value(key("accessID")).toInt(), 12);
    // The switch is stored on the server side, so a later bootstrap with the same token reports
    // 12.
    QCOMPARE(data(m_cloud->call("GET", QStringLiteral("/api/app/bootstrap"), {}, token))
                     .value(key("activeContext")).toObject().value(key("accessID")).toInt(),
             12);
    // Workspace 21 exists in the checks as one the plain account may not use.
    QCOMPARE(code(switchTo(21, token)), key("context_forbidden"));
    // A non-numeric ID is a bad request and not a forbidden one.
    QCOMPARE(status(switchTo(key("abc"), token)), 400);
    // With no bearer token the request is rejected before the ID is looked at.
    QCOMPARE(status(switchTo(11, QString())), 401);
}

void TestDevCloud::faultsApplyToTheNextRequestsOnly()
{
    const QString path = QStringLiteral("/api/mobile/auth-config");
    // A fault without a method applies to any method and is used up after count requests. Here
    // that is two responses of 503 with code maintenance.
    m_cloud->injectFault({{key("path"), path}, {key("count"), 2}, {key("status"), 503}, {key("code"), key("maintenance")}});
    // This second fault is for POST only and has no count. GETs skip it, and the POST below
    // consumes it.
    m_cloud->injectFault({{key("path"), path}, {key("method"), key("POST")}, {key("status"), 418}});
    QCOMPARE(code(m_cloud->call("GET", path)), key("maintenance"));
    QCOMPARE(status(m_cloud->call("GET", path)), 503);
    // The third GET passes because the first fault has been used up and the second does not match
    // GET.
    QCOMPARE(status(m_cloud->call("GET", path)), 200);
    QCOMPARE(status(m_cloud->call("POST", path)), 418);
    // Faulted responses still count as requests: three GETs and one POST.
    QCOMPARE(m_cloud->requestCount(path), 4);
    // Admin calls are not counted, even though injectFault was called twice.
    QCOMPARE(m_cloud->requestCount(QStringLiteral("/__admin/faults")), 0);
}

void TestDevCloud::agentRecordsAreCheckedAndWrittenOnce()
{
    const QString token = data(m_cloud->call("POST", QStringLiteral("/api/auth/login"),
                                             {{key("email"), key("plain@test.local")}, {key("password"), key("plain-password")}}))
                                  .value(key("accessToken"))
                                  .toString();
    const auto post = [&](const char *path, QJsonObject body, const QString &bearer) {
        return m_cloud->call("POST", QStringLiteral("/api/desktop/ai-agent/") + QLatin1String(path), body, bearer);
    };
    const auto get = [&](const QString &pathAndQuery) {
        return m_cloud->call("GET", QStringLiteral("/api/desktop/ai-agent/") + pathAndQuery, {}, token);
    };

    // The session and the workspace are checked first.
    QCOMPARE(status(m_cloud->call("GET", QStringLiteral("/api/desktop/ai-agent/bootstrap?accessID=11"))), 401);
    QCOMPARE(code(get(QStringLiteral("bootstrap?accessID=21"))), key("context_forbidden"));
    // Workspace 11 starts with the agent and its voice output both enabled.
    QCOMPARE(data(get(QStringLiteral("bootstrap?accessID=11"))).value(key("workspacePolicy")).toObject(),
             QJsonObject({{key("enabled"), true}, {key("sayEnabled"), true}}));

    // Every write names a workspace and an idempotency key.
    QJsonObject connection{{key("accessID"), 11}, {key("idempotencyKey"), key("conn-11-1")}, {key("provider"), key("codex")},
                           {key("vendor"), key("openai")}, {key("runtime"), key("desktop")},
                           {key("authMode"), key("local_account")}, {key("status"), key("connected")}};
    QCOMPARE(status(post("connections/save", connection, QString())), 401);
    QJsonObject noProvider = connection;
    noProvider.remove(key("provider"));
    // provider is required, and a request without it gets 422.
    QCOMPARE(status(post("connections/save", noProvider, token)), 422);
    const qint64 connectionID = data(post("connections/save", connection, token)).value(key("item")).toObject().value(key("id")).toInteger();
    QVERIFY(connectionID > 0);
    connection.insert(key("idempotencyKey"), key("conn-11-2"));
    // A given connectionID turns the save into an update of that connection, so an unknown ID is
    // refused.
    connection.insert(key("connectionID"), 9999);
    QCOMPARE(code(post("connections/save", connection, token)), key("connection_not_found"));

    QJsonObject create{{key("accessID"), 11}, {key("idempotencyKey"), key("conversation-11-1")}, {key("connectionID"), connectionID},
                       {key("title"), key("Başlık")}, {key("model"), QJsonValue::Null}, {key("providerThreadID"), key("thread-1")}};
    // The stored conversation comes back as an item with its ID and a data object.
    const QJsonObject created = data(post("conversations/create", create, token)).value(key("item")).toObject();
    const qint64 conversationID = created.value(key("id")).toInteger();
    QCOMPARE(created.value(key("data")).toObject().value(key("contractVersion")).toInt(), 1);
    // The same key answers the first reply; with another body it is refused.
    QCOMPARE(data(post("conversations/create", create, token)).value(key("item")).toObject(), created);
    create.insert(key("title"), key("Başka"));
    // The same key with a changed title conflicts instead of writing.
    QCOMPARE(code(post("conversations/create", create, token)), key("idempotency_conflict"));
    create.insert(key("idempotencyKey"), key("conversation-11-2"));
    create.insert(key("connectionID"), 9999);
    // The create checks that the connection exists. 9999 is not one.
    QCOMPARE(code(post("conversations/create", create, token)), key("connection_not_found"));

    // Fills in the workspace, a key suffixed per call and, unless the change names one, the
    // conversation created above.
    const auto update = [&](const char *keySuffix, QJsonObject change) {
        change.insert(key("accessID"), 11);
        change.insert(key("idempotencyKey"), QString(QStringLiteral("conversation-title-11-") + QLatin1String(keySuffix)));
        if (!change.contains(key("conversationID")))
            change.insert(key("conversationID"), conversationID);
        return post("conversations/update", change, token);
    };
    // A title and a status in one update are refused together.
    QCOMPARE(status(update("a", {{key("title"), key("Yeni")}, {key("status"), key("archived")}})), 422);
    // A status of open is refused on its own.
    QCOMPARE(status(update("b", {{key("status"), key("open")}})), 422);
    QCOMPARE(code(update("c", {{key("conversationID"), 9999}, {key("title"), key("Yeni")}})), key("conversation_not_found"));
    // A title-only update succeeds and shows the new title in the item's data.
    QCOMPARE(data(update("d", {{key("title"), key("Yeni")}})).value(key("item")).toObject().value(key("data")).toObject().value(key("title")).toString(),
             key("Yeni"));

    const auto append = [&](const char *idempotencyKey, const QString &role, const QString &content, qint64 conversation) {
        return post("messages/append",
                    {{key("accessID"), 11}, {key("idempotencyKey"), QString(QLatin1String(idempotencyKey))}, {key("conversationID"), conversation},
                     {key("role"), role}, {key("content"), content}, {key("contentType"), key("text")}, {key("status"), key("completed")}},
                    token);
    };
    // Only user and assistant roles may be appended. A system message is refused.
    QCOMPARE(status(append("m-1", key("system"), key("x"), conversationID)), 422);
    // Content made only of whitespace counts as empty.
    QCOMPARE(status(append("m-2", key("user"), key("   "), conversationID)), 422);
    QCOMPARE(code(append("m-3", key("user"), key("x"), 9999)), key("conversation_not_found"));
    QCOMPARE(status(append("m-4", key("user"), key("bir"), conversationID)), 200);
    QCOMPARE(status(append("m-5", key("assistant"), key("iki"), conversationID)), 200);
    // Replaying m-4 with the same body succeeds, and the admin dump below proves it was not
    // written twice.
    QCOMPARE(status(append("m-4", key("user"), key("bir"), conversationID)), 200);
    // Usage is recorded with the same workspace and key rules.
    QCOMPARE(status(post("usage/record", {{key("accessID"), 11}, {key("idempotencyKey"), key("usage-11-1")}, {key("tokens"), 5}}, token)), 200);

    // A second conversation, then the list in pages.
    create.insert(key("connectionID"), connectionID);
    create.insert(key("providerThreadID"), key("thread-2"));
    QCOMPARE(status(post("conversations/create", create, token)), 200);
    // With limit 1 the first page holds one of the two conversations and reports more.
    const QJsonObject page = data(get(QStringLiteral("conversations?accessID=11&afterID=0&limit=1")));
    QCOMPARE(page.value(key("items")).toArray().size(), 1);
    QCOMPARE(page.value(key("hasMore")).toBool(), true);
    // nextAfterID from the first page is the cursor for the rest, which holds the other
    // conversation and no more.
    const QJsonObject rest = data(get(QStringLiteral("conversations?accessID=11&afterID=%1&limit=100").arg(page.value(key("nextAfterID")).toInteger())));
    QCOMPARE(rest.value(key("items")).toArray().size(), 1);
    QCOMPARE(rest.value(key("hasMore")).toBool(), false);

    // The admin route needs no token and shows what was actually stored.
    const QJsonObject stored = data(m_cloud->call("GET", QStringLiteral("/__admin/conversations?accessID=11")));
    // The first conversation holds the appended messages in order, without the replayed m-4.
    const QJsonArray messages = stored.value(key("conversations")).toArray().at(0).toObject().value(key("messages")).toArray();
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(0).toObject().value(key("content")).toString(), key("bir"));
    QCOMPARE(messages.at(1).toObject().value(key("content")).toString(), key("iki"));
    QCOMPARE(stored.value(key("usage")).toArray().at(0).toObject().value(key("tokens")).toInt(), 5);
    // The refused save did not add a connection.
    QCOMPARE(stored.value(key("connections")).toArray().size(), 1);
}

void TestDevCloud::agentPolicyAndContractComeFromTheAdminRoutes()
{
    const QString token = data(m_cloud->call("POST", QStringLiteral("/api/auth/login"),
                                             {{key("email"), key("plain@test.local")}, {key("password"), key("plain-password")}}))
                                  .value(key("accessToken"))
                                  .toString();
    // Admin routes change a workspace's agent policy without a user token.
    QCOMPARE(status(m_cloud->call("POST", QStringLiteral("/__admin/agent/policy"), {{key("accessID"), 12}, {key("sayEnabled"), false}})), 200);
    QCOMPARE(data(m_cloud->call("GET", QStringLiteral("/api/desktop/ai-agent/bootstrap?accessID=12"), {}, token)).value(key("workspacePolicy")).toObject(),
             QJsonObject({{key("enabled"), true}, {key("sayEnabled"), false}}));
    QCOMPARE(status(m_cloud->call("POST", QStringLiteral("/__admin/agent/policy"), {{key("accessID"), 12}, {key("enabled"), false}, {key("sayEnabled"), true}})), 200);
    // Once the agent is disabled, sayEnabled is reported false, even though it was just set true.
    QCOMPARE(data(m_cloud->call("GET", QStringLiteral("/api/desktop/ai-agent/bootstrap?accessID=12"), {}, token)).value(key("workspacePolicy")).toObject(),
             QJsonObject({{key("enabled"), false}, {key("sayEnabled"), false}}));
    const QJsonObject refused = m_cloud->call("POST", QStringLiteral("/api/desktop/ai-agent/usage/record"),
                                              {{key("accessID"), 12}, {key("idempotencyKey"), key("usage-12-1")}}, token);
    // With the agent disabled, writes are refused with 403 before the body is checked, since this
    // record has no tokens.
    QCOMPARE(status(refused), 403);
    QCOMPARE(code(refused), key("ai_agent_workspace_disabled"));
    QCOMPARE(refused.value(key("body")).toObject().value(key("message")).toString(), QStringLiteral("Orvane AI bu çalışma alanında etkin değil."));

    QCOMPARE(status(m_cloud->call("POST", QStringLiteral("/__admin/agent/contract"), {{key("accessID"), 12}, {key("version"), 4}, {key("content"), key("Dördüncü")}})), 200);
    // A contract set through the admin route is returned as the current one for that workspace.
    QCOMPARE(data(m_cloud->call("GET", QStringLiteral("/api/desktop/ai-agent/contracts/current?accessID=12"), {}, token)).value(key("contract")).toObject(),
             QJsonObject({{key("version"), 4}, {key("content"), key("Dördüncü")}}));
    // Workspace 11 keeps its seeded version 1, so contracts are kept per workspace.
    QCOMPARE(data(m_cloud->call("GET", QStringLiteral("/api/desktop/ai-agent/contracts/current?accessID=11"), {}, token)).value(key("contract")).toObject().value(key("version")).toInt(),
             1);
    // A contract post without a version and content is refused.
    QCOMPARE(status(m_cloud->call("POST", QStringLiteral("/__admin/agent/contract"), {{key("accessID"), 12}})), 400);
}

void TestDevCloud::commandLineRefusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    // Each row gives the arguments, the expected exit code and a word the output must contain.
    // Help exits 0, and every refusal exits 2.
    QTest::newRow("help") << QStringList{key("--help")} << 0 << "--port-file";
    // Binding to every interface is refused. The message must mention loopback.
    QTest::newRow("network address") << QStringList{key("--host"), key("0.0.0.0")} << 2 << "loopback";
    QTest::newRow("missing seed") << QStringList{key("--seed"), key("/nonexistent/seed.json")} << 2 << "seed";
    // 70000 is above the largest TCP port, 65535.
    QTest::newRow("bad port") << QStringList{key("--port"), key("70000")} << 2 << "--port";
}

void TestDevCloud::commandLineRefusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QProcess process;
    // The binary is started directly, without the fixture, so no server is left running here.
    process.start(test::binaryPath(QStringLiteral("bin/orvane-devcloud")), arguments);
    // The process gets ten seconds to finish. A server that starts despite the bad arguments would
    // time out and fail this check.
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), exitCode);
    // Standard output and standard error are joined, so the word may appear on either one. The
    // full output is printed when the check fails.
    const QString output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    QVERIFY2(output.contains(says), qPrintable(output));
}

ORVANE_TEST_MAIN(TestDevCloud)
#include "tst_devcloud.moc"
