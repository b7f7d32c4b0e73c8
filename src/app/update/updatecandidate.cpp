/*
 * Turns the cloud's "updateAvailable" reply into a PendingUpdate only after every field passes a
 * fixed rule. That covers ids, size, version pattern and precedence, channel, status, platform,
 * architecture, digest, signature presence, signing key and a relative download path. Any failed
 * rule logs which rule it was and throws DesktopUpdateFailure "update_manifest_invalid".
 * integerFromJson reads the numeric fields, and artifactDownloadPath names the file the record
 * will be downloaded into.
 */
#include "updatecandidate.h"

#include "desktopupdatestatus.h"
#include "semanticversion.h"

#include <core/diagnostics.h>

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>

namespace orvane {
namespace {

// The upper bound on the declared artifact size, 2^31 bytes; larger sizes are refused.
constexpr qint64 kLargestArtifact = 2147483648LL;

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

[[noreturn]] void refuse(const QString &rule)
{
    // Only the diagnostics name the broken rule. The thrown failure carries the generic code and
    // user message.
    diag(QStringLiteral("Orvane update: candidate refused: ") + rule);
    throw DesktopUpdateFailure(QStringLiteral("update_manifest_invalid"),
                               QStringLiteral("Güncelleme güvenlik bildirimi doğrulanamadı."));
}

// Only "/api/desktop/updates/download?artifactID=<id>", relative and on the service's own host.
bool isOwnDownloadPath(const QJsonValue &value, qint64 artifactID)
{
    if (!value.isString())
        return false;
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!url.isValid() || !url.scheme().isEmpty() || !url.authority().isEmpty())
        return false;
    if (url.path(QUrl::FullyEncoded) != QLatin1String("/api/desktop/updates/download"))
        return false;
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    // The query must hold exactly one item, and its text must equal the id's canonical number. For
    // artifact 42, "?artifactID=42" passes, while "?artifactID=042" or an extra parameter fails.
    return items.size() == 1 && items.first().first == QLatin1String("artifactID")
           && items.first().second == QString::number(artifactID);
}

} // namespace

QString artifactDownloadPath(const QString &updatesDirectory, qint64 artifactID)
{
    return updatesDirectory + QStringLiteral("/artifact-") + QString::number(artifactID)
           + QStringLiteral(".part");
}

