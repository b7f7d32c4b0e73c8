// The keychain when its Secret Service answers only after the caller stopped waiting (a prompt
// answered late): the call fails on time, and the job it abandoned lives until the late answer
// has reached it. The test runs its own bus, so that nothing else sees the slow service.

#include <core/securestore.h>

#include <testsupport.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// Takes every call to the Secret Service's name and answers each with an error after `delay`.
class LateSecretService final : public QDBusVirtualObject
{
public:
    explicit LateSecretService(std::chrono::milliseconds delay)
        : m_delay(delay)
    {}

    int calls = 0;
    int answered = 0;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        ++calls;
        message.setDelayedReply(true);
        QTimer::singleShot(m_delay, this, [this, message, connection] {
            ++answered;
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                     QStringLiteral("answered too late")));
        });
        return true;
    }

private:
    std::chrono::milliseconds m_delay;
};

} // namespace

class TestSecureStoreTimeout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void anAbandonedJobLivesUntilTheLateAnswer();

private:
    QProcess m_bus;
    LateSecretService m_service{1500ms};
};

void TestSecureStoreTimeout::initTestCase()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        ORVANE_MISSING_REAL_PART("dbus-daemon is not installed");
    m_bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QVERIFY(m_bus.waitForStarted(5000));
    QVERIFY(test::waitUntil([this] { return m_bus.canReadLine(); }, 10s));
    const QByteArray address = m_bus.readLine().trimmed();
    // Before anything in this process has used the session bus: the keychain's back end finds
    // it through this variable.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QDBusConnection connection = QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("late"));
    QVERIFY(connection.isConnected());
    QVERIFY(connection.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &m_service, QDBusConnection::SubPath));
    QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.secrets")));
}

void TestSecureStoreTimeout::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("late"));
    m_bus.terminate();
    m_bus.waitForFinished(5000);
}

void TestSecureStoreTimeout::anAbandonedJobLivesUntilTheLateAnswer()
{
    KeychainSecureStore store(200ms);
    try {
        test::await(store.read(QStringLiteral("com.orvane.orvaneAi.test"), QStringLiteral("slow")), 10s);
        QFAIL("the read must time out");
    } catch (const SecureStoreError &error) {
        QCOMPARE(error.detail(), QStringLiteral("keychain read timed out"));
    }
    QVERIFY(m_service.calls > 0);
    QCOMPARE(KeychainSecureStore::abandonedJobs(), 1);

    // The late answer reaches the job that was kept for it; then the job goes.
    QVERIFY(test::waitUntil([] { return KeychainSecureStore::abandonedJobs() == 0; }, 30s));
    QVERIFY(m_service.answered > 0);
    test::spin(200ms);
}

ORVANE_TEST_MAIN(TestSecureStoreTimeout)
#include "tst_securestoretimeout.moc"
