// The agent connection state: its stored form and the rules that read it back, against the real
// keychain (Secret Service inside the test session).
#include <core/securerandom.h>
#include <core/securestore.h>
#include <storage/secureconnectionstatestore.h>

#include <fakes/memorysecurestore.h>
#include <testsupport.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// Gives an empty object when the text is not JSON or not an object.
QJsonObject parse(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

class TestConnectionState final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A new random account per test function keeps items of other tests and earlier runs from
    // answering; cleanup removes this account's item from the real keychain.
    void init() { m_account = u"acct-"_s + secureRandomHex(8); }
    void cleanup()
    {
        test::await(m_keychain.remove(SecureConnectionStateStore::kService,
                                      SecureConnectionStateStore::keyFor(m_account)));
    }

    // A keychain that cannot be read now (locked, its prompt dismissed) must not lose the
    // stored state to the empty one a caller holds after the failed read.
    void aFailedReadKeepsTheStoredStateFromBeingOverwritten()
    {
        // An in-memory keychain holding a stored state; failReads makes its reads throw.
        test::MemorySecureStore keychain;
        SecureConnectionStateStore store(&keychain, m_account);
        const QString stored = uR"({"preferredModel":"gpt-stored"})"_s;
        keychain.items.insert({SecureConnectionStateStore::kService, store.key()}, stored);
        keychain.failReads = true;
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, test::await(store.read()));
        // After the failed read a write is refused too, so nothing reaches the keychain and the
        // stored text is unchanged.
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, test::await(store.write(ConnectionState{})));
        QCOMPARE(keychain.writes, 0);
        QCOMPARE(keychain.items.value({SecureConnectionStateStore::kService, store.key()}), stored);

        // Once it reads again, writing is allowed again.
        keychain.failReads = false;
        // A successful read lifts the block, and the next write goes through.
        QCOMPARE(test::await(store.read()).value().value(u"preferredModel"_s).toString(), u"gpt-stored"_s);
        test::await(store.write(ConnectionState{}));
        QCOMPARE(keychain.writes, 1);
    }

    void stateIsOneOrderedObjectInTheKeychain()
    {
        // Service and item key are fixed strings; the key is a prefix with _v1_ followed by the
        // account.
        QCOMPARE(SecureConnectionStateStore::kService, u"com.orvane.orvaneAi.connections"_s);
        QCOMPARE(SecureConnectionStateStore::keyFor(u"42"_s),
                 u"orvane_ai_connection_state_v1_42"_s);
        SecureConnectionStateStore store(&m_keychain, m_account);
        // A fresh account has no item, which reads as nullopt rather than an empty state.
        QCOMPARE(test::await(store.read()), std::nullopt);

        ConnectionState state;
        state.connectionIds = {{11, 501}, {12, 502}};
        state.pending = {{13, QJsonObject{{u"status"_s, u"connected"_s}}}};
        state.fingerprints = {{11, u"ab12"_s}};
        state.conversations = {{u"11:thread-1"_s, QJsonObject{{u"conversationID"_s, 77}}}};
        state.outbox = {QJsonObject{{u"path"_s, u"/api/x"_s}, {u"body"_s, QJsonObject{}}}};
        state.permissionMode = PermissionMode::autoReview;
        state.preferredModel = u"gpt-6.3-astra"_s;
        test::await(store.write(state));

        const auto raw = test::await(
                m_keychain.read(SecureConnectionStateStore::kService, store.key()));
        // The stored text is compact JSON with the top-level members in a fixed order, integer map
        // keys written as decimal strings, connectionIds under the name connectionIDs, an unset
        // preferredEffort as null and no deadLetters member while the list is empty; inside nested
        // objects keys come out sorted, so body precedes path.
        QCOMPARE(
                raw.value_or(QString()),
                uR"({"connectionIDs":{"11":501,"12":502},"pending":{"13":{"status":"connected"}},)"
                uR"("fingerprints":{"11":"ab12"},"conversations":{"11:thread-1":{"conversationID":77}},)"
                uR"("outbox":[{"body":{},"path":"/api/x"}],"permissionMode":"autoReview",)"
                uR"("preferredModel":"gpt-6.3-astra","preferredEffort":null})"_s);

        ConnectionState restored;
        // merge into a default state restores every member the write held.
        restored.merge(test::await(store.read()).value());
        QCOMPARE(restored.connectionIds, state.connectionIds);
        QCOMPARE(restored.pending, state.pending);
        QCOMPARE(restored.fingerprints, state.fingerprints);
        QCOMPARE(restored.conversations, state.conversations);
        QCOMPARE(restored.outbox, state.outbox);
        QCOMPARE(restored.permissionMode, PermissionMode::autoReview);
        QCOMPARE(restored.preferredModel, state.preferredModel);
        QCOMPARE(restored.preferredEffort, std::nullopt);
        QVERIFY(restored.deadLetters.isEmpty());

        // Writes the cloud refused for good follow, only when there are any.
        state.deadLetters = {QJsonObject{{u"path"_s, u"/api/y"_s}, {u"status"_s, 422}}};
        test::await(store.write(state));
        const auto withRefused = test::await(
                m_keychain.read(SecureConnectionStateStore::kService, store.key()));
        // deadLetters, when present, comes last, right after preferredEffort.
        QVERIFY(withRefused.value_or(QString())
                        .endsWith(uR"("preferredEffort":null,"deadLetters":[{"path":"/api/y","status":422}]})"_s));
        // Reading back keeps the outbox and dead letters as separate lists.
        ConnectionState again;
        again.merge(test::await(store.read()).value());
        QCOMPARE(again.deadLetters, state.deadLetters);
        QCOMPARE(again.outbox, state.outbox);
    }

    // Text that is not JSON, a JSON array and an empty value must all read as nullopt.
    void valueThatIsNotAnObjectReadsAsNothing_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not JSON") << u"permissionMode=fullAccess"_s;
        QTest::newRow("a list") << u"[1,2]"_s;
        QTest::newRow("empty") << QString();
    }

    void valueThatIsNotAnObjectReadsAsNothing()
    {
        QFETCH(QString, stored);
        SecureConnectionStateStore store(&m_keychain, m_account);
        test::await(m_keychain.write(SecureConnectionStateStore::kService, store.key(), stored));
        test::DiagnosticCapture log;
        QCOMPARE(test::await(store.read()), std::nullopt);
        // The diagnostic names the problem but never quotes the stored value.
        QVERIFY(log.contains(u"not a JSON object"_s));
        // An empty value is skipped here because every text contains the empty string.
        if (!stored.isEmpty())
            QVERIFY(!log.lines().join(u'\n').contains(stored));
    }

    // Writes made one after the other without waiting leave the last state in the item.
    void writesFinishInCallOrder()
    {
        SecureConnectionStateStore store(&m_keychain, m_account);
        // All five writes are started before any is awaited, so they overlap; only ordered
        // completion leaves the last mode, fullAccess, in the item.
        std::vector<QCoro::Task<void>> writes;
        for (const PermissionMode mode : {PermissionMode::fullAccess,
                                          PermissionMode::ask,
                                          PermissionMode::autoReview,
                                          PermissionMode::ask,
                                          PermissionMode::fullAccess}) {
            ConnectionState state;
            state.permissionMode = mode;
            writes.push_back(store.write(state));
        }
        for (auto &write : writes)
            test::await(std::move(write));
        ConnectionState read;
        read.merge(test::await(store.read()).value());
        QCOMPARE(read.permissionMode, PermissionMode::fullAccess);
    }

    // Names match exactly and case-sensitively; a different case, an unknown name, a number or a
    // missing member all give ask, even though the state held autoReview before.
    void permissionModeFromItsName_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<PermissionMode>("mode");
        QTest::newRow("fullAccess")
                << QByteArray(R"({"permissionMode":"fullAccess"})") << PermissionMode::fullAccess;
        QTest::newRow("autoReview")
                << QByteArray(R"({"permissionMode":"autoReview"})") << PermissionMode::autoReview;
        QTest::newRow("ask") << QByteArray(R"({"permissionMode":"ask"})") << PermissionMode::ask;
        QTest::newRow("other case")
                << QByteArray(R"({"permissionMode":"FullAccess"})") << PermissionMode::ask;
        QTest::newRow("unknown") << QByteArray(R"({"permissionMode":"yolo"})")
                                 << PermissionMode::ask;
        QTest::newRow("number") << QByteArray(R"({"permissionMode":2})") << PermissionMode::ask;
        QTest::newRow("missing") << QByteArray("{}") << PermissionMode::ask;
    }

    void permissionModeFromItsName()
    {
        QFETCH(QByteArray, stored);
        QFETCH(PermissionMode, mode);
        ConnectionState state;
        state.permissionMode = PermissionMode::autoReview;
        state.merge(parse(stored));
        QCOMPARE(state.permissionMode, mode);
        // Every mode survives a round trip through its name.
        QCOMPARE(permissionModeFromName(permissionModeName(mode)), mode);
    }

    // Records of the wrong shape are dropped one by one; what was held before is kept.
    void mergeKeepsOnlyWellFormedRecords()
    {
        ConnectionState state;
        // The earlier entry 5 to 55 and the /earlier outbox record let the checks see what merge
        // keeps.
        state.connectionIds = {{5, 55}};
        state.outbox = {QJsonObject{{u"path"_s, u"/earlier"_s}}};
        // connectionIDs keeps positive integer keys with positive integer values, accepting "502"
        // as a string, so 0, -3, x, a zero value, 1.5, true and null drop out; pending keeps only
        // object records under positive numeric keys; fingerprints keeps string values;
        // conversations accepts any key but needs an object; outbox appends its objects after the
        // existing one.
        state.merge(parse(R"({
            "connectionIDs": {"11": 501, "12": "502", "0": 7, "-3": 8, "x": 9, "13": 0, "14": 1.5, "15": true, "16": null},
            "pending": {"21": {"a": 1}, "22": "record", "zero": {"b": 2}, "0": {"c": 3}},
            "fingerprints": {"31": "f1", "32": 5, "q": "f2"},
            "conversations": {"11:t": {"conversationID": 1}, "any key": {"x": 1}, "11:u": "text"},
            "outbox": [{"path": "/later"}, 7, "x", {"path": "/last"}],
            "preferredModel": "m1", "preferredEffort": null
        })"));
        QCOMPARE(state.connectionIds, (QMap<qint64, qint64>{{5, 55}, {11, 501}, {12, 502}}));
        QCOMPARE(state.pending, (QMap<qint64, QJsonObject>{{21, QJsonObject{{u"a"_s, 1}}}}));
        QCOMPARE(state.fingerprints, (QMap<qint64, QString>{{31, u"f1"_s}}));
        QCOMPARE(state.conversations.keys(), (QStringList{u"11:t"_s, u"any key"_s}));
        // The outbox grows to /earlier, /later, /last: the 7 and "x" entries are skipped.
        QCOMPARE(state.outbox.size(), 3);
        QCOMPARE(state.outbox.at(0).value(u"path"_s).toString(), u"/earlier"_s);
        QCOMPARE(state.outbox.at(2).value(u"path"_s).toString(), u"/last"_s);
        // A null preferredEffort leaves it unset.
        QCOMPARE(state.preferredModel, std::optional<QString>(u"m1"_s));
        QCOMPARE(state.preferredEffort, std::nullopt);
    }

private:
    KeychainSecureStore m_keychain;
    QString m_account;
};

ORVANE_TEST_MAIN(TestConnectionState)
#include "tst_connectionstate.moc"
