#include <cloud/orvaneapi.h>
#include <cloud/secureauthvault.h>
#include <cloud/sessionrepository.h>
#include <core/securestore.h>

#include <devcloudfixture.h>
#include <testsupport.h>

#include <QJsonDocument>
#include <QNetworkAccessManager>

using namespace orvane;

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

private:
    KeychainSecureStore m_store;
};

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
    QCOMPARE(test::await(vault.read()), std::nullopt);

    test::await(vault.write({QStringLiteral("access-1"), QStringLiteral("refresh-1")}));
    const QJsonObject expected{{QStringLiteral("accessToken"), QStringLiteral("access-1")},
                               {QStringLiteral("refreshToken"), QStringLiteral("refresh-1")}};
    QCOMPARE(test::await(vault.read()), std::optional<QJsonObject>(expected));
    const auto raw = test::await(m_store.read(SecureAuthVault::kService, SecureAuthVault::kKey));
    QCOMPARE(raw, std::optional<QString>(QStringLiteral(R"({"accessToken":"access-1","refreshToken":"refresh-1"})")));

    test::await(vault.write({QStringLiteral("access-2"), QStringLiteral("refresh-2")}));
    QCOMPARE(test::await(vault.read())->value(QStringLiteral("refreshToken")).toString(), QStringLiteral("refresh-2"));

    test::await(vault.remove());
    QCOMPARE(test::await(vault.read()), std::nullopt);
    test::await(vault.remove());
}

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

void TestSecureAuthVault::signedInSessionSurvivesARestart()
{
    QNetworkAccessManager network;
    test::DevCloudFixture cloud;
    QVERIFY(cloud.start());
    OrvaneApi api(&network, cloud.baseUrl());
    SecureAuthVault vault(&m_store);
    {
        SessionRepository session(&api, &vault);
        test::await(session.login(QStringLiteral("plain@test.local"), QStringLiteral("plain-password")));
        QVERIFY(session.signedIn());
    }
    SessionRepository restarted(&api, &vault);
    test::await(restarted.restore());
    QVERIFY(restarted.signedIn());
    QCOMPARE(restarted.userId(), std::optional<QString>(QStringLiteral("1")));
    test::await(restarted.logout());
    QCOMPARE(test::await(vault.read()), std::nullopt);
}

ORVANE_TEST_MAIN(TestSecureAuthVault)
#include "tst_secureauthvault.moc"
