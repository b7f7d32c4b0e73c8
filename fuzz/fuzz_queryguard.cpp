// libFuzzer target for the agent's read-only queries: any text goes through queryReadOnly on a
// real encrypted store. A refusal or a database error is fine; a crash, a failure of another
// kind, or any change to the file's contents is a finding.
#include "fakes/memorysecurestore.h"

#include <core/failure.h>
#include <core/json.h>
#include <mirror/mirrorkey.h>
#include <mirror/mirrorstore.h>
#include <mirror/mirrorstoreinternals.h>
#include <mirror/readonlyqueryguard.h>
#include <mirror/sqlitedatabase.h>

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

using namespace orvane;

namespace {

struct Fixture
{
    QTemporaryDir dir;
    test::MemorySecureStore keys;
    SecureMirrorKeyVault vault{&keys};
    std::unique_ptr<MirrorStore> store;
    MirrorKey key;
    QByteArray digest;
    QStringList files;
};

Fixture *g_fixture = nullptr;

QCoro::Task<void> openStore(Fixture *fixture, bool *done)
{
    fixture->store = co_await MirrorStore::open(
            fixture->dir.path(), &fixture->vault, QStringLiteral("fuzz"), 1);
    fixture->key = co_await fixture->vault.keyFor(QStringLiteral("fuzz"), 1);
    *done = true;
}

// Runs one query on the store's query thread to its end (the fuzzer has no event loop of its own).
QCoro::Task<void> runQuery(const MirrorStore *store,
                           QString sql,
                           std::optional<MirrorQueryResult> *result,
                           std::exception_ptr *error,
                           QEventLoop *loop)
{
    try {
        *result = co_await store->queryReadOnly(sql);
    } catch (...) {
        *error = std::current_exception();
    }
    loop->quit();
}

QByteArray digestOf(const Fixture &fixture)
{
    auto db = SqliteDatabase::open(fixture.store->filePath(), SqliteDatabase::Access::ReadOnly);
    mirrordetail::applyKey(*db, fixture.key);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QStringList tables;
    {
        SqliteStatement master = db->prepare(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY 1, 2"));
        while (master.step()) {
            for (int i = 0; i < 3; ++i)
                hash.addData(QByteArray(master.text(i).toUtf8() + '\x1f'));
            if (master.text(0) == u"table")
                tables.append(master.text(1));
        }
    }
    for (const QString &table : std::as_const(tables)) {
        SqliteStatement rows = db->prepare(QStringLiteral("SELECT * FROM ") + mirrordetail::quoted(table));
        while (rows.step()) {
            for (int i = 0; i < rows.columnCount(); ++i)
                hash.addData(QByteArray(rows.value(i).toString().toUtf8() + '\x1e'));
        }
    }
    return hash.result();
}

QStringList filesOf(const Fixture &fixture)
{
    return QDir(fixture.dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    g_fixture = new Fixture;
    bool done = false;
    openStore(g_fixture, &done);
    if (!done)
        std::abort(); // the in-memory keychain never suspends
    QCborArray orders;
    for (int i = 1; i <= 20; ++i) {
        orders.append(QCborMap{{QStringLiteral("sourceID"), i},
                               {QStringLiteral("sourceVersion"), QStringLiteral("1")},
                               {QStringLiteral("sourceUpdatedAt"), QStringLiteral("t")},
                               {QStringLiteral("syncedAt"), QStringLiteral("t")},
                               {QStringLiteral("data"),
                                QCborMap{{QStringLiteral("note"), QString::number(i)},
                                         {QStringLiteral("total"), i * 1.5}}}});
    }
    g_fixture->store->replaceSnapshotPage(QStringLiteral("orders"), orders);
    g_fixture->store->setMeta(QStringLiteral("freshness"), QStringLiteral("synced"));
    g_fixture->digest = digestOf(*g_fixture);
    g_fixture->files = filesOf(*g_fixture);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString sql = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    bool passedText = false;
    try {
        ReadOnlyQueryGuard::checkText(sql);
        passedText = true;
    } catch (const FormatError &) {
    }
    if (!passedText)
        return 0; // the text rules alone decided; nothing reached the database
    std::optional<MirrorQueryResult> result;
    std::exception_ptr error;
    QEventLoop loop;
    runQuery(g_fixture->store.get(), sql, &result, &error, &loop);
    if (!result && !error)
        loop.exec();
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const FormatError &) {
        } catch (const DatabaseError &) {
            // Opening the read-only connection can fail only for reasons outside the query.
            std::abort();
        }
    } else if (result->rows.size() > 200 || result->columns.size() > 200
               || json::parseExact(result->toCompactJson()).toMap().isEmpty()) {
        std::abort(); // too many rows or columns, or the agent's answer is not one JSON object
    }
    if (digestOf(*g_fixture) != g_fixture->digest || filesOf(*g_fixture) != g_fixture->files)
        std::abort();
    return 0;
}
