// The mirror key vault against the real keychain (Secret Service inside the test session).
#include "testsupport.h"

#include <core/securerandom.h>
#include <core/securestore.h>
#include <mirror/securemirrorkeyvault.h>

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QCoro::Task<QList<QByteArray>> concurrentFirstUse(SecureMirrorKeyVault vault, QString account)
{
    // Both calls start before either has written the new key.
    QCoro::Task<QByteArray> first = vault.keyFor(account, 5);
    QCoro::Task<QByteArray> second = vault.keyFor(account, 5);
    QList<QByteArray> keys;
    keys.append(co_await std::move(first));
    keys.append(co_await std::move(second));
    co_return keys;
}

} // namespace

class TestSecureMirrorKeyVault final : public QObject
{
    Q_OBJECT

private:
    KeychainSecureStore m_keychain;
    // A fresh account per run, so that items of an earlier run cannot answer for this one.
    const QString m_account = u"vault-test-"_s + secureRandomHex(12);
    QStringList m_items;

    QString item(qint64 workspace)
    {
        const QString key = SecureMirrorKeyVault::itemKey(m_account, workspace);
        if (!m_items.contains(key))
            m_items.append(key);
        return key;
    }

private Q_SLOTS:
    void cleanupTestCase()
    {
        for (const QString &key : std::as_const(m_items))
            await(m_keychain.remove(SecureMirrorKeyVault::kService, key));
    }

    void createsOneRandomKeyPerWorkspaceAndKeepsIt()
    {
        SecureMirrorKeyVault vault(&m_keychain);
        const QByteArray first = await(vault.keyFor(m_account, 1));
        QCOMPARE(first.size(), 32);
        QCOMPARE(item(1), u"workspace_"_s + m_account + u"_1"_s);

        const std::optional<QString> stored = await(
                m_keychain.read(SecureMirrorKeyVault::kService, item(1)));
        QVERIFY(stored);
        // Base64url with padding: 32 bytes are 44 characters ending in one '='.
        QCOMPARE(stored->size(), 44);
        QVERIFY(stored->endsWith(u'='));
        QVERIFY(!stored->contains(u'+') && !stored->contains(u'/'));
        QCOMPARE(QByteArray::fromBase64(stored->toLatin1(), QByteArray::Base64UrlEncoding), first);

        QCOMPARE(await(SecureMirrorKeyVault(&m_keychain).keyFor(m_account, 1)), first);
        const QByteArray other = await(vault.keyFor(m_account, 2));
        item(2);
        QCOMPARE(other.size(), 32);
        QVERIFY(other != first);
    }

    void concurrentFirstCallsAgreeOnOneKey()
    {
        const QList<QByteArray> keys = await(
                concurrentFirstUse(SecureMirrorKeyVault(&m_keychain), m_account));
        item(5);
        QCOMPARE(keys.size(), 2);
        QCOMPARE(keys.at(0), keys.at(1));
        QCOMPARE(await(SecureMirrorKeyVault(&m_keychain).keyFor(m_account, 5)), keys.at(0));
    }

    void refusesAMalformedItem_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("empty") << QString();
        QTest::newRow("16 bytes") << QString::fromLatin1(
                QByteArray(16, 'k').toBase64(QByteArray::Base64UrlEncoding));
        QTest::newRow("not base64") << u"!!!not-base64!!!"_s;
    }

    void refusesAMalformedItem()
    {
        QFETCH(QString, value);
        await(m_keychain.write(SecureMirrorKeyVault::kService, item(9), value));
        try {
            await(SecureMirrorKeyVault(&m_keychain).keyFor(m_account, 9));
            QFAIL("a malformed key was accepted");
        } catch (const SecureStoreError &error) {
            QCOMPARE(error.message(), u"Güvenli anahtar deposuna erişilemedi."_s);
        }
        // The item is left for a person to inspect, not replaced by a key that would lock out
        // the existing file.
        QCOMPARE(await(m_keychain.read(SecureMirrorKeyVault::kService, item(9))),
                 std::optional<QString>(value));
    }
};

ORVANE_TEST_MAIN(TestSecureMirrorKeyVault)
#include "tst_securemirrorkeyvault.moc"
