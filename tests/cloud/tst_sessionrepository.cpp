/*
 * Drives the session repository through password sign-in, second factor, device approval,
 * registration, token refresh, session validation and logout against the local cloud. The vault
 * sits on an in-memory store whose items the tests read directly. init() wires network manager,
 * fixture, client, store, vault and repository in dependency order, and cleanup() tears them down
 * in reverse. Many tests start overlapping operations as unawaited tasks and use injected delays,
 * held keychain writes and the fixture's request counts to control and verify ordering. Checks
 * cover repository state, what was stored, and which bearer the fixture saw.
 */
#include <cloud/orvaneapi.h>
#include <cloud/sessionrepository.h>

#include <devcloudfixture.h>
#include <fakes/memorysecurestore.h>
#include <testsupport.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

const QString kPlain = QStringLiteral("plain@test.local");
const QString kPlainPassword = QStringLiteral("plain-password");
const QString kSecond = QStringLiteral("second@test.local");
const QString kSecondPassword = QStringLiteral("second-password");
const QString kBootstrap = endpoints::kAppBootstrap.path();
const QString kRefresh = endpoints::kRefresh.path();

// fromEnd 1 picks the latest request recorded for the path and 2 the one before it. The header
// name is matched case-insensitively. If no authorization header was sent, the result is an empty
// string.
QString lastBearer(test::DevCloudFixture &cloud, const QString &path, int fromEnd = 1)
{
    const QJsonArray requests = cloud.requests(path);
    const QJsonArray headers
            = requests.at(requests.size() - fromEnd).toObject().value(key("headers")).toArray();
    for (const QJsonValue &header : headers) {
        if (header.toArray().at(0).toString().compare(QLatin1String("authorization"),
                                                      Qt::CaseInsensitive)
            == 0)
            return header.toArray().at(1).toString();
    }
    return {};
}

// A keychain in memory whose writes can be held back: while `holding`, each write waits until
// releaseAll(), and its value lands then, in the order the writes were made.
class HeldSecureStore final : public SecureStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString service, QString key) override
    {
        const auto it = items.constFind({service, key});
        if (it == items.constEnd())
            co_return std::nullopt;
        co_return it.value();
    }
    // While holding is set, the write parks on a gate appended to held and stores its value only
    // when released. Reads and removes are never held.
    QCoro::Task<void> write(QString service, QString key, QString value) override
    {
        if (holding) {
            Promise<void> gate;
            held.append(gate);
            co_await gate;
        }
        items.insert({service, key}, value);
    }
    QCoro::Task<void> remove(QString service, QString key) override
    {
        items.remove({service, key});
        co_return;
    }
    // holding is cleared first, so writes started later land at once. held is swapped out before
    // resolving, so it is empty by the time the parked writes resume.
    void releaseAll()
    {
        holding = false;
        for (Promise<void> &gate : std::exchange(held, {}))
            gate.resolve();
    }

    QHash<QPair<QString, QString>, QString> items;
    bool holding = false;
    QList<Promise<void>> held;
};

} // namespace

// The session repository against the real local cloud; the keychain is in memory here (the
// vault itself is tested against the real one).
class TestSessionRepository : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void restoreWithoutStoredSessionStaysSignedOut();
    void restoreValidatesTheStoredPair();
    void passwordSignInStoresTheTokensAndLogsNoSecret();
    void signInFailures_data();
    void signInFailures();
    void secondFactorWithTotpAndSingleUseRecoveryCode();
    void secondFactorWithAnotherMethodSendsNothing();
    void deviceApprovalPollsAfterOneSecondAndSignsIn();
    void deviceApprovalDefaultDelayAndRejection();
    void devicePollDelayIsClampedBeforeConversion_data();
    void devicePollDelayIsClampedBeforeConversion();
    void hugePollDelayWaitsAsLongAsTheTimerCan();
    void approvalFinishingDuringPasswordSignInLeavesOneSession();
    void registerChecksItsRulesBeforeSending_data();
    void registerChecksItsRulesBeforeSending();
    void loginWhileRegisterRunsDoesNothing();
    void concurrentUnauthorisedCallsShareOneRefresh();
    void callWithAlreadyReplacedTokenRetriesWithoutRefreshing();
    void refreshRefusedWith403SignsOutAndDeletesTheVaultItem();
    void lateRefreshRefusalKeepsTheNewerSession();
    void unauthorisedRetrySignsOutButServerErrorDoesNot_data();
    void unauthorisedRetrySignsOutButServerErrorDoesNot();
    void sessionReportingLoggedOutIsRefreshedThenSignedOut();
    void logoutRevokesTheServerSession();
    void offlineLogoutSignsOutLocallyWithTheNotice();
    void sessionReplyAfterLogoutIsIgnored();
    void authenticatedStreamRefreshesOnce();

private:
    void signIn(const QString &email = kPlain, const QString &password = kPlainPassword);
    std::optional<QJsonObject> vaultRecord() const;
    QString secondFactorCode();

    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<test::DevCloudFixture> m_cloud;
    std::unique_ptr<OrvaneApi> m_api;
    std::unique_ptr<test::MemorySecureStore> m_store;
    std::unique_ptr<SecureAuthVault> m_vault;
    std::unique_ptr<SessionRepository> m_session;
    std::unique_ptr<HeldSecureStore> m_heldStore;
};

