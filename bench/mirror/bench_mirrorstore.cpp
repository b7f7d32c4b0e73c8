// Figures for the encrypted mirror, all on the same generated data in one run:
//  1. snapshot ingest of 100,000 records (~300 bytes) through replaceSnapshotPage in pages of 500,
//     against raw prepared-statement inserts of the same rows in the same page transactions, and
//     the cost of reading the pages' text with the exact reader beforehand;
//  2. queryReadOnly latency (point lookup, 200-row scan) on the 100,000-row table, with the cost
//     of opening the read-only connection on its own;
//  3. applyEvent throughput for 10,000 events.
// Usage: bench_mirrorstore [records]   (default 100000)
#include "fakes/memorysecurestore.h"
#include <testsupport.h>

#include <core/json.h>
#include <mirror/mirrorschema.h>
#include <mirror/mirrorstore.h>
#include <mirror/mirrorstoreinternals.h>
#include <mirror/readonlyqueryguard.h>
#include <mirror/sqlitedatabase.h>

#include <QCborArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// Every ingest path (store, raw and parse) cuts the records into pages of this many, so each path
// commits the same number of transactions. With 100,000 records that is 200 pages.
constexpr int kPageSize = 500;
// The schema, the store calls and the query section all use this name. The raw baseline's SQL
// spells the same table name out on its own.
const QString kTable = u"records"_s;

// Builds one column entry for the schema map: the SQL affinity, the record field the value comes
// from, and its encoding. The primaryKey entry is inserted only when the flag is true, so other
// columns carry no such key at all.
QCborMap column(const char *affinity, const char *path, const char *encoding, bool primaryKey = false)
{
    QCborMap spec;
    spec.insert(u"affinity"_s, QString::fromLatin1(affinity));
    spec.insert(u"sourcePath"_s, QString::fromLatin1(path));
    spec.insert(u"encoding"_s, QString::fromLatin1(encoding));
    if (primaryKey)
        spec.insert(u"primaryKey"_s, true);
    return spec;
}

// One table of four columns: sourceID, sourceVersion, sourceUpdatedAt, dataJson.
MirrorSchema fourColumnSchema()
{
    QCborMap columns;
    columns.insert(u"sourceID"_s, column("INTEGER", "sourceID", "identity", true));
    columns.insert(u"sourceVersion"_s, column("TEXT", "sourceVersion", "identity"));
    columns.insert(u"sourceUpdatedAt"_s, column("TEXT", "sourceUpdatedAt", "identity"));
    // The column name and the source path differ here: dataJson is filled from the record's data
    // member. This is why the raw baseline takes the record's data and writes it into dataJson.
    columns.insert(u"dataJson"_s, column("TEXT", "data", "json"));
    QCborMap table;
    table.insert(u"columns"_s, columns);
    // The table names its key again as an array, besides the sourceID column's own primaryKey
    // flag.
    table.insert(u"primaryKey"_s, QCborArray{u"sourceID"_s});
    QCborMap tables;
    tables.insert(kTable, table);
    // The example row has the same four fields the columns read, with an empty map for data.
    QCborMap example;
    example.insert(u"sourceID"_s, 1);
    example.insert(u"sourceVersion"_s, u"1"_s);
    example.insert(u"sourceUpdatedAt"_s, u"t"_s);
    example.insert(u"data"_s, QCborMap());
    QCborMap items;
    items.insert(kTable, example);
    QCborMap rows;
    rows.insert(u"synthetic"_s, true);
    rows.insert(u"persistToBusinessTables"_s, false);
    rows.insert(u"items"_s, items);

    QCborMap d;
    d.insert(u"protocolVersion"_s, 1);
    d.insert(u"minimumSchemaEngineVersion"_s, 1);
    d.insert(u"storageMode"_s, u"declared_columns_plus_data_json"_s);
    d.insert(u"typeInference"_s, u"forbidden"_s);
    d.insert(u"rawSqlFromBackend"_s, u"forbidden"_s);
    d.insert(u"unknownFieldAction"_s, u"reject_schema_and_refresh_manifest"_s);
    d.insert(u"jsonEncoding"_s, u"utf8_json_text"_s);
    d.insert(u"schemaHashAlgorithm"_s, u"sha256_canonical_json"_s);
    d.insert(u"revision"_s, 1);
    d.insert(u"schemaHashScope"_s, QCborArray{u"tables"_s});
    d.insert(u"tables"_s, tables);
    d.insert(u"exampleRows"_s, rows);
    // The hash covers only a map holding the tables entry, as schemaHashScope declares. It is
    // built from the same tables value that goes into the descriptor, so the two stay in step.
    QCborMap scoped;
    scoped.insert(u"tables"_s, tables);
    d.insert(u"schemaHash"_s, json::canonicalSha256(QCborValue(scoped)));
    // Every store opened in this benchmark, and the standalone binding timing, use this one
    // schema.
    return MirrorSchema::parseNow(d);
}