std::optional<qint64> integerFromJson(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        // JSON numbers arrive as doubles. 3.0 yields 3, 3.5 yields nothing, and magnitudes above
        // 9007199254740992 (2^53) are refused.
        if (std::floor(number) != number || std::fabs(number) > 9007199254740992.0)
            return std::nullopt;
        return qint64(number);
    }
    // Numeric strings are accepted too: "17" yields 17, and "17a" yields nothing.
    if (value.isString()) {
        bool ok = false;
        const qint64 number = value.toString().toLongLong(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

PendingUpdate validateUpdateCandidate(const QJsonObject &reply,
                                      const UpdateCandidateContext &context)
{
    const QJsonValue releaseValue = reply.value(key("release"));
    const QJsonValue artifactValue = reply.value(key("artifact"));
    if (!releaseValue.isObject() || !artifactValue.isObject()) {
        diag(QStringLiteral("Orvane update: candidate refused: release or artifact missing"));
        throw DesktopUpdateFailure(QStringLiteral("update_manifest_invalid"),
                                   QStringLiteral("Güncelleme bildirimi eksik."));
    }
    const QJsonObject release = releaseValue.toObject();
    const QJsonObject artifact = artifactValue.toObject();

    const auto releaseID = integerFromJson(release.value(key("id")));
    const auto artifactID = integerFromJson(artifact.value(key("id")));
    const auto sizeBytes = integerFromJson(artifact.value(key("sizeBytes")));
    // Ids must be positive integers. A missing or fractional id fails the same way as zero.
    if (!releaseID || *releaseID < 1 || !artifactID || *artifactID < 1)
        refuse(QStringLiteral("release or artifact id"));
    if (!sizeBytes || *sizeBytes < 1 || *sizeBytes > kLargestArtifact)
        refuse(QStringLiteral("size"));

    static const QRegularExpression versionPattern(
            QStringLiteral("^\\d+\\.\\d+\\.\\d+(?:-[0-9A-Za-z.-]+)?$"));
    const QJsonValue version = release.value(key("version"));
    if (!version.isString() || !versionPattern.match(version.toString()).hasMatch())
        refuse(QStringLiteral("version"));
    if (release.value(key("channel")) != QJsonValue(key("stable")))
        refuse(QStringLiteral("channel"));
    if (release.value(key("status")) != QJsonValue(key("published")))
        refuse(QStringLiteral("status"));
    const QJsonValue retiredAt = release.value(key("retiredAt"));
    // Only a missing or null "retiredAt" passes. Any value, even an empty string, means retired.
    if (!retiredAt.isNull() && !retiredAt.isUndefined())
        refuse(QStringLiteral("retired"));

    const auto candidate = SemanticVersion::parse(version.toString());
    const auto running = SemanticVersion::parse(context.currentVersion);
    // An unparseable running version also refuses the candidate, and so does an equal version. The
    // candidate must be strictly newer.
    if (!running || !candidate || !(*candidate > *running))
        refuse(QStringLiteral("version %1 is not newer than %2")
                       .arg(version.toString(), context.currentVersion));

    const QJsonValue artifactRelease = artifact.value(key("releaseID"));
    // Unlike the ids above, this must be a JSON number: a numeric string with the right value
    // still fails.
    if (!artifactRelease.isDouble() || integerFromJson(artifactRelease) != releaseID)
        refuse(QStringLiteral("artifact releaseID"));
    if (artifact.value(key("platform")) != QJsonValue(context.platform))
        refuse(QStringLiteral("platform"));
    const QJsonValue architecture = artifact.value(key("architecture"));
    // A "universal" artifact is accepted on any architecture, and the record keeps "universal" as
    // its architecture.
    if (architecture != QJsonValue(context.architecture)
        && architecture != QJsonValue(key("universal")))
        refuse(QStringLiteral("architecture"));

    if (artifact.value(key("nativeSignatureConfirmed")) != QJsonValue(true))
        refuse(QStringLiteral("nativeSignatureConfirmed"));
    static const QRegularExpression shaPattern(QStringLiteral("^[a-f0-9]{64}$"));
    const QJsonValue sha256 = artifact.value(key("sha256"));
    if (!sha256.isString() || !shaPattern.match(sha256.toString()).hasMatch())
        refuse(QStringLiteral("sha256"));
    const QJsonValue signature = artifact.value(key("manifestSignature"));
    // Only presence is checked here, and any non-null value passes. A non-string signature is
    // stored as an empty string below.
    if (signature.isUndefined() || signature.isNull())
        refuse(QStringLiteral("manifestSignature"));

    const QJsonValue signingKey = reply.value(key("signingPublicKey"));
    // The reply's key must equal the built-in key exactly, so a reply cannot bring its own key.
    if (!signingKey.isString() || signingKey.toString() != context.signingKey)
        refuse(QStringLiteral("signingPublicKey"));
    if (!isOwnDownloadPath(artifact.value(key("downloadPath")), *artifactID))
        refuse(QStringLiteral("downloadPath"));

    PendingUpdate record;
    record.nodeID = context.nodeID;
    record.releaseID = *releaseID;
    record.artifactID = *artifactID;
    record.version = version.toString();
    record.channel = key("stable");
    const QJsonValue notes = release.value(key("releaseNotes"));
    // Missing or non-string release notes become an empty string rather than failing.
    record.releaseNotes = notes.isString() ? notes.toString() : QString();
    record.platform = context.platform;
    record.architecture = architecture.toString();
    record.sizeBytes = *sizeBytes;
    record.sha256 = sha256.toString();
    record.manifestSignature = signature.isString() ? signature.toString() : QString();
    record.signingPublicKey = signingKey.toString();
    // The file path depends only on the artifact id, so a repeated check of the same artifact
    // points at the same partial file.
    record.filePath = artifactDownloadPath(context.updatesDirectory, *artifactID);
    record.fromVersion = context.currentVersion;
    return record;
}

} // namespace orvane