void TestSessionRepository::init()
{
    m_network = std::make_unique<QNetworkAccessManager>();
    m_cloud = std::make_unique<test::DevCloudFixture>();
    QVERIFY(m_cloud->start());
    // Unlike the client test, the base URL is given without a trailing slash.
    m_api = std::make_unique<OrvaneApi>(m_network.get(), m_cloud->baseUrl());
    m_store = std::make_unique<test::MemorySecureStore>();
    m_vault = std::make_unique<SecureAuthVault>(m_store.get());
    m_session = std::make_unique<SessionRepository>(m_api.get(), m_vault.get());
}

// The repository goes before the vault, and the vault before either store, since each refers to
// the one below it. The held store exists only in one test.
void TestSessionRepository::cleanup()
{
    m_session.reset();
    m_vault.reset();
    m_store.reset();
    m_heldStore.reset();
    m_api.reset();
    m_cloud.reset();
    m_network.reset();
}

// Fails the test with the repository's error text if the sign-in did not end signed in.
void TestSessionRepository::signIn(const QString &email, const QString &password)
{
    test::await(m_session->login(email, password));
    QVERIFY2(m_session->signedIn(),
             qPrintable(m_session->error().value_or(QStringLiteral("no error"))));
}

// Reads the raw store item without going through the vault. A value that is not a JSON object
// comes back as an empty object.
std::optional<QJsonObject> TestSessionRepository::vaultRecord() const
{
    const auto it = m_store->items.constFind({SecureAuthVault::kService, SecureAuthVault::kKey});
    if (it == m_store->items.constEnd())
        return std::nullopt;
    return QJsonDocument::fromJson(it.value().toUtf8()).object();
}

// The fixture computes the currently valid one-time code for the second-factor account.
QString TestSessionRepository::secondFactorCode()
{
    return m_cloud->currentTotp(kSecond);
}

// With no stored item, restore finishes without any session request. It marks the state as checked
// and leaves no error.
void TestSessionRepository::restoreWithoutStoredSessionStaysSignedOut()
{
    QSignalSpy changed(m_session.get(), &SessionRepository::changed);
    QVERIFY(!m_session->checked());
    test::await(m_session->restore());
    QVERIFY(m_session->checked());
    QVERIFY(!m_session->busy());
    QVERIFY(!m_session->signedIn());
    QCOMPARE(m_session->error(), std::nullopt);
    QVERIFY(changed.count() >= 2); // busy, then done
    QCOMPARE(m_cloud->requestCount(endpoints::kSession.path()), 0);
}

// The pair comes from a direct login to the cloud and is stored as indented JSON, which the vault
// also accepts. restore then validates it and loads the user.
void TestSessionRepository::restoreValidatesTheStoredPair()
{
    const QJsonObject login = m_cloud->call(
            "POST",
            endpoints::kLogin.path(),
            {{key("email"), kPlain}, {key("password"), kPlainPassword}});
    const QJsonObject data = login.value(key("body")).toObject().value(key("data")).toObject();
    m_store->items.insert(
            {SecureAuthVault::kService, SecureAuthVault::kKey},
            QString::fromUtf8(
                    QJsonDocument(
                            QJsonObject{{key("accessToken"), data.value(key("accessToken"))},
                                        {key("refreshToken"), data.value(key("refreshToken"))}})
                            .toJson()));
    test::await(m_session->restore());
    QVERIFY(m_session->signedIn());
    QCOMPARE(m_session->userId(), std::optional<QString>(QStringLiteral("1")));
    QCOMPARE(m_session->user()->value(key("email")).toString(), kPlain);

    // A stored value that is not a JSON object is a failure of the operation, not a crash.
    m_session.reset();
    // The repository is rebuilt so that restore runs again, this time with an unparsable stored
    // value.
    m_store->items.insert({SecureAuthVault::kService, SecureAuthVault::kKey},
                          QStringLiteral("not json"));
    m_session = std::make_unique<SessionRepository>(m_api.get(), m_vault.get());
    test::await(m_session->restore());
    QVERIFY(!m_session->signedIn());
    QVERIFY(m_session->checked());
    // The vault's FormatError surfaces as the repository's generic secure-operation error rather
    // than an exception.
    QCOMPARE(m_session->error(),
             std::optional<QString>(
                     QStringLiteral("Güvenli oturum işlemi tamamlanamadı. Yeniden deneyin.")));
}

void TestSessionRepository::passwordSignInStoresTheTokensAndLogsNoSecret()
{
    test::DiagnosticCapture log;
    // The email has surrounding spaces that must be trimmed before sending, or the sign-in would
    // fail.
    signIn(QStringLiteral("  ") + kPlain + QStringLiteral(" "));
    QVERIFY(m_session->checked());
    QCOMPARE(m_session->userId(), std::optional<QString>(QStringLiteral("1")));
    const auto record = vaultRecord();
    QVERIFY(record);
    const QString access = record->value(key("accessToken")).toString();
    const QString refresh = record->value(key("refreshToken")).toString();
    QVERIFY(!access.isEmpty() && !refresh.isEmpty());
    // The token handed out for realtime use is the stored access token, and it is the bearer sent
    // on the session check.
    QCOMPARE(m_session->realtimeAccessToken(), std::optional<QString>(access));
    QCOMPARE(lastBearer(*m_cloud, endpoints::kSession.path()), QStringLiteral("Bearer ") + access);
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(access) && !line.contains(refresh)
                         && !line.contains(kPlainPassword),
                 qPrintable(line));
}

