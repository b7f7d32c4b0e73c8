/*
 * Holds published desktop update releases and answers update checks from them. publish hashes the
 * named file with SHA-256 and builds a release record. It then signs a newline-joined message of
 * the release's fields with the loaded Ed25519 key, or another key file the request names, storing
 * the base64 signature and the matching public key. offerFor picks the release to offer, and
 * checkReply turns it into the reply, with per-release overrides laid over the generated JSON.
 * takeCorruption hands out queued download faults one use at a time. publish refuses until
 * loadSigningKey has succeeded.
 */
#include "updatecatalogue.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace orvane::devcloud {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

using PKeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Returns a null pointer when the file cannot be opened, holds no PEM private key, or holds a key
// that is not Ed25519. Callers test the pointer.
PKeyPtr readPrivateKey(const QString &pemPath)
{
    QFile file(pemPath);
    if (!file.open(QIODevice::ReadOnly))
        return PKeyPtr(nullptr, &EVP_PKEY_free);
    const QByteArray pem = file.readAll();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                  &BIO_free);
    EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (key && EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    return PKeyPtr(key, &EVP_PKEY_free);
}

// An Ed25519 public key is 32 raw bytes, returned as base64. A failure or any other length gives
// an empty string.
QString publicKeyOf(EVP_PKEY *key)
{
    unsigned char raw[32];
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != sizeof raw)
        return {};
    return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(raw), int(length)).toBase64());
}

// The file is hashed in 1 MiB blocks, so it is never loaded whole. A negative read means an error
// and returns nothing; the digest comes back as lowercase hex.
std::optional<QString> sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 read = 0;
    while ((read = file.read(block.data(), block.size())) > 0)
        EVP_DigestUpdate(context.get(), block.constData(), size_t(read));
    if (read < 0)
        return std::nullopt;
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

// Lays `patch` over `target`, member by member.
void overlay(QJsonObject &target, const QJsonObject &patch)
{
    // Each patch member replaces the whole target member; nested objects are not merged.
    for (auto it = patch.constBegin(); it != patch.constEnd(); ++it)
        target.insert(it.key(), it.value());
}

} // namespace

struct UpdateCatalogue::Key
{
    // The key owns its EVP_PKEY through the OpenSSL free function and starts out null.
    PKeyPtr key{nullptr, &EVP_PKEY_free};
};

UpdateCatalogue::UpdateCatalogue() = default;
UpdateCatalogue::~UpdateCatalogue() = default;

QJsonObject UpdateRelease::releaseJson() const
{
    // retiredAt is JSON null while the release is live, otherwise an ISO time with milliseconds.
    return QJsonObject{{key("id"), id},
                       {key("version"), version},
                       {key("channel"), channel},
                       {key("status"), status},
                       {key("retiredAt"),
                        retiredAt ? QJsonValue(retiredAt->toString(Qt::ISODateWithMs))
                                  : QJsonValue(QJsonValue::Null)},
                       {key("releaseNotes"), releaseNotes}};
}

QJsonObject UpdateRelease::artifactJson() const
{
    return QJsonObject{
            {key("id"), artifactID},
            {key("releaseID"), id},
            {key("platform"), platform},
            {key("architecture"), architecture},
            {key("sizeBytes"), sizeBytes},
            {key("sha256"), sha256},
            {key("manifestSignature"), manifestSignature},
            {key("downloadPath"),
             QStringLiteral("/api/desktop/updates/download?artifactID=%1").arg(artifactID)},
            {key("nativeSignatureConfirmed"), nativeSignatureConfirmed}};
}

// Any kind outside the table is refused. position defaults to -1 when absent. count defaults to 1,
// must be at least 1, and becomes the number of downloads the fault is used for.
std::variant<DownloadCorruption, QString> DownloadCorruption::fromJson(const QJsonObject &object)
{
    static const QHash<QString, Kind> kinds{{key("bitFlip"), Kind::BitFlip},
                                            {key("truncate"), Kind::Truncate},
                                            {key("extraByte"), Kind::ExtraByte},
                                            {key("contentType"), Kind::ContentType},
                                            {key("contentRange"), Kind::ContentRange},
                                            {key("ignoreRange"), Kind::IgnoreRange}};
    const QString kind = object.value(key("kind")).toString();
    if (!kinds.contains(kind))
        return QStringLiteral("kind must be bitFlip, truncate, extraByte, contentType, "
                              "contentRange or ignoreRange");
    DownloadCorruption corruption;
    corruption.kind = kinds.value(kind);
    corruption.position = object.value(key("position")).toInteger(-1);
    corruption.remaining = int(object.value(key("count")).toInteger(1));
    if (corruption.remaining < 1)
        return QStringLiteral("count must be at least 1");
    return corruption;
}

