// The local conversation index: the file format, durable saves, a writer killed at random
// moments, and an unreadable file that is kept aside instead of being overwritten.
#include <core/failure.h>
#include <storage/jsonconversationstore.h>

#include <testsupport.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The title mixes non-ASCII letters, typographic quotes and an emoji, and the second timestamp has
// six fractional digits, so a round trip shows whether text is kept exactly. accessId and contract
// default to 11 and 3; passing std::nullopt exercises the null form.
Conversation sample(const QString &id,
                    std::optional<qint64> accessId = 11,
                    std::optional<qint64> contract = 3)
{
    return Conversation{id,
                        u"Sipariş durumu “özet” 🙂"_s,
                        u"2026-12-16T07:07:53.120Z"_s,
                        u"2026-12-16T07:08:01.000004Z"_s,
                        u"open"_s,
                        accessId,
                        contract};
}

// Gives an empty array when the file cannot be opened, so a missing file and an empty one compare
// the same here.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncate replaces any earlier content. The size check catches a short write. A failed check
// returns from this helper only, but QTest records the failure.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The writer child's lists (conversationwriterchild.cpp).
int listSize(qint64 version)
{
    // Gives the list length for a version: version 3 gives 200 + 3 * 250 = 950 entries, and
    // version 7 gives 200. A partly written list therefore cannot pass the size check.
    return int(200 + (version % 7) * 250);
}

} // namespace