// The first three rows use accounts that exist in the fixture and need no fault. The last two
// replace the login reply: one with a success envelope carrying only "token" and no refresh token,
// and one with a 429.
void TestSessionRepository::signInFailures_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("error");
    QTest::newRow("wrong password")
            << kPlain << "nope" << QJsonObject() << QStringLiteral("E-posta veya parola hatalı.");
    QTest::newRow("unknown address")
            << "who@test.local"
            << "x" << QJsonObject() << QStringLiteral("E-posta veya parola hatalı.");
    QTest::newRow("blocking security step")
            << "blocked@test.local"
            << "blocked-password" << QJsonObject()
            << QStringLiteral("Orvane hesabınızdaki zorunlu güvenlik adımını tamamlayın.");
    QTest::newRow("reply without a refresh token")
            << kPlain << kPlainPassword
            << QJsonObject{{key("status"), 200},
                           {key("json"),
                            QJsonObject{{key("success"), true},
                                        {key("data"), QJsonObject{{key("token"), key("t")}}}}}}
            << QStringLiteral("Orvane geçerli bir oturum döndürmedi.");
    QTest::newRow("too many attempts")
            << kPlain << kPlainPassword
            << QJsonObject{{key("status"), 429}, {key("code"), key("rate_limited")}}
            << QStringLiteral("Çok fazla deneme yapıldı. Biraz sonra tekrar deneyin.");
}

// A row with an empty fault object sends the login unchanged.
void TestSessionRepository::signInFailures()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QJsonObject, fault);
    QFETCH(QString, error);
    if (!fault.isEmpty()) {
        fault.insert(key("path"), endpoints::kLogin.path());
        m_cloud->injectFault(fault);
    }
    test::await(m_session->login(email, password));
    QVERIFY(!m_session->signedIn());
    QVERIFY(!m_session->busy());
    QCOMPARE(m_session->error(), std::optional<QString>(error));
    // A failed sign-in stores nothing and keeps no tokens in memory.
    QCOMPARE(vaultRecord(), std::nullopt);
    QVERIFY(!m_session->hasTokens());
}

// The second account answers the password with a challenge listing three methods in this order,
// and nothing is stored until the second factor succeeds.
void TestSessionRepository::secondFactorWithTotpAndSingleUseRecoveryCode()
{
    test::await(m_session->login(kSecond, kSecondPassword));
    QVERIFY(!m_session->signedIn());
    QVERIFY(m_session->challenge());
    QCOMPARE(m_session->methods(),
             (QStringList{key("totp"), key("recovery_code"), key("device_approval")}));
    QCOMPARE(vaultRecord(), std::nullopt);

    // A wrong code sets the error but keeps the challenge open for another try.
    test::await(m_session->secondFactor(key("totp"), key("abcdef")));
    QCOMPARE(m_session->error(),
             std::optional<QString>(QStringLiteral("Doğrulama kodu geçersiz.")));
    QVERIFY(m_session->challenge());

    // The code is trimmed before sending; success clears the challenge and stores the pair.
    test::await(m_session->secondFactor(
            key("totp"), QStringLiteral(" ") + secondFactorCode() + QStringLiteral(" ")));
    QVERIFY(m_session->signedIn());
    QCOMPARE(m_session->challenge(), std::nullopt);
    QCOMPARE(m_session->userId(), std::optional<QString>(QStringLiteral("2")));
    QVERIFY(vaultRecord());

    // A recovery code works once.
    for (const bool firstUse : {true, false}) {
        test::await(m_session->login(kSecond, kSecondPassword));
        QVERIFY(m_session->challenge());
        QVERIFY(!m_session->signedIn());
        test::await(m_session->secondFactor(key("recovery_code"), key("aaaa-1111")));
        QCOMPARE(m_session->signedIn(), firstUse);
        if (!firstUse)
            QCOMPARE(m_session->error(),
                     std::optional<QString>(QStringLiteral("Doğrulama kodu geçersiz.")));
    }
}

// secondFactor sends a finish request only for a pending challenge and a method it handles. Calls
// with no challenge or with the other methods send nothing and leave the challenge in place.
void TestSessionRepository::secondFactorWithAnotherMethodSendsNothing()
{
    const QString finish = endpoints::kSecondFactorFinish.path();
    test::await(m_session->secondFactor(key("totp"), key("123456"))); // no challenge pending
    test::await(m_session->login(kSecond, kSecondPassword));
    for (const char *method : {"device_approval", "passkey", "sms"})
        test::await(m_session->secondFactor(key(method), key("123456")));
    QCOMPARE(m_cloud->requestCount(finish), 0);
    QVERIFY(m_session->challenge());
}

