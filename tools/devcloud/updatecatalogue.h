#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace orvane::devcloud {

// One published desktop release with its one artifact (a file on this machine).
struct UpdateRelease
{
    qint64 id = 0;
    QString version;
    QString channel;
    QString status; // "published", or anything else for a release not yet out
    std::optional<QDateTime> retiredAt;
    QString releaseNotes;

    qint64 artifactID = 0;
    QString platform;
    QString architecture;
    QString filePath;
    qint64 sizeBytes = 0;
    QString sha256;
    QString manifestSignature;
    bool nativeSignatureConfirmed = true;
    QString signingPublicKey;
    // Members laid over the check reply as published: {"release": {}, "artifact": {}, "reply": {}}.
    QJsonObject overrides;

    QJsonObject releaseJson() const;
    QJsonObject artifactJson() const;
};

// How the next download is spoiled, for tests of the client's checks.
struct DownloadCorruption
{
    enum class Kind { BitFlip, Truncate, ExtraByte, ContentType, ContentRange, IgnoreRange };
    Kind kind = Kind::BitFlip;
    qint64 position = -1; // bit flip: the byte (absolute); truncate: bytes kept of the body
    int remaining = 1;

    static std::variant<DownloadCorruption, QString> fromJson(const QJsonObject &object);
};

// The releases the stand-in offers, signed with the development update-signing key, and what
// the update endpoints received. In memory only.
class UpdateCatalogue final
{
public:
    UpdateCatalogue();
    ~UpdateCatalogue();

    // Loads the Ed25519 private key (PEM, PKCS#8); an error text when it cannot be used.
    std::optional<QString> loadSigningKey(const QString &pemPath);
    bool hasSigningKey() const;
    // The public half, standard Base64.
    const QString &signingPublicKey() const { return m_publicKey; }

    // The eight lines that are signed for a release.
    static QByteArray releaseMessage(const UpdateRelease &release);
    // Base64 of the Ed25519 signature of `message`, with the loaded key or with the PEM key at
    // `otherKeyPath` (tests of a foreign signer).
    std::variant<QString, QString> sign(const QByteArray &message,
                                        const QString &otherKeyPath = {}) const;

    // From the admin route's JSON: {file, version, platform, architecture, channel, status,
    // releaseNotes, nativeSignatureConfirmed, signWith, overrides}. The release or an error text.
    std::variant<UpdateRelease *, QString> publish(const QJsonObject &request);
    UpdateRelease *release(qint64 id);
    UpdateRelease *releaseForArtifact(qint64 artifactID);

    // The release to offer a client, or nothing.
    const UpdateRelease *offerFor(const QString &platform,
                                  const QString &architecture,
                                  const QString &channel,
                                  const QString &currentVersion) const;

    // The check reply for an offered release (or none), overrides applied.
    QJsonObject checkReply(const UpdateRelease *offer) const;

    // Settings
    std::optional<qint64> forcedOffer;            // offered whatever its state
    QJsonValue checkAfterSeconds = qint64(21600); // null/undefined: left out of the reply
    qint64 downloadBytesPerSecond = 0;            // 0: unlimited

    QList<DownloadCorruption> corruptions;
    std::optional<DownloadCorruption> takeCorruption();

    // Reports received, in order, once per clientEventID.
    QList<QJsonObject> reports;

private:
    struct Key;
    std::unique_ptr<Key> m_key;
    QString m_publicKey;
    std::vector<std::unique_ptr<UpdateRelease>> m_releases;
    qint64 m_nextReleaseID = 1;
    qint64 m_nextArtifactID = 101;
};

} // namespace orvane::devcloud