std::optional<QString> UpdateCatalogue::loadSigningKey(const QString &pemPath)
{
    // The key is built aside and swapped in only on success, so a failed load keeps the previous
    // key and public key.
    auto key = std::make_unique<Key>();
    key->key = readPrivateKey(pemPath);
    if (!key->key)
        return QStringLiteral("cannot read an Ed25519 private key from %1").arg(pemPath);
    m_publicKey = publicKeyOf(key->key.get());
    m_key = std::move(key);
    return std::nullopt;
}

bool UpdateCatalogue::hasSigningKey() const
{
    return m_key && m_key->key;
}

QByteArray UpdateCatalogue::releaseMessage(const UpdateRelease &release)
{
    // The fields go in a fixed order behind a version tag. A verifier must rebuild exactly these
    // lines to check the signature. Status, notes and overrides are not in the signed text.
    return QStringList{QStringLiteral("orvane-desktop-update-v1"),
                       QString::number(release.id),
                       release.version,
                       release.channel,
                       release.platform,
                       release.architecture,
                       QString::number(release.sizeBytes),
                       release.sha256}
            .join(QLatin1Char('\n'))
            .toUtf8();
}

// Index 0 holds the base64 signature and index 1 an error text. Both alternatives are QString, so
// in_place_index picks the alternative. A non-empty otherKeyPath replaces the loaded key even when
// that file is unreadable, which then ends in "no signing key".
std::variant<QString, QString> UpdateCatalogue::sign(const QByteArray &message,
                                                     const QString &otherKeyPath) const
{
    PKeyPtr other(nullptr, &EVP_PKEY_free);
    EVP_PKEY *signer = m_key ? m_key->key.get() : nullptr;
    if (!otherKeyPath.isEmpty()) {
        other = readPrivateKey(otherKeyPath);
        signer = other.get();
    }
    if (!signer)
        return std::variant<QString, QString>(std::in_place_index<1>,
                                              QStringLiteral("no signing key"));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    unsigned char signature[64];
    size_t length = sizeof signature;
    // Ed25519 signs the message itself, so no digest type is passed to EVP_DigestSignInit; the
    // signature is 64 bytes.
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, signer) != 1
        || EVP_DigestSign(context.get(),
                          signature,
                          &length,
                          reinterpret_cast<const unsigned char *>(message.constData()),
                          size_t(message.size()))
                   != 1)
        return std::variant<QString, QString>(std::in_place_index<1>,
                                              QStringLiteral("signing failed"));
    return std::variant<QString, QString>(
            std::in_place_index<0>,
            QString::fromLatin1(
                    QByteArray(reinterpret_cast<const char *>(signature), int(length)).toBase64()));
}