// The server asks to poll after 0 s, and the repository raises this to 1000 ms, matching
// devicePollSeconds(0) = 1. The first poll must not come before about 900 ms. Once approved, the
// session is signed in and pollDelayMs is -1, meaning no poll is scheduled.
void TestSessionRepository::deviceApprovalPollsAfterOneSecondAndSignsIn()
{
    const QString poll = endpoints::kLoginApprovalPoll.path();
    m_cloud->configure({{key("approvalPollAfterSeconds"), 0}});
    test::await(m_session->login(kSecond, kSecondPassword));
    test::await(m_session->requestDeviceApproval());
    QElapsedTimer sinceStart;
    sinceStart.start();
    QVERIFY(m_session->deviceApproval());
    QVERIFY(!m_session->busy()); // polling runs outside the operation wrapper
    QCOMPARE(m_session->notice(),
             std::optional<QString>(QStringLiteral(
                     "Güvenilir cihazınızdaki Orvane uygulamasından girişi onaylayın.")));
    QCOMPARE(m_session->pollDelayMs(), 1000);
    const QJsonArray started = m_cloud->requests(endpoints::kLoginApprovalStart.path());
    QCOMPARE(QJsonDocument::fromJson(
                     started.last().toObject().value(key("body")).toString().toUtf8())
                     .object()
                     .value(key("deviceName"))
                     .toString(),
             QStringLiteral("Orvane AI Desktop"));

    QVERIFY(test::waitUntil([&] { return m_cloud->requestCount(poll) >= 1; }, 5s));
    QVERIFY2(sinceStart.elapsed() >= 900, qPrintable(QString::number(sinceStart.elapsed())));
    QVERIFY(!m_session->signedIn());
    QVERIFY(m_session->deviceApproval()); // still pending

    m_cloud->decideApproval(key("approve"));
    QVERIFY(test::waitUntil([&] { return m_session->signedIn(); }, 5s));
    QCOMPARE(m_session->deviceApproval(), std::nullopt);
    QCOMPARE(m_session->challenge(), std::nullopt);
    QCOMPARE(m_session->pollDelayMs(), -1);
    QVERIFY(vaultRecord());
}

// A null poll interval falls back to 5 s. cancelChallenge stops polling and clears the approval
// and the notice. After a rejection, only the approval ends; the challenge stays for the other
// methods.
void TestSessionRepository::deviceApprovalDefaultDelayAndRejection()
{
    m_cloud->configure({{key("approvalPollAfterSeconds"), QJsonValue::Null}});
    test::await(m_session->login(kSecond, kSecondPassword));
    test::await(m_session->requestDeviceApproval());
    QCOMPARE(m_session->pollDelayMs(), 5000);
    m_session->cancelChallenge();
    QCOMPARE(m_session->pollDelayMs(), -1);
    QCOMPARE(m_session->deviceApproval(), std::nullopt);
    QCOMPARE(m_session->notice(), std::nullopt);

    m_cloud->configure({{key("approvalPollAfterSeconds"), 1}});
    test::await(m_session->login(kSecond, kSecondPassword));
    test::await(m_session->requestDeviceApproval());
    m_cloud->decideApproval(key("reject"));
    QVERIFY(test::waitUntil([&] { return !m_session->deviceApproval(); }, 5s));
    QCOMPARE(m_session->error(),
             std::optional<QString>(QStringLiteral("Giriş isteği reddedildi veya süresi doldu.")));
    QVERIFY(m_session->challenge()); // the other methods stay available
    QVERIFY(!m_session->signedIn());
    QCOMPARE(m_session->pollDelayMs(), -1);
}

// Non-numeric values and text that does not parse fall back to 5. Values at or below zero become
// 1. Fractions are cut toward zero, and numeric text is trimmed first. Clamping happens on the
// double before conversion, so 1e300 and "inf" give the maximum instead of overflowing qint64.
void TestSessionRepository::devicePollDelayIsClampedBeforeConversion_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<qint64>("seconds");
    const qint64 max = SessionRepository::kMaxDevicePollSeconds;
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << qint64(5);
    QTest::newRow("null") << QJsonValue() << qint64(5);
    QTest::newRow("boolean") << QJsonValue(true) << qint64(5);
    QTest::newRow("zero") << QJsonValue(0) << qint64(1);
    QTest::newRow("negative") << QJsonValue(-3) << qint64(1);
    QTest::newRow("fraction is cut") << QJsonValue(2.9) << qint64(2);
    QTest::newRow("numeric text") << QJsonValue(QStringLiteral(" 12 ")) << qint64(12);
    QTest::newRow("other text") << QJsonValue(QStringLiteral("soon")) << qint64(5);
    QTest::newRow("text nan") << QJsonValue(QStringLiteral("nan")) << qint64(5);
    QTest::newRow("text inf") << QJsonValue(QStringLiteral("inf")) << max;
    QTest::newRow("text -inf") << QJsonValue(QStringLiteral("-inf")) << qint64(1);
    QTest::newRow("far beyond qint64") << QJsonValue(1e300) << max;
    QTest::newRow("far below qint64") << QJsonValue(-1e300) << qint64(1);
    QTest::newRow("largest the timer holds") << QJsonValue(double(max)) << max;
    QTest::newRow("one above") << QJsonValue(double(max + 1)) << max;
}

void TestSessionRepository::devicePollDelayIsClampedBeforeConversion()
{
    QFETCH(QJsonValue, value);
    QFETCH(qint64, seconds);
    QCOMPARE(SessionRepository::devicePollSeconds(value), seconds);
}

