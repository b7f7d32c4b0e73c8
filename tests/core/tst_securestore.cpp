/*
 * Tests KeychainSecureStore against the session's real Secret Service over D-Bus. It checks that
 * values read back, overwrite and delete, that separate services and keys do not collide, and that
 * a locked keyring is a failure while a missing item still reads as absent. SessionKeyring finds
 * the default collection and locks or unlocks it directly. It unlocks through the keyring daemon's
 * internal call with the test session's known password, so no prompt appears. ServiceSecret and
 * its streaming operators give D-Bus the struct layout that call expects. Each test removes what
 * it wrote, since the keyring is shared.
 */
#include <core/securestore.h>

#include <testsupport.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QScopeGuard>

using namespace orvane;

namespace {

// A secret as the Secret Service passes it: (session, parameters, value, content type).
struct ServiceSecret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// Fields are streamed in the Secret Service's secret struct order. The D-Bus signature comes from
// this order, and the reader below must use the same order.
QDBusArgument &operator<<(QDBusArgument &argument, const ServiceSecret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ServiceSecret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace

// The metatype lets QVariant hold a ServiceSecret, which the unlock call needs for its argument;
// qDBusRegisterMetaType in SessionKeyring then binds it to the operators above.
Q_DECLARE_METATYPE(ServiceSecret)

namespace {

// The session keyring, locked and unlocked the way a user (or a screen lock) does it, without a
// prompt: the test session's keyring password is known.
class SessionKeyring
{
public:
    SessionKeyring()
        : m_service(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                    QStringLiteral("org.freedesktop.Secret.Service"), QDBusConnection::sessionBus())
    {
        qDBusRegisterMetaType<ServiceSecret>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        // If the alias call fails, m_collection stays empty and isValid reports false.
        const QDBusReply<QDBusObjectPath> alias = m_service.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
        if (alias.isValid())
            m_collection = alias.value();
    }
    // The Secret Service answers "/" for an alias that is not set, so both an empty path and "/"
    // count as no collection.
    bool isValid() const { return !m_collection.path().isEmpty() && m_collection.path() != u"/"; }

    bool lock()
    {
        // Only whether the call got a normal reply is checked, not which objects it reports as
        // locked.
        const QDBusMessage reply = m_service.call(QStringLiteral("Lock"),
                                                  QVariant::fromValue(QList<QDBusObjectPath>{m_collection}));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    bool unlock()
    {
        // A plain session sends the password as raw bytes tied to a session path. The second reply
        // argument is that session's path, hence the size check.
        const QDBusMessage opened = m_service.call(QStringLiteral("OpenSession"), QStringLiteral("plain"),
                                                   QVariant::fromValue(QDBusVariant(QString())));
        if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
            return false;
        const auto session = opened.arguments().at(1).value<QDBusObjectPath>();
        QDBusInterface internal(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                                QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                                QDBusConnection::sessionBus());
        // Parameters stay empty because a plain session has no encryption parameters.
        const ServiceSecret password{session, {}, QByteArrayLiteral("orvane-test-keyring"), QStringLiteral("text/plain")};
        const QDBusMessage reply = internal.call(QStringLiteral("UnlockWithMasterPassword"),
                                                 QVariant::fromValue(m_collection), QVariant::fromValue(password));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

private:
    QDBusInterface m_service;
    QDBusObjectPath m_collection;
};

} // namespace

// Runs against the real keychain (Secret Service inside the test session).
class TestSecureStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTripsAndDeletes();
    void servicesAndKeysAreSeparate();
    void aLockedItemIsAFailureNotMissing();
};

void TestSecureStore::roundTripsAndDeletes()
{
    KeychainSecureStore store;
    const QString service = QStringLiteral("com.orvane.orvaneAi.test");
    const QString key = QStringLiteral("round_trip");
    // Removing first clears anything left by an earlier run, so the missing-item read starts from
    // a known state.
    test::await(store.remove(service, key));
    QCOMPARE(test::await(store.read(service, key)), std::nullopt);

    // The non-ASCII letters and typographic punctuation check that text round-trips without
    // encoding loss.
    const QString value = QStringLiteral(R"({"token":"çğıöşü ’…","n":1})");
    test::await(store.write(service, key, value));
    QCOMPARE(test::await(store.read(service, key)), std::optional<QString>(value));
    // Writing to an existing key replaces its value; it neither fails nor adds a second item.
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
    // The same key under two services, plus a second key under one service, covers separation
    // along both service and key.
    test::await(store.write(a, QStringLiteral("k"), QStringLiteral("in a")));
    test::await(store.write(b, QStringLiteral("k"), QStringLiteral("in b")));
    test::await(store.write(a, QStringLiteral("k2"), QStringLiteral("other key")));
    QCOMPARE(*test::await(store.read(a, QStringLiteral("k"))), QStringLiteral("in a"));
    QCOMPARE(*test::await(store.read(b, QStringLiteral("k"))), QStringLiteral("in b"));
    // b's "k" and a's "k2" must survive this, so deletion matches on both service and key.
    test::await(store.remove(a, QStringLiteral("k")));
    QCOMPARE(*test::await(store.read(b, QStringLiteral("k"))), QStringLiteral("in b"));
    QCOMPARE(*test::await(store.read(a, QStringLiteral("k2"))), QStringLiteral("other key"));
    // a's "k" was already removed above; this clears the rest.
    for (const auto &[s, k] : {std::pair{a, QStringLiteral("k2")}, std::pair{b, QStringLiteral("k")}})
        test::await(store.remove(s, k));
}

void TestSecureStore::aLockedItemIsAFailureNotMissing()
{
    KeychainSecureStore store;
    const QString service = QStringLiteral("com.orvane.orvaneAi.test.locked");
    test::await(store.write(service, QStringLiteral("present"), QStringLiteral("kept")));
    // This makes sure "absent" is missing before the keyring is locked.
    test::await(store.remove(service, QStringLiteral("absent")));

    SessionKeyring keyring;
    // Without a default collection there is nothing to lock, so the test stops here.
    QVERIFY(keyring.isValid());
    QVERIFY(keyring.lock());
    // Other tests share the session's keyring: it is unlocked again whatever happens here.
    auto unlockAgain = qScopeGuard([&keyring] { keyring.unlock(); });
    // The unlock prompt cannot be shown here, which the keychain reports like a dismissed one.
    try {
        test::await(store.read(service, QStringLiteral("present")));
        QFAIL("a locked item must not read as missing");
    } catch (const SecureStoreError &error) {
        // The detail must mention the lock, which tells this failure apart from other store
        // errors; it is printed if the check fails.
        QVERIFY2(error.detail().contains(u"locked"), qPrintable(error.detail()));
    }
    // An item that does not exist is still missing, locked keyring or not.
    QCOMPARE(test::await(store.read(service, QStringLiteral("absent"))), std::nullopt);

    // The guard is dismissed so that the checked unlock below is the only one that runs.
    unlockAgain.dismiss();
    QVERIFY(keyring.unlock());
    // The item written before locking reads back unchanged, so locking lost nothing.
    QCOMPARE(test::await(store.read(service, QStringLiteral("present"))), std::optional<QString>(QStringLiteral("kept")));
    test::await(store.remove(service, QStringLiteral("present")));
}

ORVANE_TEST_MAIN(TestSecureStore)
#include "tst_securestore.moc"