// Holds each generated record twice, index for index: once as the JSON map the store ingests, and
// once as ready column values for the raw baseline.
struct Data
{
    std::vector<QCborMap> records;
    // The same records as column values for the raw inserts: the id and UTF-8 texts ready to bind.
    struct Row
    {
        qint64 id;
        QByteArray version, updatedAt, dataJson;
    };
    std::vector<Row> rows;
    // The sum of the compact JSON sizes of all whole records; it is used only to print the average
    // record size.
    qint64 recordBytes = 0;
};

Data generate(int count)
{
    // The fixed seed makes every run see the same records. Within a run, all ingest paths share
    // the one generated Data.
    QRandomGenerator random(20240501);
    static const char *const words[] = {"randevu", "sipariş", "müşteri", "kahve", "çay", "kargo", "iade",
                                        "fatura", "şube", "hizmet", "ödeme", "not"};
    Data data;
    data.records.reserve(size_t(count));
    data.rows.reserve(size_t(count));
    for (int i = 1; i <= count; ++i) {
        QString note;
        // Appends random words until the note reaches 70 characters, then drops the trailing
        // space. Each note therefore ends up at least 69 characters long.
        while (note.size() < 70)
            note += QString::fromUtf8(words[random.bounded(12)]) + u' ';
        const QCborMap payload{
                {u"customer"_s, QString(u"Müşteri "_s + QString::number(random.bounded(5000)))},
                {u"status"_s, random.bounded(2) ? u"open"_s : u"closed"_s},
                {u"amount"_s, double(random.bounded(100000)) / 100.0},
                {u"items"_s, random.bounded(9) + 1},
                {u"note"_s, note.trimmed()},
        };
        // bounded(1, 50) yields 1 to 49. The value is kept as text because the sourceVersion
        // column is TEXT. The events later use version 100, which is above all of these.
        const QString version = QString::number(random.bounded(1, 50));
        // The day is 10 plus bounded(20), so it runs from 10 to 29. That always gives a two-digit
        // day in the timestamp string.
        const QString updatedAt = u"2024-05-"_s + QString::number(10 + random.bounded(20)) + u"T10:00:00.000Z"_s;
        // syncedAt and isDeleted are in the record but in none of the schema's columns. The raw
        // rows leave them out.
        QCborMap record{{u"sourceID"_s, i},
                        {u"sourceVersion"_s, version},
                        {u"sourceUpdatedAt"_s, updatedAt},
                        {u"syncedAt"_s, u"2024-05-30T10:00:00.000Z"_s},
                        {u"isDeleted"_s, false},
                        {u"data"_s, payload}};
        // recordBytes measures the whole record, while the raw row's dataJson holds only the
        // payload.
        data.recordBytes += json::compact(QCborValue(record)).size();
        // The prepared raw rows use the canonical text of the payload, written ahead of time. The
        // serializing raw path instead writes json::compact inside the timed loop.
        data.rows.push_back({qint64(i),
                             version.toUtf8(),
                             updatedAt.toUtf8(),
                             json::canonical(QCborValue(payload))});
        data.records.push_back(std::move(record));
    }
    return data;
}

struct Stats
{
    // The values keep whatever unit the samples carry; main passes milliseconds.
    double p50 = 0, p95 = 0, mean = 0;
};

// Takes the samples by value and sorts that copy. p50 is the element at size/2, and p95 is at
// size*95/100, clamped to the last index. With 300 samples, p50 is index 150 and p95 is index 285.
Stats stats(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    Stats s;
    s.p50 = samples[samples.size() / 2];
    s.p95 = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
    for (double v : samples)
        s.mean += v;
    s.mean /= double(samples.size());
    return s;
}

std::vector<QCborArray> pagesOf(const Data &data)
{
    std::vector<QCborArray> pages;
    // The last page may be shorter. For example, 1,250 records give pages of 500, 500 and 250.
    for (size_t start = 0; start < data.records.size(); start += kPageSize) {
        QCborArray page;
        for (size_t i = start; i < std::min(data.records.size(), start + kPageSize); ++i)
            page.append(data.records[i]);
        pages.push_back(page);
    }
    return pages;
}

