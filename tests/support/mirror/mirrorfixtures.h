#pragma once

#include <mirror/mirrorschema.h>
#include <mirror/mirrorstore.h>

#include <QByteArray>
#include <QCborMap>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

namespace orvane {
class SecureStore;
}

namespace orvane::test {

// A descriptor from tests/mirror/data (written by make_descriptors.py), read exactly.
QCborMap loadDescriptor(const QString &sourceRoot, const QString &name);

// A small valid descriptor built in memory: tables "customers" (one-column key) and "order"
// (an SQL keyword as its name, with a column called "group"); hash computed by the program's
// canonical writer.
QCborMap sampleDescriptor();

// A four-column table "records" (sourceID, sourceVersion, sourceUpdatedAt, dataJson) with an
// index on sourceUpdatedAt: the shape the benchmark and the crash test write.
QCborMap fourColumnDescriptor();

// Recomputes schemaHash over the descriptor's scope.
QCborMap resealed(QCborMap descriptor);

// A mirrored record as the cloud sends it, read exactly (the values of json::parseExact).
QCborMap mirrorRecord(qint64 sourceID,
                      const QString &version,
                      const QString &updatedAt,
                      const QCborMap &data,
                      bool isDeleted = false);

// JSON text read with the exact reader, as the store takes records from the cloud.
QCborMap exactObject(QByteArrayView text);

inline const QString kTestAccount = QStringLiteral("acct-7");

// Opens (or creates) a store in `dir` for kTestAccount and `workspace`, keyed through `keys`.
// Runs the event loop until the open finished.
std::unique_ptr<MirrorStore> openTestStore(SecureStore *keys, const QString &dir,
                                           std::optional<MirrorSchema> schema = std::nullopt,
                                           qint64 workspace = 42, const QString &fileName = {});
QByteArray testKey(SecureStore *keys, qint64 workspace = 42);

// Runs one read-only query of the store to its end.
MirrorQueryResult queryNow(const MirrorStore &store, const QString &sql);

// Rows of one statement, read through a separate keyed connection.
QList<QVariantList> rawRows(const QString &path, const QByteArray &key, const QString &sql);

// SHA-256 over the ordered rows of every table and the schema itself, read through a separate
// keyed connection: a change anywhere in the file changes it.
QByteArray databaseDigest(const QString &path, const QByteArray &key);

} // namespace orvane::test
