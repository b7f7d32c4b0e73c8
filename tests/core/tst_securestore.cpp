#include <core/securestore.h>

#include <testsupport.h>

using namespace orvane;

// Runs against the real keychain (Secret Service inside the test session).
class TestSecureStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTripsAndDeletes();
    void servicesAndKeysAreSeparate();
};

void TestSecureStore::roundTripsAndDeletes()
{
    KeychainSecureStore store;
    const QString service = QStringLiteral("com.orvane.orvaneAi.test");
    const QString key = QStringLiteral("round_trip");
    test::await(store.remove(service, key));
    QCOMPARE(test::await(store.read(service, key)), std::nullopt);

    const QString value = QStringLiteral(R"({"token":"çğıöşü ’…","n":1})");
    test::await(store.write(service, key, value));
    QCOMPARE(test::await(store.read(service, key)), std::optional<QString>(value));
    test::await(store.write(service, key, QStringLiteral("second")));
    QCOMPARE(test::await(store.read(service, key)), std::optional<QString>(QStringLiteral("second")));

    test::await(store.remove(service, key));
    QCOMPARE(test::await(store.read(service, key)), std::nullopt);
    // Deleting what is not there is not an error.
    test::await(store.remove(service, key));
}

void TestSecureStore::servicesAndKeysAreSeparate()
{
    KeychainSecureStore store;
    const QString a = QStringLiteral("com.orvane.orvaneAi.test.a");
    const QString b = QStringLiteral("com.orvane.orvaneAi.test.b");
    test::await(store.write(a, QStringLiteral("k"), QStringLiteral("in a")));
    test::await(store.write(b, QStringLiteral("k"), QStringLiteral("in b")));
    test::await(store.write(a, QStringLiteral("k2"), QStringLiteral("other key")));
    QCOMPARE(*test::await(store.read(a, QStringLiteral("k"))), QStringLiteral("in a"));
    QCOMPARE(*test::await(store.read(b, QStringLiteral("k"))), QStringLiteral("in b"));
    test::await(store.remove(a, QStringLiteral("k")));
    QCOMPARE(*test::await(store.read(b, QStringLiteral("k"))), QStringLiteral("in b"));
    QCOMPARE(*test::await(store.read(a, QStringLiteral("k2"))), QStringLiteral("other key"));
    for (const auto &[s, k] : {std::pair{a, QStringLiteral("k2")}, std::pair{b, QStringLiteral("k")}})
        test::await(store.remove(s, k));
}

ORVANE_TEST_MAIN(TestSecureStore)
#include "tst_securestore.moc"
