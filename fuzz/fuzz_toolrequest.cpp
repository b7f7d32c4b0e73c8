// libFuzzer target for what any local process can send the loopback tool server: the bytes of
// one connection, framed into its first line and read as a request (token, operation, members).
// The first byte sets the size of the chunks the bytes arrive in. A refusal is fine; a crash, a
// failure of an unexpected kind, a framing that depends on how the bytes were chunked, or a
// request routed without its members is a finding.
#include <core/failure.h>
#include <core/json.h>
#include <mirror/mirrortoolserver.h>
#include <mirror/toolrequest.h>
#include <mirror/toolrequestreader.h>

#include <QCoreApplication>
#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

using namespace orvane;

namespace {

const QString kToken = QStringLiteral("fuzz-token_0123456789-abcdefghijklmnopqrstu=");

void check(bool condition)
{
    if (!condition)
        std::abort();
}

ToolRequestReader::State frame(ToolRequestReader &reader, QByteArrayView bytes, qsizetype chunk)
{
    for (qsizetype at = 0; at < bytes.size() && reader.state() == ToolRequestReader::State::Reading;
         at += chunk)
        reader.feed(bytes.sliced(at, std::min(chunk, bytes.size() - at)));
    return reader.state();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // The server logs the failures it answers generically; thousands a second drown the output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype chunk = 1 + data[0] % 64;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    ToolRequestReader chunked;
    ToolRequestReader whole;
    const ToolRequestReader::State state = frame(chunked, bytes, chunk);
    check(frame(whole, bytes, bytes.size() + 1) == state);
    if (state != ToolRequestReader::State::Complete)
        return 0;
    const QByteArray &line = chunked.line();
    check(line == whole.line());
    check(!line.contains('\n')); // one CR LF or LF is the end; a CR before it is content
    QStringDecoder decoder(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = decoder.decode(line);
    check(!decoder.hasError());

    try {
        const ToolRequest request = ToolRequest::parse(line, kToken);
        // Whatever is routed carries the members its route needs, as the types it needs.
        const QCborMap sent = json::parseExact(line).toMap();
        check(sent.value(QStringLiteral("token")).toString() == kToken);
        switch (request.route) {
        case ToolRequest::Route::Query:
            check(sent.value(QStringLiteral("sql")).isString());
            break;
        case ToolRequest::Route::AutomationStop:
            check(sent.value(QStringLiteral("automationID")).isInteger());
            break;
        case ToolRequest::Route::Execute:
            check(sent.value(QStringLiteral("input")).isMap() && !request.capabilityID.isNull());
            break;
        case ToolRequest::Route::Browser:
            check(sent.value(QStringLiteral("arguments")).isMap());
            break;
        default:
            break;
        }
        // What the server hands on must be writable as JSON again.
        json::compact(QCborValue(request.automation));
        json::compact(QCborValue(request.input));
        json::compact(QCborValue(request.arguments));
    } catch (const FormatError &) {
        check(!MirrorToolServer::safeError(std::current_exception()).isEmpty());
    } catch (const std::invalid_argument &) {
        check(MirrorToolServer::safeError(std::current_exception())
              == QStringLiteral("Yerel Orvane sorgusu tamamlanamadı."));
    }
    return 0;
}