// The injected start reply asks for a 1e300 s wait. The delay becomes the maximum seconds times
// 1000, which must still fit the int the timer takes.
void TestSessionRepository::hugePollDelayWaitsAsLongAsTheTimerCan()
{
    test::await(m_session->login(kSecond, kSecondPassword));
    m_cloud->injectFault(
            {{key("path"), endpoints::kLoginApprovalStart.path()},
             {key("status"), 200},
             {key("body"),
              key(R"({"success":true,"data":{"approvalID":"a","pollToken":"p","pollAfterSeconds":1e300}})")}});
    test::await(m_session->requestDeviceApproval());
    QVERIFY(m_session->deviceApproval());
    QCOMPARE(m_session->pollDelayMs(), int(SessionRepository::kMaxDevicePollSeconds * 1000));
}

void TestSessionRepository::approvalFinishingDuringPasswordSignInLeavesOneSession()
{
    // The keychain is slow here: the approved device sign-in is still being stored when the
    // user signs in with a password as someone else. Whatever order the two finish in, the
    // keychain, the tokens in memory and the validated user must all belong to the sign-in the
    // user made last.
    m_session.reset();
    // The session is rebuilt on a store whose writes can be parked, so the approval's store and
    // the password sign-in's store can be held and released together.
    m_heldStore = std::make_unique<HeldSecureStore>();
    m_vault = std::make_unique<SecureAuthVault>(m_heldStore.get());
    m_session = std::make_unique<SessionRepository>(m_api.get(), m_vault.get());

    m_cloud->configure({{key("approvalPollAfterSeconds"), 1}});
    test::await(m_session->login(kSecond, kSecondPassword));
    test::await(m_session->requestDeviceApproval());
    m_cloud->decideApproval(key("approve"));
    // Holding starts after the approval is decided, and the wait below confirms that exactly one
    // write, the approval's, is parked.
    m_heldStore->holding = true;
    QVERIFY(test::waitUntil([&] { return m_heldStore->held.size() == 1; },
                            5s)); // the approval's pair

    // The approval's session check (if it ever runs) answers late.
    m_cloud->injectFault({{key("path"), endpoints::kSession.path()}, {key("delayMs"), 600}});
    QCoro::Task<void> signingIn = m_session->login(kPlain, kPlainPassword);
    // Two login requests in total: the second account's earlier one and this password sign-in as
    // the plain account.
    QVERIFY(test::waitUntil([&] { return m_cloud->requestCount(endpoints::kLogin.path()) == 2; },
                            5s));
    // Give the password reply time to reach the keychain too.
    test::waitUntil([&] { return m_heldStore->held.size() == 2; }, 1s);
    m_heldStore->releaseAll();
    test::await(std::move(signingIn));
    // Leaves room for the 600 ms delayed session check and anything else the approval still had
    // running.
    test::spin(1200ms); // anything still running for the approval finishes

    QVERIFY2(m_session->signedIn(), qPrintable(m_session->error().value_or(QString())));
    // The plain account (id 1) must win, and the stored token must be one the fixture also
    // resolves to user 1, not a mix of the two sign-ins.
    QCOMPARE(m_session->userId(), std::optional<QString>(QStringLiteral("1")));
    const QJsonObject stored = QJsonDocument::fromJson(m_heldStore->items
                                                               .value({SecureAuthVault::kService,
                                                                       SecureAuthVault::kKey})
                                                               .toUtf8())
                                       .object();
    const QString access = stored.value(key("accessToken")).toString();
    QCOMPARE(m_session->realtimeAccessToken(), std::optional<QString>(access));
    const QJsonObject check = m_cloud->call("POST", endpoints::kSession.path(), {}, access);
    QCOMPARE(check.value(key("body"))
                     .toObject()
                     .value(key("data"))
                     .toObject()
                     .value(key("user"))
                     .toObject()
                     .value(key("id"))
                     .toInt(),
             1);
    QCOMPARE(m_session->challenge(), std::nullopt);
    QCOMPARE(m_session->deviceApproval(), std::nullopt);
}

// news is answered false in every row. The local checks need loaded rules and a true answer for
// each required policy, terms and "7" here. Only a request that passes both checks is sent, and
// then the server's rejection of a taken address is mapped to its text.
void TestSessionRepository::registerChecksItsRulesBeforeSending_data()
{
    QTest::addColumn<bool>("loadRules");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QStringList>("accepted");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("sent");
    QTest::newRow("rules not loaded")
            << false << "new@test.local" << QStringList{key("terms"), key("7")}
            << QStringLiteral("Önce kayıt kuralları yüklenmelidir.") << 0;
    QTest::newRow("numeric policy id not accepted")
            << true << "new@test.local" << QStringList{key("terms")}
            << QStringLiteral("Zorunlu sözleşmeleri onaylayın.") << 0;
    QTest::newRow("address taken")
            << true << kPlain << QStringList{key("terms"), key("7")}
            << QStringLiteral("Bu e-posta adresi zaten kayıtlı. Giriş yapabilirsiniz.") << 1;
}

