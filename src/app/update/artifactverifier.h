#pragma once

#include "updaterecords.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

// Proves that a downloaded artifact is the release the manifest names: its length, its
// SHA-256 digest, and an Ed25519 signature over the release message made with the built-in
// update-signing key. Every refusal is a DesktopUpdateFailure with the code and message the
// user and the cloud receive.
class ArtifactVerifier final
{
public:
    explicit ArtifactVerifier(QString signingKey);

    // All checks, on the file at `path`. The digest is computed on a worker thread: a large
    // artifact takes seconds to read, which the window's thread must not spend.
    QCoro::Task<void> verify(QString path, PendingUpdate record) const;

    // The key and signature checks alone (steps after the digest).
    void verifySignature(const PendingUpdate &record) const;

    // The eight lines the release pipeline signs, joined by line feeds, no final line feed.
    static QByteArray signedMessage(const PendingUpdate &record);

    // Lowercase hexadecimal SHA-256 of a whole file, read as a stream; nothing when the file
    // cannot be read. Blocking.
    static std::optional<QString> sha256OfFile(const QString &path);

private:
    QString m_signingKey;
};

} // namespace orvane
