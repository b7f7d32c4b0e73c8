/*
 * Tests the session vault, which stores one access/refresh pair as a compact JSON object under a
 * fixed service and key of a SecureStore. Most tests use the system keychain store, and init() and
 * cleanup() remove that one item around each test. One test uses an in-memory store that delays
 * each operation by its own amount, so later calls could finish first, and checks that the vault
 * still applies operations in call order. Another goes through the session repository and the
 * local cloud to show a sign-in survives into a new repository instance.
 */
#include <cloud/orvaneapi.h>
#include <cloud/secureauthvault.h>
#include <cloud/sessionrepository.h>
#include <core/securestore.h>

#include <devcloudfixture.h>
#include <testsupport.h>

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTimer>

#include <vector>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// A keychain that finishes each request after its own delay, so that requests made one after
// the other may finish in the opposite order; a request's effect lands when it finishes.
class SlowSecureStore final : public SecureStore
{
public:
    // The lookup happens after the pause, so it sees whatever has landed by the time its own timer
    // fires.
    QCoro::Task<std::optional<QString>> read(QString service, QString key) override
    {
        co_await pause();
        co_return items.contains({service, key})
                ? std::optional<QString>(items.value({service, key}))
                : std::nullopt;
    }
    QCoro::Task<void> write(QString service, QString key, QString value) override
    {
        co_await pause();
        items.insert({service, key}, value);
    }
    QCoro::Task<void> remove(QString service, QString key) override
    {
        co_await pause();
        items.remove({service, key});
    }

    // Consumed from the front, one per store operation in the order the operations start. Once the
    // list is empty, every pause is 0 ms.
    QList<std::chrono::milliseconds> delays;
    QHash<QPair<QString, QString>, QString> items;

private:
    // Resolves a promise from a single-shot timer. Because the pause comes before an operation's
    // effect, each effect lands when its own delay runs out.
    QCoro::Task<void> pause()
    {
        Promise<void> done;
        QTimer::singleShot(delays.isEmpty() ? 0ms : delays.takeFirst(),
                           [done]() mutable { done.resolve(); });
        co_await done;
    }
};

} // namespace

// The session vault against the real keychain (Secret Service inside the test session).
class TestSecureAuthVault : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void writesReadsAndDeletesTheOneItem();
    void valueThatIsNotAnObjectFailsTheRead_data();
    void valueThatIsNotAnObjectFailsTheRead();
    void signedInSessionSurvivesARestart();
    void operationsTakeEffectInTheOrderCalled();
    void concurrentWritesToTheRealKeychainKeepTheLast();

private:
    KeychainSecureStore m_store;
};

// Clears any item left from an earlier run so that reads start empty.
void TestSecureAuthVault::init()
{
    test::await(m_store.remove(SecureAuthVault::kService, SecureAuthVault::kKey));
}

void TestSecureAuthVault::cleanup()
{
    test::await(m_store.remove(SecureAuthVault::kService, SecureAuthVault::kKey));
}

void TestSecureAuthVault::writesReadsAndDeletesTheOneItem()
{
    QCOMPARE(SecureAuthVault::kService, QStringLiteral("com.orvane.orvaneAi.auth"));
    QCOMPARE(SecureAuthVault::kKey, QStringLiteral("orvane_ai_session_v1"));
    SecureAuthVault vault(&m_store);
    // With nothing stored, read yields an empty optional rather than throwing.
    QCOMPARE(test::await(vault.read()), std::nullopt);

    test::await(vault.write({QStringLiteral("access-1"), QStringLiteral("refresh-1")}));
    const QJsonObject expected{{QStringLiteral("accessToken"), QStringLiteral("access-1")},
                               {QStringLiteral("refreshToken"), QStringLiteral("refresh-1")}};
    QCOMPARE(test::await(vault.read()), std::optional<QJsonObject>(expected));
    const auto raw = test::await(m_store.read(SecureAuthVault::kService, SecureAuthVault::kKey));
    // The raw keychain value is compact JSON with accessToken before refreshToken.
    QCOMPARE(raw,
             std::optional<QString>(
                     QStringLiteral(R"({"accessToken":"access-1","refreshToken":"refresh-1"})")));

    // A second write replaces the first under the same key.
    test::await(vault.write({QStringLiteral("access-2"), QStringLiteral("refresh-2")}));
    QCOMPARE(test::await(vault.read())->value(QStringLiteral("refreshToken")).toString(),
             QStringLiteral("refresh-2"));

    test::await(vault.remove());
    QCOMPARE(test::await(vault.read()), std::nullopt);
    // Removing when nothing is stored must complete without an error.
    test::await(vault.remove());
}

