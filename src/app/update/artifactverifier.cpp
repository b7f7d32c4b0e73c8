/*
 * Checks a downloaded update file against its PendingUpdate record in a fixed order: the byte
 * length, then the SHA-256 digest computed on a thread-pool thread, then the signing key and an
 * Ed25519 signature over signedMessage. The digest is streamed through OpenSSL in 1 MiB blocks;
 * the signature is checked with libsodium. Each failed step throws a DesktopUpdateFailure whose
 * code tells which step refused, so callers can tell bad bytes from a bad signature.
 */
#include "artifactverifier.h"

#include "desktopupdatestatus.h"

#include <core/diagnostics.h>

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <openssl/evp.h>
#include <sodium.h>

#include <memory>

namespace orvane {
namespace {

// 1 MiB per read keeps memory flat whatever the artifact size; a 300 MiB file takes 300 reads.
constexpr qint64 kReadBlock = 1024 * 1024;

DesktopUpdateFailure signatureUnreadable()
{
    return DesktopUpdateFailure(QStringLiteral("update_signature_invalid"),
                                QStringLiteral("Güncelleme imzası geçersiz."));
}

} // namespace

ArtifactVerifier::ArtifactVerifier(QString signingKey)
    : m_signingKey(std::move(signingKey))
{}

std::optional<QString> ArtifactVerifier::sha256OfFile(const QString &path)
{
    QFile file(path);
    // Unbuffered because the block below already is the buffer; a file that cannot be opened gives
    // nothing, as any other read failure does.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    // The unique_ptr frees the context on every early return below.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    QByteArray block(kReadBlock, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(block.data(), block.size());
        // read() returns -1 on an error and 0 at the end; an empty file ends at once and yields
        // the digest of empty input.
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        if (EVP_DigestUpdate(context.get(), block.constData(), size_t(read)) != 1)
            return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::nullopt;
    // toHex writes lowercase, so the 32-byte SHA-256 becomes 64 lowercase characters; verify
    // compares it to the manifest's string exactly.
    return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

QByteArray ArtifactVerifier::signedMessage(const PendingUpdate &record)
{
    // The order and spelling must match what was signed byte for byte; numbers are plain decimals,
    // so release 12 of 4096 bytes contributes the lines "12" and "4096".
    const QStringList lines{QStringLiteral("orvane-desktop-update-v1"),
                            QString::number(record.releaseID),
                            record.version,
                            record.channel,
                            record.platform,
                            record.architecture,
                            QString::number(record.sizeBytes),
                            record.sha256};
    return lines.join(QLatin1Char('\n')).toUtf8();
}

QCoro::Task<void> ArtifactVerifier::verify(QString path, PendingUpdate record) const
{
    // Copied before the first suspension: the verifier may be gone when the digest arrives.
    const ArtifactVerifier verifier = *this;
    // The size is checked first because it costs no read; a missing file reports size 0 and,
    // should the record also announce 0, isFile still refuses it.
    if (QFileInfo(path).size() != record.sizeBytes || !QFileInfo(path).isFile())
        throw DesktopUpdateFailure(QStringLiteral("update_size_mismatch"),
                                   QStringLiteral("Güncelleme paketinin boyutu doğrulanamadı."));
    // The static sha256OfFile takes only the path, so the worker thread touches nothing of this
    // object.
    const std::optional<QString> digest = co_await QtConcurrent::run(
            &ArtifactVerifier::sha256OfFile, path);
    // Both an unreadable file and a wrong digest end in the same code; only the diagnostic tells
    // them apart.
    if (!digest || *digest != record.sha256) {
        diag(digest ? QStringLiteral("Orvane update: artifact digest does not match the manifest")
                    : QStringLiteral(
                            "Orvane update: artifact unreadable while computing its digest"));
        throw DesktopUpdateFailure(QStringLiteral("update_sha256_mismatch"),
                                   QStringLiteral("Güncelleme paketinin özeti doğrulanamadı."));
    }
    // Called on the copy, since this object may have been destroyed during the suspension above.
    verifier.verifySignature(record);
}

void ArtifactVerifier::verifySignature(const PendingUpdate &record) const
{
    // The record's key text must equal the built-in key exactly before anything is decoded, so a
    // manifest signed with another key fails here.
    if (record.signingPublicKey != m_signingKey)
        throw DesktopUpdateFailure(QStringLiteral("update_signing_key_mismatch"),
                                   QStringLiteral("Güncelleme imzalama anahtarı doğrulanamadı."));
    // With AbortOnBase64DecodingErrors a malformed string gives a result that tests false instead
    // of partly decoded bytes.
    const auto key = QByteArray::fromBase64Encoding(m_signingKey.toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    const auto signature = QByteArray::fromBase64Encoding(record.manifestSignature.toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
    // An Ed25519 public key is 32 bytes and a detached signature 64; any other length is refused
    // before libsodium reads the buffers.
    if (!key || !signature || (*key).size() != crypto_sign_PUBLICKEYBYTES
        || (*signature).size() != crypto_sign_BYTES)
        throw signatureUnreadable();
    // sodium_init may be called repeatedly; it returns 1 when already initialised and a negative
    // value only on failure.
    if (sodium_init() < 0)
        throw signatureUnreadable();
    const QByteArray message = signedMessage(record);
    // Returns 0 only when the signature matches the message under the key.
    if (crypto_sign_verify_detached(
                reinterpret_cast<const unsigned char *>((*signature).constData()),
                reinterpret_cast<const unsigned char *>(message.constData()),
                quint64(message.size()),
                reinterpret_cast<const unsigned char *>((*key).constData()))
        != 0)
        throw DesktopUpdateFailure(QStringLiteral("update_signature_invalid"),
                                   QStringLiteral("Güncelleme imzası doğrulanamadı."));
}

} // namespace orvane