void TestSessionRepository::registerChecksItsRulesBeforeSending()
{
    QFETCH(bool, loadRules);
    QFETCH(QString, email);
    QFETCH(QStringList, accepted);
    QFETCH(QString, error);
    QFETCH(int, sent);
    if (loadRules) {
        test::await(m_session->loadConfig());
        QCOMPARE(m_session->policies().size(), 3);
    }
    QHash<QString, bool> answers{{key("news"), false}};
    for (const QString &id : accepted)
        answers.insert(id, true);
    test::await(m_session->registerAccount(
            email, QStringLiteral("Yeni Kişi"), key("long-enough"), answers));
    QCOMPARE(m_session->error(), std::optional<QString>(error));
    QVERIFY(!m_session->signedIn());
    QCOMPARE(m_cloud->requestCount(endpoints::kRegister.path()), sent);
}

// registerAccount is delayed by 700 ms on the server, so the repository is busy. A login started
// meanwhile returns without sending anything. The registration then signs in as the new account
// and sends exactly the answers given as the policies object.
void TestSessionRepository::loginWhileRegisterRunsDoesNothing()
{
    test::await(m_session->loadConfig());
    m_cloud->injectFault({{key("path"), endpoints::kRegister.path()}, {key("delayMs"), 700}});
    QCoro::Task<void> registering = m_session->registerAccount(
            key("yeni@test.local"),
            QStringLiteral("Yeni Kişi"),
            key("long-enough"),
            {{key("terms"), true}, {key("7"), true}});
    QVERIFY(m_session->busy());
    test::await(m_session->login(kPlain, kPlainPassword)); // returns at once
    QCOMPARE(m_cloud->requestCount(endpoints::kLogin.path()), 0);
    test::await(std::move(registering));
    QVERIFY2(m_session->signedIn(), qPrintable(m_session->error().value_or(QString())));
    QCOMPARE(m_session->user()->value(key("email")).toString(), QStringLiteral("yeni@test.local"));
    const QJsonObject sent = QJsonDocument::fromJson(m_cloud->requests(endpoints::kRegister.path())
                                                             .last()
                                                             .toObject()
                                                             .value(key("body"))
                                                             .toString()
                                                             .toUtf8())
                                     .object();
    QCOMPARE(sent.value(key("policies")).toObject(),
             (QJsonObject{{key("terms"), true}, {key("7"), true}}));
}

// With the access token expired, two concurrent calls each get a 401 and wait on a single refresh,
// then retry with the new token. That makes four bootstrap requests and one refresh. The refresh
// token is rotated, and neither the old pair nor the new one appears in the log.
void TestSessionRepository::concurrentUnauthorisedCallsShareOneRefresh()
{
    signIn();
    const auto before = *vaultRecord();
    QCOMPARE(m_cloud->expireAccessTokens(kPlain), 1);
    m_cloud->resetRequests();
    test::DiagnosticCapture log;

    QCoro::Task<QJsonObject> first = m_session->authenticated(endpoints::kAppBootstrap);
    QCoro::Task<QJsonObject> second = m_session->authenticated(endpoints::kAppBootstrap);
    const QJsonObject a = test::await(std::move(first));
    const QJsonObject b = test::await(std::move(second));
    QCOMPARE(a.value(key("contexts")).toArray().size(), 2);
    QCOMPARE(b.value(key("activeContext")).toObject().value(key("accessID")).toInt(), 11);

    QCOMPARE(m_cloud->requestCount(kRefresh), 1);
    QCOMPARE(m_cloud->requestCount(kBootstrap), 4);
    const auto after = *vaultRecord();
    QVERIFY(after.value(key("refreshToken")) != before.value(key("refreshToken")));
    const QString fresh = QStringLiteral("Bearer ") + after.value(key("accessToken")).toString();
    QCOMPARE(lastBearer(*m_cloud, kBootstrap, 1), fresh);
    QCOMPARE(lastBearer(*m_cloud, kBootstrap, 2), fresh);
    QCOMPARE(m_session->realtimeAccessToken(),
             std::optional<QString>(after.value(key("accessToken")).toString()));
    for (const QString &line : log.lines()) {
        for (const QJsonObject &record : {before, after}) {
            QVERIFY2(!line.contains(record.value(key("accessToken")).toString())
                             && !line.contains(record.value(key("refreshToken")).toString()),
                     qPrintable(line));
        }
    }
}

// The slow call was sent with the old token, and its 401 arrives 700 ms later. By then the context
// switch has already refreshed, so the slow call retries with the current token and no second
// refresh happens. Its reply reflects the switch to accessID 12.
void TestSessionRepository::callWithAlreadyReplacedTokenRetriesWithoutRefreshing()
{
    signIn();
    m_cloud->expireAccessTokens(kPlain);
    m_cloud->resetRequests();
    // The slow call is sent with the old token, and its 401 arrives after the other call
    // refreshed.
    m_cloud->injectFault({{key("path"), kBootstrap}, {key("delayMs"), 700}});
    QCoro::Task<QJsonObject> slow = m_session->authenticated(endpoints::kAppBootstrap);
    QVERIFY(test::waitUntil([&] { return m_cloud->requestCount(kBootstrap) == 1; }, 5s));
    test::await(m_session->authenticated(endpoints::kContextSwitch, {{key("accessID"), 12}}));
    QCOMPARE(m_cloud->requestCount(kRefresh), 1);

    const QJsonObject reply = test::await(std::move(slow));
    QCOMPARE(reply.value(key("activeContext")).toObject().value(key("accessID")).toInt(), 12);
    QCOMPARE(m_cloud->requestCount(kRefresh), 1);
    QCOMPARE(m_cloud->requestCount(kBootstrap), 2);
    QVERIFY(m_session->signedIn());
}

