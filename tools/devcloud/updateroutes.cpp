// Desktop updates: the check, the ranged artifact download and the step reports, with admin
// routes to publish, retire and offer releases and to spoil the next download.
#include "bodystream.h"
#include "devcloudserver.h"
#include "routes.h"
#include "updatecatalogue.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

namespace orvane::devcloud {
namespace {

// Turns a Latin-1 literal into a QString; it is used for every query name, JSON member and error
// code in this file.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Appends a route tail such as "updates/publish" to the server's admin prefix.
QString adminPath(const char *rest)
{
    return QLatin1String(DevCloudServer::kAdminPrefix) + QLatin1String(rest);
}

// A byte range of a file, read as the connection takes it, with the spoils of a test applied.
class FileBodyStream final : public BodyStream
{
public:
    // m_position holds absolute file offsets, not offsets within the range, so that it can be
    // compared directly with flipAt.
    FileBodyStream(const QString &path, qint64 start, qint64 length, qint64 rate)
        : m_file(path)
        , m_position(start)
        , m_length(length)
        , m_rate(rate)
    {
        // If the file cannot be opened or the seek fails, the length drops to zero and the stream
        // serves an empty body.
        if (!m_file.open(QIODevice::ReadOnly) || !m_file.seek(start))
            m_length = 0;
    }

    // Only flipped when it falls inside a piece actually served. The default of -1 never matches,
    // because positions start at zero or above.
    qint64 flipAt = -1;     // absolute position of a byte whose lowest bit is flipped
    bool extraByte = false; // one byte more than the range

    // Counts the extra byte when it is enabled, so the stream reports one byte more than the range
    // it reads.
    qint64 size() const override { return m_length + (extraByte ? 1 : 0); }
    qint64 bytesPerSecond() const override { return m_rate; }

