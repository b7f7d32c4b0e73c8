// libFuzzer target for the exact JSON reader, which reads everything the cloud sends the mirror
// (descriptors, records, catalogues). Malformed text must be refused with a FormatError; what it
// accepts must write back as JSON, and writing, reading and writing again must give the same
// text, canonical and compact alike.
#include <core/failure.h>
#include <core/json.h>

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

using namespace orvane;

namespace {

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
    const QByteArrayView text(reinterpret_cast<const char *>(data), qsizetype(size));
    QCborValue value;
    try {
        value = json::parseExact(text);
    } catch (const FormatError &) {
        return 0;
    }
    // Nothing the reader accepts may fail to write (a FormatError here escapes as a finding).
    const QByteArray canonical = json::canonical(value);
    const QByteArray compact = json::compact(value);
    check(json::canonical(json::parseExact(canonical)) == canonical);
    check(json::compact(json::parseExact(compact)) == compact);
    check(json::canonical(json::parseExact(compact)) == canonical);
    return 0;
}