// A 403 on refresh fails the call with that status and signs out completely: no tokens, no user,
// no vault item. The generation advances, and the call is not retried.
void TestSessionRepository::refreshRefusedWith403SignsOutAndDeletesTheVaultItem()
{
    signIn();
    const quint64 generation = m_session->generation();
    m_cloud->expireAccessTokens(kPlain);
    m_cloud->injectFault({{key("path"), kRefresh},
                          {key("status"), 403},
                          {key("code"), key("refresh_forbidden")}});
    try {
        test::await(m_session->authenticated(endpoints::kAppBootstrap));
        QFAIL("the call should fail");
    } catch (const AuthFailure &failure) {
        QCOMPARE(failure.httpStatus(), 403);
    }
    QVERIFY(!m_session->signedIn());
    QVERIFY(!m_session->hasTokens());
    QCOMPARE(m_session->user(), std::nullopt);
    QCOMPARE(vaultRecord(), std::nullopt);
    QVERIFY(m_session->generation() > generation);
    QCOMPARE(m_cloud->requestCount(kBootstrap), 1); // no retry without a token
}

// The refresh is held for 1 s and then refused. Meanwhile a session check naming user id 0 throws
// and drops the tokens, and the user signs in again. When the refusal finally arrives, it fails
// the old call but must leave the newer session and its stored pair untouched.
void TestSessionRepository::lateRefreshRefusalKeepsTheNewerSession()
{
    signIn();
    m_cloud->expireAccessTokens(kPlain);
    m_cloud->injectFault({{key("path"), kRefresh}, {key("delayMs"), 1000}, {key("status"), 403}});
    QCoro::Task<QJsonObject> call = m_session->authenticated(endpoints::kAppBootstrap);
    QVERIFY(test::waitUntil([&] { return m_cloud->requestCount(kRefresh) == 1; }, 5s));

    // While the refresh is out, the session ends another way and the user signs in again.
    m_cloud->injectFault(
            {{key("path"), endpoints::kSession.path()},
             {key("status"), 200},
             {key("json"),
              QJsonObject{{key("success"), true},
                          {key("data"),
                           QJsonObject{{key("loggedIn"), true},
                                       {key("user"), QJsonObject{{key("id"), 0}}}}}}}});
    QVERIFY_THROWS_EXCEPTION(AuthFailure, test::await(m_session->validateSession()));
    QVERIFY(!m_session->hasTokens());
    signIn();
    const auto fresh = vaultRecord();

    QVERIFY_THROWS_EXCEPTION(AuthFailure, test::await(std::move(call)));
    QVERIFY(m_session->signedIn());
    QVERIFY(m_session->hasTokens());
    QCOMPARE(vaultRecord(), fresh);
}

void TestSessionRepository::unauthorisedRetrySignsOutButServerErrorDoesNot_data()
{
    QTest::addColumn<int>("retryStatus");
    QTest::addColumn<bool>("staysSignedIn");
    QTest::newRow("401 on the retry") << 401 << false;
    QTest::newRow("500 on the retry") << 500 << true;
}

// Two faults are queued on bootstrap: first a 401 that triggers one refresh, then the retry's
// status. A 401 on the retry signs out and clears the vault, while a 500 fails the call but keeps
// the session.
void TestSessionRepository::unauthorisedRetrySignsOutButServerErrorDoesNot()
{
    QFETCH(int, retryStatus);
    QFETCH(bool, staysSignedIn);
    signIn();
    m_cloud->injectFault(
            {{key("path"), kBootstrap}, {key("status"), 401}, {key("code"), key("token_expired")}});
    m_cloud->injectFault({{key("path"), kBootstrap}, {key("status"), retryStatus}});
    try {
        test::await(m_session->authenticated(endpoints::kAppBootstrap));
        QFAIL("the call should fail");
    } catch (const AuthFailure &failure) {
        QCOMPARE(failure.httpStatus(), retryStatus);
    }
    QCOMPARE(m_cloud->requestCount(kRefresh), 1);
    QCOMPARE(m_cloud->requestCount(kBootstrap), 2);
    QCOMPARE(m_session->signedIn(), staysSignedIn);
    QCOMPARE(m_session->hasTokens(), staysSignedIn);
    QCOMPARE(vaultRecord().has_value(), staysSignedIn);
}

// The session check answers loggedIn false twice. The first answer leads to one refresh and a
// second check, and the second answer signs out. validateSession then returns without throwing.
void TestSessionRepository::sessionReportingLoggedOutIsRefreshedThenSignedOut()
{
    signIn();
    m_cloud->injectFault({{key("path"), endpoints::kSession.path()},
                          {key("count"), 2},
                          {key("status"), 200},
                          {key("json"),
                           QJsonObject{{key("success"), true},
                                       {key("data"), QJsonObject{{key("loggedIn"), false}}}}}});
    test::await(m_session->validateSession()); // the sign-out itself ends the check quietly
    QCOMPARE(m_cloud->requestCount(kRefresh), 1);
    QVERIFY(!m_session->signedIn());
    QCOMPARE(vaultRecord(), std::nullopt);
}