std::variant<UpdateRelease *, QString> UpdateCatalogue::publish(const QJsonObject &request)
{
    if (!hasSigningKey())
        return QStringLiteral("the stand-in has no update-signing key (--update-key)");
    const QString file = request.value(key("file")).toString();
    const QFileInfo info(file);
    if (file.isEmpty() || !info.isFile() || info.size() < 1)
        return QStringLiteral("file must name a non-empty file");
    const auto digest = sha256OfFile(file);
    if (!digest)
        return QStringLiteral("cannot read %1").arg(file);

    auto release = std::make_unique<UpdateRelease>();
    release->id = m_nextReleaseID++;
    release->version = request.value(key("version")).toString();
    if (release->version.isEmpty())
        return QStringLiteral("version is required");
    // The defaults are channel "stable", status "published", platform "linux", architecture "x64"
    // and nativeSignatureConfirmed true.
    release->channel = request.value(key("channel")).toString(key("stable"));
    release->status = request.value(key("status")).toString(key("published"));
    release->releaseNotes = request.value(key("releaseNotes")).toString();
    release->artifactID = m_nextArtifactID++;
    release->platform = request.value(key("platform")).toString(key("linux"));
    release->architecture = request.value(key("architecture")).toString(key("x64"));
    release->filePath = info.absoluteFilePath();
    release->sizeBytes = info.size();
    release->sha256 = *digest;
    release->nativeSignatureConfirmed = request.value(key("nativeSignatureConfirmed")).toBool(true);
    release->overrides = request.value(key("overrides")).toObject();

    const QString signWith = request.value(key("signWith")).toString();
    auto signature = sign(releaseMessage(*release), signWith);
    if (signature.index() == 1)
        return std::get<1>(signature);
    release->manifestSignature = std::get<0>(signature);
    release->signingPublicKey = m_publicKey;
    // When another key signed, the release records that key's public half, so the check reply
    // names the key that actually made the signature.
    if (!signWith.isEmpty()) {
        const PKeyPtr other = readPrivateKey(signWith);
        release->signingPublicKey = publicKeyOf(other.get());
    }
    // Releases are owned through unique_ptr, so pointers returned here stay valid as more releases
    // are pushed.
    m_releases.push_back(std::move(release));
    return m_releases.back().get();
}

UpdateRelease *UpdateCatalogue::release(qint64 id)
{
    // This is a linear search by release id, returning null when none matches.
    for (const auto &release : m_releases) {
        if (release->id == id)
            return release.get();
    }
    return nullptr;
}

UpdateRelease *UpdateCatalogue::releaseForArtifact(qint64 artifactID)
{
    // This is a linear search by artifact id, returning null when none matches.
    for (const auto &release : m_releases) {
        if (release->artifactID == artifactID)
            return release.get();
    }
    return nullptr;
}

const UpdateRelease *UpdateCatalogue::offerFor(const QString &platform,
                                               const QString &architecture,
                                               const QString &channel,
                                               const QString &currentVersion) const
{
    // A forced offer returns that release whatever its platform, channel, status or version, or
    // null when the id is unknown.
    if (forcedOffer) {
        for (const auto &release : m_releases) {
            if (release->id == *forcedOffer)
                return release.get();
        }
        return nullptr;
    }
    // The newest live release for this desktop that it does not run already. A release
    // withdrawn by retiring its successor is offered again, as a real service would.
    for (auto it = m_releases.rbegin(); it != m_releases.rend(); ++it) {
        const UpdateRelease &release = **it;
        if (release.status == QLatin1String("published") && !release.retiredAt
            && release.channel == channel && release.platform == platform
            && (release.architecture == architecture
                || release.architecture == QLatin1String("universal"))
            && release.version != currentVersion)
            return &release;
    }
    return nullptr;
}

QJsonObject UpdateCatalogue::checkReply(const UpdateRelease *offer) const
{
    QJsonObject reply{{key("updateAvailable"), offer != nullptr},
                      {key("signingPublicKey"), m_publicKey}};
    // checkAfterSeconds is sent only when it has been given a value, meaning neither null nor
    // undefined.
    if (!checkAfterSeconds.isNull() && !checkAfterSeconds.isUndefined())
        reply.insert(key("checkAfterSeconds"), checkAfterSeconds);
    if (!offer)
        return reply;
    QJsonObject release = offer->releaseJson();
    QJsonObject artifact = offer->artifactJson();
    reply.insert(key("signingPublicKey"), offer->signingPublicKey);
    overlay(release, offer->overrides.value(key("release")).toObject());
    overlay(artifact, offer->overrides.value(key("artifact")).toObject());
    reply.insert(key("release"), release);
    reply.insert(key("artifact"), artifact);
    // The reply overrides are laid last, so they can replace even the release and artifact objects
    // whole.
    overlay(reply, offer->overrides.value(key("reply")).toObject());
    return reply;
}

std::optional<DownloadCorruption> UpdateCatalogue::takeCorruption()
{
    // The front entry is returned as it stood, and its remaining count drops by one. With count 2,
    // the first two downloads get this fault and the third gets the next one queued.
    if (corruptions.isEmpty())
        return std::nullopt;
    DownloadCorruption corruption = corruptions.first();
    if (--corruptions.first().remaining <= 0)
        corruptions.removeFirst();
    return corruption;
}

} // namespace orvane::devcloud