// Each private slot is one QTest case. Every case builds its stores on paths inside its own
// QTemporaryDir, which is removed when the case returns.
class TestJsonConversationStore final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Two parent directories of the path do not exist, so the first save has to create them. The
    // reader is a second store, so the comparison goes through the file and not through anything
    // kept in memory.
    void missingFileLoadsEmptyAndTheFirstSaveCreatesIt()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"accounts/42/conversations.json"_s);
        JsonConversationStore store(path);
        QCOMPARE(test::await(store.load()), QList<Conversation>());

        // thread-b comes before thread-a, so the load shows that file order is kept, not sorted.
        const QList<Conversation> list{sample(u"thread-b"_s),
                                       sample(u"thread-a"_s, std::nullopt, std::nullopt)};
        test::await(store.save(list));
        QVERIFY(!QFile::exists(path + u".tmp"_s));
        JsonConversationStore reader(path);
        QCOMPARE(test::await(reader.load()), list);
    }

    // The expected bytes fix the layout: one line with no spaces, keys in a fixed order, non-ASCII
    // text as raw UTF-8, and absent numbers written as null.
    void fileFormatIsACompactListInFileOrder()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"conversations.json"_s);
        JsonConversationStore store(path);
        // A replaced thread is written with its new id in both members.
        Conversation replaced = sample(u"old-thread"_s);
        // Only id changes after construction, and both id keys in the output carry the new value.
        replaced.id = u"new-thread"_s;
        test::await(store.save({replaced, sample(u"other"_s, std::nullopt, std::nullopt)}));
        QCOMPARE(
                readAll(path),
                QByteArray(
                        R"([{"conversationID":"new-thread","codexThreadID":"new-thread",)"
                        R"("title":"Sipariş durumu “özet” 🙂","createdAt":"2026-12-16T07:07:53.120Z",)"
                        R"("updatedAt":"2026-12-16T07:08:01.000004Z","status":"open","accessID":11,"contractVersion":3},)"
                        R"({"conversationID":"other","codexThreadID":"other","title":"Sipariş durumu “özet” 🙂",)"
                        R"("createdAt":"2026-12-16T07:07:53.120Z","updatedAt":"2026-12-16T07:08:01.000004Z",)"
                        R"("status":"open","accessID":null,"contractVersion":null}])"));
    }

    // Each row puts one JSON value into accessID. Only an integer or a string of decimal digits
    // becomes a number; every other kind reads as empty without failing the load.
    void numbersAreReadFromTheirText_data()
    {
        QTest::addColumn<QByteArray>("accessId");
        QTest::addColumn<std::optional<qint64>>("expected");
        QTest::newRow("number") << QByteArray("42") << std::optional<qint64>(42);
        QTest::newRow("string of digits") << QByteArray(R"("42")") << std::optional<qint64>(42);
        QTest::newRow("boolean") << QByteArray("true") << std::optional<qint64>();
        QTest::newRow("null") << QByteArray("null") << std::optional<qint64>();
        QTest::newRow("fraction") << QByteArray("4.5") << std::optional<qint64>();
        QTest::newRow("other text") << QByteArray(R"("on iki")") << std::optional<qint64>();
        QTest::newRow("object") << QByteArray(R"({"id":4})") << std::optional<qint64>();
    }

    void numbersAreReadFromTheirText()
    {
        QFETCH(QByteArray, accessId);
        QFETCH(std::optional<qint64>, expected);
        // Calls decode directly on bytes. conversationID "ignored" differs from codexThreadID "t"
        // and contractVersion is absent, so the checks show that id comes from codexThreadID and
        // that a missing number reads as nullopt.
        const QList<Conversation> list = JsonConversationStore::decode(
                R"([{"conversationID":"ignored","codexThreadID":"t","title":"x","createdAt":"a","updatedAt":"b",)"
                R"("status":"archived","accessID":)"
                + accessId + R"(}])");
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().id, u"t"_s);
        QCOMPARE(list.first().accessId, expected);
        QCOMPARE(list.first().contractVersion, std::nullopt);
    }

    // Each row breaks one thing. The load must throw FormatError rather than return the entries
    // that did parse: the "no title" row starts with a good entry and still fails.
    void anyBadPartFailsTheWholeLoad_data()
    {
        QTest::addColumn<QByteArray>("text");
        const QByteArray good
                = R"({"codexThreadID":"t","title":"x","createdAt":"a","updatedAt":"b","status":"open"})";
        QTest::newRow("not JSON") << QByteArray("[{\"codexThreadID\":");
        // A valid object that is not wrapped in a list is still rejected.
        QTest::newRow("an object at the top") << good;
        QTest::newRow("an entry that is not an object") << QByteArray("[" + good + ",7]");
        QTest::newRow("numeric thread id") << QByteArray(
                R"([{"codexThreadID":5,"title":"x","createdAt":"a","updatedAt":"b","status":"open"}])");
        QTest::newRow("no title") << QByteArray(
                "[" + good
                + R"(,{"codexThreadID":"t","createdAt":"a","updatedAt":"b","status":"open"}])");
        QTest::newRow("null status") << QByteArray(
                R"([{"codexThreadID":"t","title":"x","createdAt":"a","updatedAt":"b","status":null}])");
        // Unlike a missing file, which loads as an empty list, an empty file is an error.
        QTest::newRow("empty file") << QByteArray();
    }

    void anyBadPartFailsTheWholeLoad()
    {
        QFETCH(QByteArray, text);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"conversations.json"_s);
        writeAll(path, text);
        JsonConversationStore store(path);
        QVERIFY_THROWS_EXCEPTION(FormatError, test::await(store.load()));
    }

    void unreadableFileIsKeptAsideByTheNextSave()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"conversations.json"_s);
        // Cut off mid-object and ending in bytes that are not valid UTF-8.
        const QByteArray damaged = R"([{"codexThreadID":"kept","title":"Önemli",)"
                                   "\xff\xfe";
        writeAll(path, damaged);

        test::DiagnosticCapture log;
        JsonConversationStore store(path);
        QVERIFY_THROWS_EXCEPTION(FormatError, test::await(store.load()));
        // A failed load only logs. The damaged bytes stay in place.
        QCOMPARE(readAll(path), damaged); // nothing happens to it until a save
        QVERIFY(log.contains(u"cannot read "_s + path));

        const QList<Conversation> fresh{sample(u"fresh"_s)};
        // The save after a failed load first moves the unreadable file to a name ending in
        // ".unreadable-…", then writes the new list.
        test::await(store.save(fresh));
        QCOMPARE(test::await(store.load()), fresh);
        const QStringList aside
                = QDir(dir.path()).entryList({u"conversations.json.unreadable-*"_s}, QDir::Files);
        // Exactly one copy is kept aside, its bytes are unchanged, and the log names its path.
        QCOMPARE(aside.size(), 1);
        const QString asidePath = dir.filePath(aside.first());
        QCOMPARE(readAll(asidePath), damaged);
        QVERIFY(log.contains(u"the unreadable index was kept at "_s + asidePath));

        // Only the file that could not be read is kept; later saves replace as usual.
        test::await(store.save({sample(u"newer"_s)}));
        // Comparing the whole list of names shows that this save, made after a good load state,
        // added no second copy.
        QCOMPARE(QDir(dir.path()).entryList({u"conversations.json.unreadable-*"_s}, QDir::Files),
                 aside);
    }

    // Both saves start before either is awaited. Whatever order they finish in, a load must return
    // the second list.
    void savesEndWithTheNewestListAndAFailedSaveKeepsThePrevious()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"conversations.json"_s);
        JsonConversationStore store(path);
        // Started back to back, without waiting: the later list wins.
        auto first = store.save({sample(u"first"_s)});
        auto second = store.save({sample(u"second"_s), sample(u"first"_s)});
        test::await(std::move(first));
        test::await(std::move(second));
        const QList<Conversation> newest{sample(u"second"_s), sample(u"first"_s)};
        QCOMPARE(test::await(store.load()), newest);

        // A path below a plain file cannot be written; the failure reaches the caller.
        writeAll(dir.filePath(u"plain"_s), "x");
        // "plain" is a regular file, so nothing can be created below it. The save must throw
        // FormatError rather than succeed silently.
        JsonConversationStore blocked(dir.filePath(u"plain/conversations.json"_s));
        QVERIFY_THROWS_EXCEPTION(FormatError, test::await(blocked.save(newest)));

        // A directory where the file should be: the write fails and nothing of it remains.
        QVERIFY(QDir().mkpath(dir.filePath(u"taken.json"_s)));
        JsonConversationStore occupied(dir.filePath(u"taken.json"_s));
        QVERIFY_THROWS_EXCEPTION(FormatError, test::await(occupied.save(newest)));
        // The store neither removed nor replaced the directory that stood at the target path.
        QVERIFY(QFileInfo(dir.filePath(u"taken.json"_s)).isDir());
    }

    // A writer killed at any moment, also between writing the temporary file and renaming it,
    // leaves a whole list: the last one it reported saved, or a newer one.
    void killedWriterLeavesAWholeList()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"conversations.json"_s);
        // Taken from ORVANE_CRASH_SEED when set, otherwise from the system generator. It is
        // printed so that a failing kill schedule can be run again exactly.
        const quint32 seed = qEnvironmentVariableIsSet("ORVANE_CRASH_SEED")
                                     ? quint32(qEnvironmentVariableIntValue("ORVANE_CRASH_SEED"))
                                     : QRandomGenerator::system()->generate();
        qInfo("kill schedule seed %u (set ORVANE_CRASH_SEED to repeat)", seed);
        QRandomGenerator random(seed);
        // The child program is expected beside the test binary.
        const QString child = QCoreApplication::applicationDirPath()
                              + u"/conversationwriterchild"_s;

        // The newest version known to be on disk: either reported as saved by the child or found
        // by the last load. Each round starts the child at acknowledged + 1, so versions only
        // grow.
        qint64 acknowledged = 0;
        int tornWrites = 0;
        int round = 0;
        // At least 20 rounds, then more until three kills have left a ".tmp" behind, with 200
        // rounds at most. If the third torn write comes in round 35, the loop stops after that
        // round.
        for (; round < 200 && (round < 20 || tornWrites < 3); ++round) {
            QProcess process;
            process.start(child, {path, QString::number(acknowledged + 1)});
            QVERIFY(process.waitForStarted());
            // Waits up to 30 s for the child's first full output line before the random delay
            // begins.
            QVERIFY(test::waitUntil([&] { return process.canReadLine(); }, 30s));
            // bounded(40) gives a delay of 0 to 39 ms before the kill.
            test::spin(std::chrono::milliseconds(random.bounded(40)));
            process.kill();
            QVERIFY(process.waitForFinished(10000));
            // The last "saved N" line wins. "saved " is six characters, so mid(6) is the number.
            for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
                if (line.startsWith("saved "))
                    acknowledged = line.mid(6).toLongLong();
            }
            // A leftover .tmp means the kill came between writing the temporary file and renaming
            // it.
            if (QFile::exists(path + u".tmp"_s))
                ++tornWrites;

            JsonConversationStore reader(path);
            const QList<Conversation> list = test::await(reader.load());
            QVERIFY(!list.isEmpty());
            // An entry without a version reads as -1, which fails the check below, because
            // acknowledged never drops below 0.
            const qint64 version = list.first().contractVersion.value_or(-1);
            QVERIFY2(version >= acknowledged,
                     qPrintable(u"round %1: found v%2, v%3 was saved"_s.arg(round).arg(version).arg(
                             acknowledged)));
            // The length must match listSize, and every entry must carry the same version and a
            // title "v<version> #<index> ", so a mix of two saves or a cut list fails.
            QCOMPARE(list.size(), listSize(version));
            for (int i = 0; i < list.size(); ++i) {
                QCOMPARE(list.at(i).contractVersion, std::optional<qint64>(version));
                QVERIFY(list.at(i).title.startsWith(u"v%1 #%2 "_s.arg(version).arg(i)));
            }
            // The next round starts past whatever is on disk, even if the child saved more than it
            // reported.
            acknowledged = version;
        }
        qInfo("%d rounds, %d of them killed between writing and renaming", round, tornWrites);
        // Without at least one torn write, the rename window was never tested, so the case fails.
        QVERIFY2(tornWrites > 0,
                 "no kill landed between writing the temporary file and renaming it");
    }
};

ORVANE_TEST_MAIN(TestJsonConversationStore)
#include "tst_jsonconversationstore.moc"