// Opens a new store in dir with the four-column schema. Only the replaceSnapshotPage calls are
// timed: opening the store and building the pages happen before the timer starts. The vault wraps
// the same in-memory secure store as main's vault, which later reopens the last of these
// directories.
double ingestOurs(const QString &dir, test::MemorySecureStore *keys, const Data &data)
{
    SecureMirrorKeyVault vault(keys);
    auto store = test::await(MirrorStore::open(
            dir, &vault, u"bench"_s, 1, MirrorStore::OpenOptions{{}, fourColumnSchema()}));
    // Pages arrive as the exact reader's arrays; reading them is the caller's work (measured on its
    // own below), as building the rows is for the raw inserts.
    const std::vector<QCborArray> pages = pagesOf(data);
    QElapsedTimer timer;
    timer.start();
    for (const QCborArray &page : pages)
        store->replaceSnapshotPage(kTable, page);
    return double(timer.nsecsElapsed()) / 1e9;
}

// Reading the pages' JSON text with the exact reader, as the sync will before each page.
double parsePages(const Data &data)
{
    // The page texts are written before the timer starts, so only parseExact is measured.
    std::vector<QByteArray> texts;
    for (const QCborArray &page : pagesOf(data))
        texts.push_back(json::compact(QCborValue(page)));
    QElapsedTimer timer;
    timer.start();
    // sink keeps the parse results in use and doubles as a check. The summed array lengths must
    // equal the record count, or the run aborts.
    qsizetype sink = 0;
    for (const QByteArray &text : texts)
        sink += json::parseExact(text).toArray().size();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (sink != qsizetype(data.records.size()))
        qFatal("parsed %lld records", static_cast<long long>(sink));
    return seconds;
}

