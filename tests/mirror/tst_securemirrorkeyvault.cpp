// The mirror key vault against the real keychain (Secret Service inside the test session), and
// the key buffer it hands out.
#include "testsupport.h"

#include <core/async.h>
#include <core/securerandom.h>
#include <core/securestore.h>
#include <fakes/memorysecurestore.h>
#include <mirror/mirrorkey.h>
#include <mirror/mirrorstore.h>
#include <mirror/securemirrorkeyvault.h>

#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <type_traits>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray bytesOf(const MirrorKey &key)
{
    return key.isEmpty()
                   ? QByteArray()
                   : QByteArray(reinterpret_cast<const char *>(key.data()), MirrorKey::kBytes);
}

QCoro::Task<QList<QByteArray>> concurrentFirstUse(SecureMirrorKeyVault *vault, QString account)
{
    // Both calls start before either has written the new key.
    QCoro::Task<MirrorKey> first = vault->keyFor(account, 5);
    QCoro::Task<MirrorKey> second = vault->keyFor(account, 5);
    QList<QByteArray> keys;
    keys.append(bytesOf(co_await std::move(first)));
    keys.append(bytesOf(co_await std::move(second)));
    co_return keys;
}

QByteArray keyFor(SecureStore *keychain, const QString &account, qint64 workspace)
{
    SecureMirrorKeyVault vault(keychain);
    return bytesOf(await(vault.keyFor(account, workspace)));
}

// A keychain in memory whose reads wait until the test lets them through.
class HeldKeychain final : public SecureStore
{
public:
    explicit HeldKeychain(bool held)
    {
        if (!held)
            gate.resolve();
    }
    QCoro::Task<std::optional<QString>> read(QString service, QString key) override
    {
        const Promise<void> waitFor = gate;
        co_await waitFor;
        co_return co_await memory.read(service, key);
    }
    QCoro::Task<void> write(QString service, QString key, QString value) override
    {
        return memory.write(service, key, value);
    }
    QCoro::Task<void> remove(QString service, QString key) override
    {
        return memory.remove(service, key);
    }

