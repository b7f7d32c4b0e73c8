// libFuzzer target for MirrorSchema: descriptor text from the cloud → exact JSON reader → parse.
// The first byte chooses whether the hash is recomputed before parsing, so that the fuzzer also
// reaches the table, column, index and example rules behind the hash check.
#include <core/failure.h>
#include <core/json.h>
#include <mirror/mirrorschema.h>

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

using namespace orvane;

namespace {

QCborMap resealed(QCborMap descriptor)
{
    QCborMap scoped;
    for (const QCborValue &key : descriptor.value(QStringLiteral("schemaHashScope")).toArray()) {
        if (key.isString())
            scoped.insert(key.toString(), descriptor.value(key.toString()));
    }
    try {
        descriptor.insert(QStringLiteral("schemaHash"), json::canonicalSha256(QCborValue(scoped)));
    } catch (const FormatError &) {
    }
    return descriptor;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool reseal = data[0] & 1;
    QCborValue descriptor;
    try {
        descriptor = json::parseExact(QByteArrayView(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)));
    } catch (const FormatError &) {
        return 0;
    }
    if (reseal && descriptor.isMap())
        descriptor = resealed(descriptor.toMap());

    try {
        const MirrorSchema schema = MirrorSchema::parseNow(descriptor);
        // What parse accepts is safe to put into SQL text and binds its own examples.
        check(!schema.tables().isEmpty());
        for (const MirrorTableSchema &table : schema.tables()) {
            check(MirrorSchema::isIdentifier(table.name));
            check(!table.primaryKey.isEmpty() && table.column(QStringLiteral("sourceID"))
                  && table.column(QStringLiteral("dataJson")));
            for (const MirrorColumn &column : table.columns)
                check(MirrorSchema::isIdentifier(column.name));
            for (const MirrorIndex &index : table.indexes)
                check(MirrorSchema::isIdentifier(index.name));
            // Binding arbitrary records must fail cleanly or produce one value per column.
            const QCborMap record = descriptor.toMap();
            try {
                check(schema.bind(table.name, record).size() == table.columns.size());
            } catch (const FormatError &) {
            }
        }
    } catch (const FormatError &) {
    }
    return 0;
}