// The raw baseline: the rows already as column values (`serialize` false), or serialized from the
// JSON records in the loop with Qt's compact writer, as a hand-written ingest would (`serialize`).
double ingestRaw(const QString &dir, const MirrorKey &key, const Data &data, bool serialize)
{
    // The raw database gets the same key, WAL journaling and synchronous NORMAL as the store. It
    // therefore pays comparable encryption and durability costs.
    auto db = SqliteDatabase::open(dir + u"/raw.db"_s, SqliteDatabase::Access::ReadWrite);
    mirrordetail::applyKey(*db, key);
    db->execute(u"PRAGMA journal_mode = WAL"_s);
    db->execute(u"PRAGMA synchronous = NORMAL"_s); // as the store sets it
    // The table is STRICT, and sourceID is an INTEGER PRIMARY KEY, so it serves as the rowid.
    db->execute(u"CREATE TABLE records (sourceID INTEGER PRIMARY KEY, sourceVersion TEXT NOT NULL, "
                "sourceUpdatedAt TEXT NOT NULL, dataJson TEXT NOT NULL) STRICT"_s);
    // Straight on the C API: one prepared statement, texts bound without copies.
    sqlite3 *handle = db->handle();
    sqlite3_stmt *insert = nullptr;
    // The statement is prepared once, outside the timer. After each step, sqlite3_reset readies it
    // for the next row's binds.
    sqlite3_prepare_v2(handle,
                       "INSERT INTO records (sourceID, sourceVersion, sourceUpdatedAt, dataJson) VALUES (?, ?, ?, ?)",
                       -1, &insert, nullptr);
    QElapsedTimer timer;
    timer.start();
    for (size_t start = 0; start < data.rows.size(); start += kPageSize) {
        // Each page of 500 is wrapped in BEGIN IMMEDIATE and COMMIT. This matches the store path's
        // one transaction per page.
        sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (size_t i = start; i < std::min(data.rows.size(), start + kPageSize); ++i) {
            const Data::Row &row = data.rows[i];
            // This path reads each field from the JSON record and writes data with compact inside
            // the loop. Those byte arrays are locals that end with the iteration, so they are
            // bound with SQLITE_TRANSIENT, which makes SQLite keep its own copy.
            if (serialize) {
                const QCborMap &record = data.records[i];
                const QByteArray version = record.value(u"sourceVersion"_s).toString().toUtf8();
                const QByteArray updatedAt = record.value(u"sourceUpdatedAt"_s).toString().toUtf8();
                const QByteArray json = json::compact(record.value(u"data"_s));
                sqlite3_bind_int64(insert, 1, record.value(u"sourceID"_s).toInteger());
                sqlite3_bind_text(insert, 2, version.constData(), int(version.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 3, updatedAt.constData(), int(updatedAt.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 4, json.constData(), int(json.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(insert) != SQLITE_DONE)
                    qFatal("raw insert failed: %s", sqlite3_errmsg(handle));
                sqlite3_reset(insert);
                continue;
            }
            sqlite3_bind_int64(insert, 1, row.id);
            // SQLITE_STATIC binds without a copy. The byte arrays belong to data, which lives past
            // the step, the reset and the finalize.
            sqlite3_bind_text(insert, 2, row.version.constData(), int(row.version.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, row.updatedAt.constData(), int(row.updatedAt.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 4, row.dataJson.constData(), int(row.dataJson.size()), SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE)
                qFatal("raw insert failed: %s", sqlite3_errmsg(handle));
            sqlite3_reset(insert);
        }
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
    }
    // The timer is read before finalize, so finalizing the statement is not counted.
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    sqlite3_finalize(insert);
    return seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Any argument below 1000, including an unparsable one that toInt turns into 0, is raised to
    // 1000. This floor also keeps count - 300 positive for the scan's random start.
    const int count = argc > 1 ? std::max(1000, QByteArray(argv[1]).toInt()) : 100000;
    test::MemorySecureStore keys;
    SecureMirrorKeyVault vault(&keys);
    // The key is fetched once here. It is used by the raw baseline and by the read-only
    // connections in the query section.
    const MirrorKey key = test::await(vault.keyFor(u"bench"_s, 1));

    QElapsedTimer generation;
    generation.start();
    const Data data = generate(count);
    std::printf("data: %d records, %.0f bytes per record as JSON (generated in %.2f s)\n", count,
                double(data.recordBytes) / count, double(generation.elapsed()) / 1000.0);

    // 1. Ingest: alternate raw and ours on fresh files, keep the best of three each.
    double ours = 1e9, raw = 1e9, rawSerializing = 1e9;
    // Remembers the last store directory, so that queries and events run on a table that ingest
    // filled.
    QString oursDir;
    // Every temporary directory is held until main returns, so its files stay on disk. The last
    // store directory in particular is reopened below.
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    // Each round runs all three ingests, in a fixed order, on new directories and keeps the
    // smallest time for each path.
    for (int round = 0; round < 3; ++round) {
        dirs.push_back(std::make_unique<QTemporaryDir>());
        raw = std::min(raw, ingestRaw(dirs.back()->path(), key, data, false));
        dirs.push_back(std::make_unique<QTemporaryDir>());
        rawSerializing = std::min(rawSerializing, ingestRaw(dirs.back()->path(), key, data, true));
        dirs.push_back(std::make_unique<QTemporaryDir>());
        ours = std::min(ours, ingestOurs(dirs.back()->path(), &keys, data));
        oursDir = dirs.back()->path();
    }
    std::printf("\n1. snapshot ingest (pages of %d, one transaction per page, best of 3)\n", kPageSize);
    // Each rate is count divided by the best seconds. The ours/raw figure is raw time divided by
    // the store's time, so a value below 1 means the store was slower.
    std::printf("   replaceSnapshotPage                 : %9.0f records/s  (%.2f s)\n", count / ours, ours);
    std::printf("   raw insert, rows prepared before    : %9.0f records/s  (%.2f s)  ours/raw %.2f\n", count / raw, raw,
                raw / ours);
    std::printf("   raw insert, JSON written in the loop: %9.0f records/s  (%.2f s)  ours/raw %.2f\n",
                count / rawSerializing, rawSerializing, rawSerializing / ours);
    {
        // Where our time goes: checking and binding the records alone, without the database.
        const MirrorSchema schema = fourColumnSchema();
        // The store is left out entirely here. The sink sums the sizes bind returns, which keeps
        // the work in use and is printed as the total value count.
        QElapsedTimer timer;
        timer.start();
        qsizetype sink = 0;
        for (const QCborMap &record : data.records)
            sink += schema.bind(kTable, record).size();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        std::printf("   of which binding records alone      : %9.0f records/s  (%.2f s, %lld values)\n",
                    count / seconds, seconds, static_cast<long long>(sink));
    }
    {
        // Parsing also keeps the best of three rounds, each on freshly written texts.
        double parsing = 1e9;
        for (int round = 0; round < 3; ++round)
            parsing = std::min(parsing, parsePages(data));
        std::printf("   reading the page texts (exact)      : %9.0f records/s  (%.2f s, before "
                    "ingest)\n",
                    count / parsing,
                    parsing);
    }

    // Reopens the last ingested store with the same schema, through main's vault on the same key
    // store.
    auto store = test::await(MirrorStore::open(
            oursDir, &vault, u"bench"_s, 1, MirrorStore::OpenOptions{{}, fourColumnSchema()}));

    // 2. Queries.
    QRandomGenerator random(7);
    const int iterations = 300;
    std::vector<double> openCost, point, scan;
    int scanRows = 0;
    // Each iteration times three steps with one timer: opening and hardening a separate read-only
    // connection, then a point lookup, then a scan through the store.
    for (int i = 0; i < iterations; ++i) {
        QElapsedTimer t;
        t.start();
        {
            // The inner block destroys reader and guard before the time is read, so closing the
            // connection counts toward the open cost.
            auto reader = SqliteDatabase::open(store->filePath(), SqliteDatabase::Access::ReadOnly);
            mirrordetail::applyKey(*reader, key);
            ReadOnlyQueryGuard guard;
            guard.harden(*reader);
        }
        openCost.push_back(double(t.nsecsElapsed()) / 1e6);

        t.restart();
        // The id comes from bounded(1, count + 1), so it lies between 1 and count, and ingest
        // wrote all of those ids. Anything other than one row aborts the run.
        const MirrorQueryResult one = test::await(
                store->queryReadOnly(u"SELECT * FROM records WHERE sourceID = "_s
                                     + QString::number(random.bounded(1, count + 1))));
        point.push_back(double(t.nsecsElapsed()) / 1e6);
        if (one.rows.size() != 1)
            qFatal("point lookup returned %d rows", int(one.rows.size()));

        // The start is between 1 and count - 301, so at least 300 ids follow it. For count = 1000,
        // the start lies between 1 and 699.
        const int from = random.bounded(1, count - 300);
        t.restart();
        const MirrorQueryResult many = test::await(store->queryReadOnly(
                u"SELECT sourceID, sourceVersion, sourceUpdatedAt, json_extract(dataJson, "
                u"'$.customer') AS customer, "
                "json_extract(dataJson, '$.amount') AS amount FROM records WHERE sourceID >= "_s
                + QString::number(from) + u" ORDER BY sourceID LIMIT 200"_s));
        scan.push_back(double(t.nsecsElapsed()) / 1e6);
        scanRows = int(many.rows.size());
    }
    // The samples are nanoseconds divided by 1e6, so every statistic is in milliseconds.
    const Stats o = stats(openCost), p = stats(point), s = stats(scan);
    std::printf("\n2. queryReadOnly on %d rows (%d runs each, milliseconds)\n", count, iterations);
    std::printf("   %-34s p50 %6.2f  p95 %6.2f  mean %6.2f\n", "open read-only connection alone", o.p50, o.p95, o.mean);
    std::printf("   %-34s p50 %6.2f  p95 %6.2f  mean %6.2f\n", "indexed point lookup (total)", p.p50, p.p95, p.mean);
    std::printf("   %-34s p50 %6.2f  p95 %6.2f  mean %6.2f  (%d rows)\n", "200-row scan (total)", s.p50, s.p95, s.mean,
                scanRows);

    // 3. Events: half update existing rows, half insert new ones.
    const int events = 10000;
    // Event ids continue from the store's last one and rise by one per event.
    const qint64 firstEvent = store->lastEventID() + 1;
    std::vector<QCborMap> eventRecords;
    eventRecords.reserve(events);
    // Odd i get the id count + i + 1, which is above every ingested id and so makes an insert.
    // Even i keep a random existing id and make an update, and updates may repeat an id.
    for (int i = 0; i < events; ++i) {
        QCborMap record = data.records[size_t(random.bounded(count))];
        if (i % 2)
            record.insert(u"sourceID"_s, count + i + 1);
        record.insert(u"sourceVersion"_s, u"100"_s);
        eventRecords.push_back(record);
    }
    // Only the applyEvent loop is timed; the records were copied and changed beforehand.
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < events; ++i) {
        const QCborMap &record = eventRecords[size_t(i)];
        // The metadata's entityID is the record's own sourceID, and its entityVersion of 100
        // matches the version text set above.
        store->applyEvent(kTable,
                          QCborMap{{u"entityID"_s, record.value(u"sourceID"_s)},
                                   {u"entityVersion"_s, 100},
                                   {u"occurredAt"_s, u"2024-06-01T00:00:00.000Z"_s}},
                          record,
                          firstEvent + i);
    }
    const double eventSeconds = double(t.nsecsElapsed()) / 1e9;
    std::printf("\n3. applyEvent, %d events, one transaction each\n", events);
    std::printf("   %9.0f events/s  (%.2f s, cursor now %lld)\n", events / eventSeconds, eventSeconds,
                static_cast<long long>(store->lastEventID()));
    return 0;
}