// None of these values parses to a JSON object. Each must make read throw FormatError instead of
// returning an empty result.
void TestSecureAuthVault::valueThatIsNotAnObjectFailsTheRead_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("not JSON") << QStringLiteral("access-1");
    QTest::newRow("a JSON list") << QStringLiteral(R"(["a","b"])");
    QTest::newRow("a JSON string") << QStringLiteral(R"("a")");
}

void TestSecureAuthVault::valueThatIsNotAnObjectFailsTheRead()
{
    QFETCH(QString, stored);
    test::await(m_store.write(SecureAuthVault::kService, SecureAuthVault::kKey, stored));
    SecureAuthVault vault(&m_store);
    QVERIFY_THROWS_EXCEPTION(FormatError, test::await(vault.read()));
}

// The first repository signs in and is destroyed. A second repository built on the same vault
// restores from it and validates with the cloud; user id "1" is the plain account. Logging out
// empties the vault.
void TestSecureAuthVault::signedInSessionSurvivesARestart()
{
    QNetworkAccessManager network;
    test::DevCloudFixture cloud;
    QVERIFY(cloud.start());
    OrvaneApi api(&network, cloud.baseUrl());
    SecureAuthVault vault(&m_store);
    {
        SessionRepository session(&api, &vault);
        test::await(session.login(QStringLiteral("plain@test.local"),
                                  QStringLiteral("plain-password")));
        QVERIFY(session.signedIn());
    }
    SessionRepository restarted(&api, &vault);
    test::await(restarted.restore());
    QVERIFY(restarted.signedIn());
    QCOMPARE(restarted.userId(), std::optional<QString>(QStringLiteral("1")));
    test::await(restarted.logout());
    QCOMPARE(test::await(vault.read()), std::nullopt);
}

// The delays are 300, 150, 0 and 0 ms. If the four calls reached the store at once, access-3 would
// land first, the remove at 150 ms and access-1 at 300 ms, leaving refresh-1 stored. The expected
// refresh-3 shows the vault runs each operation only after the previous one finished.
void TestSecureAuthVault::operationsTakeEffectInTheOrderCalled()
{
    SlowSecureStore store;
    store.delays = {300ms, 150ms, 0ms, 0ms};
    SecureAuthVault vault(&store);
    auto first = vault.write({QStringLiteral("access-1"), QStringLiteral("refresh-1")});
    auto removed = vault.remove();
    auto last = vault.write({QStringLiteral("access-3"), QStringLiteral("refresh-3")});
    auto read = vault.read();
    test::await(std::move(first));
    test::await(std::move(removed));
    test::await(std::move(last));
    // The read was called after the last write and sees it.
    QCOMPARE(test::await(std::move(read))->value(QStringLiteral("accessToken")).toString(),
             QStringLiteral("access-3"));
    QCOMPARE(QJsonDocument::fromJson(
                     store.items.value({SecureAuthVault::kService, SecureAuthVault::kKey}).toUtf8())
                     .object()
                     .value(QStringLiteral("refreshToken"))
                     .toString(),
             QStringLiteral("refresh-3"));
}

// All five writes are started before any is awaited. The keychain must end up holding the one
// called last.
void TestSecureAuthVault::concurrentWritesToTheRealKeychainKeepTheLast()
{
    SecureAuthVault vault(&m_store);
    std::vector<QCoro::Task<void>> writes;
    for (int i = 1; i <= 5; ++i)
        writes.push_back(vault.write(
                {QStringLiteral("access-%1").arg(i), QStringLiteral("refresh-%1").arg(i)}));
    for (QCoro::Task<void> &write : writes)
        test::await(std::move(write));
    QCOMPARE(test::await(vault.read())->value(QStringLiteral("accessToken")).toString(),
             QStringLiteral("access-5"));
}

ORVANE_TEST_MAIN(TestSecureAuthVault)
#include "tst_secureauthvault.moc"