// Logout sends the refresh token in the body, and afterwards the cloud refuses that token with
// 401, showing the server side was revoked.
void TestSessionRepository::logoutRevokesTheServerSession()
{
    signIn();
    const QString refresh = vaultRecord()->value(key("refreshToken")).toString();
    test::await(m_session->logout());
    QVERIFY(!m_session->signedIn());
    QCOMPARE(m_session->notice(), std::nullopt);
    QCOMPARE(m_session->error(), std::nullopt);
    QCOMPARE(vaultRecord(), std::nullopt);
    const QJsonObject sent = QJsonDocument::fromJson(m_cloud->requests(endpoints::kLogout.path())
                                                             .last()
                                                             .toObject()
                                                             .value(key("body"))
                                                             .toString()
                                                             .toUtf8())
                                     .object();
    QCOMPARE(sent.value(key("refreshToken")).toString(), refresh);
    QCOMPARE(m_cloud->call("POST", kRefresh, {{key("refreshToken"), refresh}})
                     .value(key("status"))
                     .toInt(),
             401);
}

// With the server stopped, logout still clears the local session and the vault. It reports a
// notice, not an error, that the server-side revocation could not be confirmed.
void TestSessionRepository::offlineLogoutSignsOutLocallyWithTheNotice()
{
    signIn();
    m_cloud->stop();
    test::await(m_session->logout());
    QVERIFY(!m_session->signedIn());
    QVERIFY(!m_session->busy());
    QVERIFY(!m_session->hasTokens());
    QCOMPARE(vaultRecord(), std::nullopt);
    QCOMPARE(m_session->error(), std::nullopt);
    QCOMPARE(m_session->notice(),
             std::optional<QString>(QStringLiteral(
                     "Bu cihazdaki oturum kapatıldı. Sunucudaki oturumun iptali bağlantı "
                     "nedeniyle doğrulanamadı.")));
}

// The validation's session check is delayed by 800 ms and reports the user signed in. The wait for
// two session requests means the sign-in's check and this one were both sent. The logout that
// happens first must win, and the late reply must restore neither the user nor the tokens.
void TestSessionRepository::sessionReplyAfterLogoutIsIgnored()
{
    signIn();
    m_cloud->injectFault(
            {{key("path"), endpoints::kSession.path()},
             {key("delayMs"), 800},
             {key("status"), 200},
             {key("json"),
              QJsonObject{{key("success"), true},
                          {key("data"),
                           QJsonObject{{key("loggedIn"), true},
                                       {key("user"), QJsonObject{{key("id"), 1}}}}}}}});
    QCoro::Task<void> validating = m_session->validateSession();
    QVERIFY(test::waitUntil([&] { return m_cloud->requestCount(endpoints::kSession.path()) == 2; },
                            5s));
    test::await(m_session->logout());
    QVERIFY(!m_session->signedIn());
    test::await(std::move(validating));
    QVERIFY(!m_session->signedIn());
    QCOMPARE(m_session->user(), std::nullopt);
    QCOMPARE(m_session->error(), std::nullopt);
    QVERIFY(!m_session->hasTokens());
}

// The first stream attempt gets a 401, which leads to one refresh and one retry with the new
// bearer, and the retry succeeds. Later, two refusals in a row end in the session-expired text
// with status 401, and the session is signed out with the vault cleared.
void TestSessionRepository::authenticatedStreamRefreshesOnce()
{
    signIn();
    const QString path = endpoints::kUpdatesDownload.path();
    m_cloud->injectFault(
            {{key("path"), path}, {key("status"), 401}, {key("code"), key("token_expired")}});
    m_cloud->injectFault({{key("path"), path},
                          {key("status"), 200},
                          {key("body"), key("package-bytes")},
                          {key("contentType"), key("application/octet-stream")}});
    auto response = test::await(m_session->authenticatedStream({{key("artifactID"), 9}}, 0));
    QCOMPARE(response->status(), 200);
    QByteArray body;
    while (const auto chunk = test::await(response->readChunk()))
        body += *chunk;
    QCOMPARE(body, QByteArray("package-bytes"));
    QCOMPARE(m_cloud->requestCount(kRefresh), 1);
    QCOMPARE(m_cloud->requestCount(path), 2);
    QCOMPARE(lastBearer(*m_cloud, path),
             QStringLiteral("Bearer ") + vaultRecord()->value(key("accessToken")).toString());

    // Refused twice: signed out.
    m_cloud->injectFault({{key("path"), path}, {key("status"), 401}, {key("count"), 2}});
    try {
        test::await(m_session->authenticatedStream({{key("artifactID"), 9}}, 0));
        QFAIL("expected a failure");
    } catch (const AuthFailure &failure) {
        QCOMPARE(failure.message(),
                 QStringLiteral("Orvane oturumu sona erdi. Yeniden giriş yapın."));
        QCOMPARE(failure.httpStatus(), 401);
    }
    QVERIFY(!m_session->signedIn());
    QCOMPARE(vaultRecord(), std::nullopt);
}

ORVANE_TEST_MAIN(TestSessionRepository)
#include "tst_sessionrepository.moc"