    Promise<void> gate;
    MemorySecureStore memory;
};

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
        const QByteArray first = bytesOf(await(vault.keyFor(m_account, 1)));
        QCOMPARE(first.size(), 32);
        QCOMPARE(item(1), u"workspace_"_s + m_account + u"_1"_s);

        const std::optional<QString> stored = await(m_keychain.read(SecureMirrorKeyVault::kService, item(1)));
        QVERIFY(stored);
        // Base64url with padding: 32 bytes are 44 characters ending in one '='.
        QCOMPARE(stored->size(), 44);
        QVERIFY(stored->endsWith(u'='));
        QVERIFY(!stored->contains(u'+') && !stored->contains(u'/'));
        QCOMPARE(QByteArray::fromBase64(stored->toLatin1(), QByteArray::Base64UrlEncoding), first);

        QCOMPARE(keyFor(&m_keychain, m_account, 1), first);
        const QByteArray other = bytesOf(await(vault.keyFor(m_account, 2)));
        item(2);
        QCOMPARE(other.size(), 32);
        QVERIFY(other != first);
    }

    void concurrentFirstCallsAgreeOnOneKey()
    {
        SecureMirrorKeyVault vault(&m_keychain);
        const QList<QByteArray> keys = await(concurrentFirstUse(&vault, m_account));
        item(5);
        QCOMPARE(keys.size(), 2);
        QCOMPARE(keys.at(0).size(), 32);
        QCOMPARE(keys.at(0), keys.at(1));
        QCOMPARE(keyFor(&m_keychain, m_account, 5), keys.at(0));
    }

    void creationsInFlightBelongToTheirVault()
    {
        // A creation still waiting on a keychain that is gone must not answer for a new keychain
        // that happens to live at the same address.
        std::optional<HeldKeychain> slot;
        slot.emplace(true);
        const SecureStore *firstAddress = &*slot;
        std::optional<SecureMirrorKeyVault> first;
        first.emplace(&*slot);
        QCoro::Task<MirrorKey> abandoned = first->keyFor(u"acct"_s, 1); // held for ever
        first.reset();
        slot.reset();

        slot.emplace(false);
        QCOMPARE(static_cast<const SecureStore *>(&*slot), firstAddress);
        SecureMirrorKeyVault second(&*slot);
        const QByteArray key = bytesOf(await(second.keyFor(u"acct"_s, 1), std::chrono::seconds(5)));
        QCOMPARE(key.size(), 32);
        const QString stored = slot->memory.items.value(
                {SecureMirrorKeyVault::kService, SecureMirrorKeyVault::itemKey(u"acct"_s, 1)});
        QCOMPARE(QByteArray::fromBase64(stored.toLatin1(), QByteArray::Base64UrlEncoding), key);
    }

    void keyBytesLiveInOneWipedBuffer()
    {
        // Copies are explicit (clone); a QByteArray copy would share its bytes, and wiping one
        // copy would only detach it and leave the key in memory.
        static_assert(
                !std::is_copy_constructible_v<MirrorKey> && !std::is_copy_assignable_v<MirrorKey>);
        const QByteArray bytes = secureRandomBytes(MirrorKey::kBytes);
        MirrorKey key{QByteArrayView(bytes)};
        MirrorKey copy = key.clone();
        const unsigned char *buffer = key.data();
        QVERIFY(buffer != copy.data());

        MirrorKey moved = std::move(key);
        QCOMPARE(moved.data(), buffer); // the same buffer changed hands, nothing was copied
        QVERIFY(key.isEmpty());
        moved.wipe();
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer), MirrorKey::kBytes),
                 QByteArray(MirrorKey::kBytes, '\0'));
        QCOMPARE(bytesOf(copy), bytes);
        QVERIFY(MirrorKey(QByteArrayView(bytes).first(16)).isEmpty());
    }

    void refusesAMalformedItem_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("empty") << QString();
        QTest::newRow("16 bytes") << QString::fromLatin1(QByteArray(16, 'k').toBase64(QByteArray::Base64UrlEncoding));
        QTest::newRow("not base64") << u"!!!not-base64!!!"_s;
    }

    void refusesAMalformedItem()
    {
        QFETCH(QString, value);
        await(m_keychain.write(SecureMirrorKeyVault::kService, item(9), value));
        try {
            keyFor(&m_keychain, m_account, 9);
            QFAIL("a malformed key was accepted");
        } catch (const SecureStoreError &error) {
            QCOMPARE(error.message(), u"Güvenli anahtar deposuna erişilemedi."_s);
        }
        // The item is left for a person to inspect, not replaced by a key that would lock out
        // the existing file.
        QCOMPARE(await(m_keychain.read(SecureMirrorKeyVault::kService, item(9))), std::optional<QString>(value));
    }

    // A keychain that answers "no item" for a mirror file that exists (a locked keyring whose
    // prompt was dismissed reads that way) gets no new key: that key would be stored over the
    // one the file needs, and the file could never be opened again.
    void neverMintsAKeyWhileItsMirrorFileExists()
    {
        QTemporaryDir directory;
        MemorySecureStore keychain;
        {
            SecureMirrorKeyVault vault(&keychain);
            await(MirrorStore::open(directory.path(), &vault, u"account-7"_s, 3));
        }
        const auto stored = keychain.items;
        QCOMPARE(stored.size(), 1);

        MemorySecureStore forgetful;
        SecureMirrorKeyVault vault(&forgetful);
        try {
            await(MirrorStore::open(directory.path(), &vault, u"account-7"_s, 3));
            QFAIL("a new key was made for an existing mirror file");
        } catch (const SecureStoreError &error) {
            QVERIFY2(error.detail().contains(u"mirror file exists"_s), qPrintable(error.detail()));
        }
        QCOMPARE(forgetful.writes, 0);
        QVERIFY(forgetful.items.isEmpty());
        // A workspace without a file still gets its first key.
        QVERIFY(await(MirrorStore::open(directory.path(), &vault, u"account-7"_s, 4)));
        QCOMPARE(forgetful.writes, 1);

        // Once the keychain gives the key again, the file opens as before.
        SecureMirrorKeyVault recovered(&keychain);
        QVERIFY(await(MirrorStore::open(directory.path(), &recovered, u"account-7"_s, 3)));
        QCOMPARE(keychain.items, stored);
    }
};

ORVANE_TEST_MAIN(TestSecureMirrorKeyVault)
#include "tst_securemirrorkeyvault.moc"