    // Each piece is at most max bytes and never reaches past m_length. Once the range is used up,
    // the single extra byte is sent once, and after that empty arrays mean the end. For example,
    // with flipAt 1000 and a piece covering offsets 960 to 1023, index 40 has its lowest bit
    // toggled.
    QByteArray read(qint64 max) override
    {
        const qint64 left = m_length - m_served;
        if (left <= 0) {
            if (extraByte && !m_extraSent) {
                m_extraSent = true;
                return QByteArray(1, '\x5a');
            }
            return {};
        }
        QByteArray piece = m_file.read(std::min(max, left));
        if (flipAt >= m_position && flipAt < m_position + piece.size())
            piece[flipAt - m_position] = char(piece.at(flipAt - m_position) ^ 0x01);
        m_position += piece.size();
        m_served += piece.size();
        return piece;
    }

private:
    QFile m_file;
    qint64 m_position;
    qint64 m_length;
    qint64 m_served = 0;
    qint64 m_rate;
    bool m_extraSent = false;
};

// Absent text, or text that does not parse as a number such as "12a", gives nullopt, as does a
// value too large for a qint64.
std::optional<qint64> integer(const std::optional<QString> &text)
{
    bool ok = false;
    const qint64 value = text ? text->toLongLong(&ok) : 0;
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

DevReply check(DevCloudState &state, UpdateCatalogue &catalogue, const DevRequest &request)
{
    DevReply refusal;
    if (!requireUser(state, request, &refusal))
        return refusal;
    const auto platform = request.queryValue(key("platform"));
    const auto architecture = request.queryValue(key("architecture"));
    const auto channel = request.queryValue(key("channel"));
    const auto currentVersion = request.queryValue(key("currentVersion"));
    // A desktop that registered no agent node checks without "nodeID".
    const auto nodeID = request.queryValue(key("nodeID"));
    // The other four parameters are required, but nodeID may be left out. When nodeID is present
    // it must parse as an integer.
    if (!platform || !architecture || !channel || !currentVersion || (nodeID && !integer(nodeID)))
        return invalidRequest(QStringLiteral(
                "currentVersion, platform, architecture, channel ve nodeID bekleniyor."));
    // offerFor may return null, and checkReply then builds the reply for "no update".
    return DevReply::ok(catalogue.checkReply(
            catalogue.offerFor(*platform, *architecture, *channel, *currentVersion)));
}

DevReply download(DevCloudState &state, UpdateCatalogue &catalogue, const DevRequest &request)
{
    DevReply refusal;
    if (!requireUser(state, request, &refusal))
        return refusal;
    const auto artifactID = integer(request.queryValue(key("artifactID")));
    const UpdateRelease *release = artifactID ? catalogue.releaseForArtifact(*artifactID) : nullptr;
    if (!release)
        return DevReply::failure(
                404, key("artifact_not_found"), QStringLiteral("Güncelleme paketi bulunamadı."));
    // The size is read from disk on each request rather than taken from the recorded sizeBytes.
    const qint64 size = QFileInfo(release->filePath).size();

    qint64 start = 0;
    qint64 end = size - 1;
    bool ranged = false;
    // Only a single "bytes=N-" or "bytes=N-M" form is honoured. Suffix ranges, lists of ranges or
    // other text do not match, and the whole file is served with 200. For example, with size 1000,
    // "bytes=200-5000" has its end clamped to 999 and gives a 206 reply with "bytes 200-999/1000".
    static const QRegularExpression rangePattern(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    const QRegularExpressionMatch range = rangePattern.match(
            QString::fromLatin1(request.header("range")).trimmed());
    if (range.hasMatch()) {
        start = range.captured(1).toLongLong();
        if (!range.captured(2).isEmpty())
            end = std::min(end, range.captured(2).toLongLong());
        if (start >= size || start > end) {
            DevReply reply = DevReply::failure(
                    416, key("range_not_satisfiable"), QStringLiteral("Geçersiz aralık."));
            reply.headers.append(
                    qMakePair(QByteArray("Content-Range"), "bytes */" + QByteArray::number(size)));
            return reply;
        }
        ranged = true;
    }

    // The spoil is taken only after the range checks, so a 416 reply leaves the queued spoil for
    // the next download.
    std::optional<DownloadCorruption> corruption = catalogue.takeCorruption();
    // This is reset before the body is built, so the body covers the whole file. Because ranged
    // becomes false, the reply is 200 without a Content-Range.
    if (corruption && corruption->kind == DownloadCorruption::Kind::IgnoreRange) {
        // As a server that does not support ranges: the whole file with 200.
        start = 0;
        end = size - 1;
        ranged = false;
    }
    // The body length is end - start + 1. For an empty file requested without a range this is 0,
    // because end is -1.
    auto body = std::make_shared<FileBodyStream>(
            release->filePath, start, end - start + 1, catalogue.downloadBytesPerSecond);
    DevReply reply;
    reply.status = ranged ? 206 : 200;
    reply.contentType = "application/octet-stream";
    reply.headers.append(qMakePair(QByteArray("Accept-Ranges"), QByteArray("bytes")));
    // This is the honest Content-Range; the ContentRange spoil below replaces it.
    QByteArray contentRange = "bytes " + QByteArray::number(start) + '-' + QByteArray::number(end)
                              + '/' + QByteArray::number(size);

    if (corruption) {
        switch (corruption->kind) {
        case DownloadCorruption::Kind::BitFlip:
            // Without a given position, the flip defaults to the middle of the file, or to the
            // range start when that is larger. For example, with size 1000, a request without a
            // range flips at 500 and a range of 700-999 flips at 700.
            body->flipAt = corruption->position >= 0 ? corruption->position
                                                     : std::max(start, size / 2);
            break;
        case DownloadCorruption::Kind::Truncate:
            // The body is rebuilt from the same start with fewer bytes, while the status and
            // Content-Range still describe the full range. The count kept is capped at the range
            // length and defaults to half of it. For example, for range 200-999, 800 bytes, with
            // no position, 400 bytes are sent.
            body = std::make_shared<FileBodyStream>(
                    release->filePath,
                    start,
                    corruption->position >= 0 ? std::min(corruption->position, end - start + 1)
                                              : (end - start + 1) / 2,
                    catalogue.downloadBytesPerSecond);
            break;
        case DownloadCorruption::Kind::ExtraByte:
            body->extraByte = true;
            break;
        case DownloadCorruption::Kind::ContentType:
            // The body stays intact, and only the declared type is wrong.
            reply.contentType = "text/html; charset=utf-8";
            break;
        case DownloadCorruption::Kind::ContentRange:
            // The status is forced to 206 with a range naming the whole file, whatever was
            // requested. For example, a request for 200-999 of 1000 gets "bytes 0-999/1000" over
            // an 800-byte body, and a request with no range gets a 206 reply.
            reply.status = 206;
            contentRange = "bytes 0-" + QByteArray::number(size - 1) + '/'
                           + QByteArray::number(size);
            break;
        case DownloadCorruption::Kind::IgnoreRange:
            break;
        }
    }
    // Content-Range goes out only with 206, so full downloads and IgnoreRange replies carry none.
    if (reply.status == 206)
        reply.headers.append(qMakePair(QByteArray("Content-Range"), contentRange));
    reply.stream = std::move(body);
    return reply;
}

bool isIntegerValue(const QJsonValue &value)
{
    // JSON numbers are doubles, and this accepts only those equal to their integer conversion. So
    // 3 and 3.0 pass, while 3.5, "3", null and missing values fail.
    return value.isDouble() && value.toDouble() == double(value.toInteger());
}

bool isTextOrNull(const QJsonValue &value)
{
    return value.isString() || value.isNull();
}

DevReply report(DevCloudState &state, UpdateCatalogue &catalogue, const DevRequest &request)
{
    DevReply refusal;
    if (!requireUser(state, request, &refusal))
        return refusal;
    const auto body = request.jsonBody();
    static const QStringList states{key("download_started"),
                                    key("downloaded"),
                                    key("verification_failed"),
                                    key("install_started"),
                                    key("installed"),
                                    key("failed"),
                                    key("deferred")};
    // A member that is missing reads as undefined, not null. So nodeID, installedVersion and
    // errorCode must be present, either with a value of the right type or with an explicit null.
    // state must be one of the seven listed names.
    if (!body || body->value(key("clientEventID")).toString().isEmpty()
        || !states.contains(body->value(key("state")).toString())
        || !(isIntegerValue(body->value(key("nodeID"))) || body->value(key("nodeID")).isNull())
        || !isIntegerValue(body->value(key("releaseID")))
        || !isIntegerValue(body->value(key("artifactID")))
        || !body->value(key("fromVersion")).isString()
        || !isTextOrNull(body->value(key("installedVersion")))
        || !isTextOrNull(body->value(key("errorCode"))))
        return DevReply::failure(
                422, key("validation_failed"), QStringLiteral("Güncelleme raporu geçersiz."));
    const QString id = body->value(key("clientEventID")).toString();
    // Reports are deduplicated by a linear scan for the clientEventID. A repeat is still
    // acknowledged with accepted true but is not stored, so the first body kept under an id stays
    // even when later ones differ.
    const bool known = std::any_of(
            catalogue.reports.cbegin(), catalogue.reports.cend(), [&](const QJsonObject &r) {
                return r.value(key("clientEventID")).toString() == id;
            });
    if (!known)
        catalogue.reports.append(*body);
    return DevReply::ok(QJsonObject{{key("accepted"), true}, {key("clientEventID"), id}});
}

QJsonObject describe(const UpdateCatalogue &catalogue, const UpdateRelease &release)
{
    // The admin view of a release is its check reply without the two members that only concern a
    // client's polling.
    QJsonObject reply = catalogue.checkReply(&release);
    reply.remove(key("updateAvailable"));
    reply.remove(key("checkAfterSeconds"));
    return reply;
}

DevReply publish(UpdateCatalogue &catalogue, const DevRequest &request)
{
    const auto body = request.jsonBody();
    if (!body)
        return invalidRequest(QStringLiteral("JSON body expected."));
    auto result = catalogue.publish(*body);
    if (const auto *error = std::get_if<QString>(&result))
        return invalidRequest(*error);
    return DevReply::ok(describe(catalogue, *std::get<UpdateRelease *>(result)));
}

DevReply retire(UpdateCatalogue &catalogue, const DevRequest &request)
{
    const auto body = request.jsonBody();
    // A missing body gives null before any lookup. A missing releaseID reads as 0 through
    // toInteger.
    UpdateRelease *release = body ? catalogue.release(body->value(key("releaseID")).toInteger())
                                  : nullptr;
    if (!release)
        return DevReply::failure(404, key("release_not_found"), QStringLiteral("No such release."));
    // Retiring only stamps the current UTC time, and the release stays in the catalogue. A second
    // retire replaces the earlier stamp.
    release->retiredAt = QDateTime::currentDateTimeUtc();
    return DevReply::ok(describe(catalogue, *release));
}

DevReply offer(UpdateCatalogue &catalogue, const DevRequest &request)
{
    const auto body = request.jsonBody();
    if (!body)
        return invalidRequest(QStringLiteral("JSON body expected."));
    const QJsonValue id = body->value(key("releaseID"));
    // A null or absent releaseID clears the forced offer, so the normal choice of offer applies
    // again.
    if (id.isNull() || id.isUndefined()) {
        catalogue.forcedOffer.reset();
        return DevReply::ok(QJsonObject{{key("releaseID"), QJsonValue::Null}});
    }
    if (!catalogue.release(id.toInteger()))
        return DevReply::failure(404, key("release_not_found"), QStringLiteral("No such release."));
    catalogue.forcedOffer = id.toInteger();
    // The reply echoes the releaseID as it was sent in the request.
    return DevReply::ok(QJsonObject{{key("releaseID"), id}});
}

DevReply corrupt(UpdateCatalogue &catalogue, const DevRequest &request)
{
    const auto body = request.jsonBody();
    if (!body)
        return invalidRequest(QStringLiteral("JSON body expected."));
    auto parsed = DownloadCorruption::fromJson(*body);
    if (const auto *error = std::get_if<QString>(&parsed))
        return invalidRequest(*error);
    // Spoils queue in the order they were posted, and the reply gives the number now waiting.
    catalogue.corruptions.append(std::get<DownloadCorruption>(parsed));
    return DevReply::ok(QJsonObject{{key("pending"), int(catalogue.corruptions.size())}});
}

DevReply configure(UpdateCatalogue &catalogue, const DevRequest &request)
{
    const auto body = request.jsonBody();
    if (!body)
        return invalidRequest(QStringLiteral("JSON body expected."));
    if (body->contains(key("checkAfterSeconds")))
        catalogue.checkAfterSeconds = body->value(key("checkAfterSeconds"));
    if (body->contains(key("downloadBytesPerSecond")))
        catalogue.downloadBytesPerSecond = std::max<qint64>(
                0, body->value(key("downloadBytesPerSecond")).toInteger());
    return DevReply::ok(
            QJsonObject{{key("checkAfterSeconds"), catalogue.checkAfterSeconds},
                        {key("downloadBytesPerSecond"), catalogue.downloadBytesPerSecond}});
}

DevReply receivedReports(UpdateCatalogue &catalogue)
{
    QJsonArray reports;
    for (const QJsonObject &report : std::as_const(catalogue.reports))
        reports.append(report);
    return DevReply::ok(QJsonObject{{key("reports"), reports}});
}

} // namespace

// Only the three client routes call requireUser, and the admin routes check no user. state and
// catalogue are captured by reference, so both must outlive the server's routes.
void registerUpdateRoutes(DevCloudServer &server, UpdateCatalogue &catalogue)
{
    DevCloudState &state = server.state();
    const QString get = QStringLiteral("GET");
    const QString post = QStringLiteral("POST");
    server.route(get,
                 QStringLiteral("/api/desktop/updates/check"),
                 [&state, &catalogue](const DevRequest &r) { return check(state, catalogue, r); });
    server.route(
            get,
            QStringLiteral("/api/desktop/updates/download"),
            [&state, &catalogue](const DevRequest &r) { return download(state, catalogue, r); });
    server.route(post,
                 QStringLiteral("/api/desktop/updates/report"),
                 [&state, &catalogue](const DevRequest &r) { return report(state, catalogue, r); });

    server.route(post, adminPath("updates/publish"), [&catalogue](const DevRequest &r) {
        return publish(catalogue, r);
    });
    server.route(post, adminPath("updates/retire"), [&catalogue](const DevRequest &r) {
        return retire(catalogue, r);
    });
    server.route(post, adminPath("updates/offer"), [&catalogue](const DevRequest &r) {
        return offer(catalogue, r);
    });
    server.route(post, adminPath("updates/corrupt"), [&catalogue](const DevRequest &r) {
        return corrupt(catalogue, r);
    });
    server.route(post, adminPath("updates/config"), [&catalogue](const DevRequest &r) {
        return configure(catalogue, r);
    });
    server.route(get, adminPath("updates/reports"), [&catalogue](const DevRequest &) {
        return receivedReports(catalogue);
    });
}

} // namespace orvane::devcloud
