// DesktopUpdateService: the resumable download and the verification of the artifact.
#include "desktopupdateservice.h"

#include "desktopupdateplatform.h"
#include "updatecandidate.h"
#include "updatecloud.h"

#include <core/diagnostics.h>

#include <QFile>
#include <QFileInfo>

namespace orvane {
namespace {

// Shared by every transport, status and file-write failure, so the user sees one message for all
// of them.
DesktopUpdateFailure downloadFailed()
{
    return DesktopUpdateFailure(QStringLiteral("update_download_failed"),
                                QStringLiteral("Güncelleme paketi indirilemedi."));
}

DesktopUpdateFailure sizeMismatch()
{
    return DesktopUpdateFailure(QStringLiteral("update_size_mismatch"),
                                QStringLiteral("Güncelleme paketinin boyutu doğrulanamadı."));
}

// Why a response cannot be used, or nothing when it can.
std::optional<DesktopUpdateFailure> refusal(const StreamedResponse &response, qint64 offset)
{
    // 200 is a full body from byte zero, 206 a partial body from the requested offset; anything
    // else is refused.
    const int status = response.status();
    if (status != 200 && status != 206) {
        diag(QStringLiteral("Orvane update: download answered with status %1").arg(status));
        return downloadFailed();
    }
    // Lowercased and matched as a prefix, so "Application/Octet-Stream; charset=binary" passes.
    if (!response.header("content-type").toLower().startsWith("application/octet-stream")) {
        diag(QStringLiteral("Orvane update: download has the wrong content type"));
        return DesktopUpdateFailure(
                QStringLiteral("update_content_type_invalid"),
                QStringLiteral("Güncelleme paketi beklenen dosya biçiminde gelmedi."));
    }
    // A resumed body must start where the local file ends: with 4 bytes on disk the header must
    // begin "bytes 4-", otherwise appending would splice two different ranges.
    if (offset > 0 && status == 206
        && !response.header("content-range")
                    .startsWith(QByteArray("bytes " + QByteArray::number(offset) + '-'))) {
        diag(QStringLiteral("Orvane update: download resumed at another offset than %1")
                     .arg(offset));
        return DesktopUpdateFailure(
                QStringLiteral("update_range_invalid"),
                QStringLiteral("Güncelleme indirmesi güvenli biçimde devam ettirilemedi."));
    }
    return std::nullopt;
}

// The codes that mean the bytes on disk are wrong, as opposed to a signature or platform refusal.
bool isBytesFailure(const QString &code)
{
    return code == QLatin1String("update_size_mismatch")
           || code == QLatin1String("update_sha256_mismatch");
}

} // namespace

// With updatesDirectory "/u" and artifactID 7 this is "/u/artifact-7." followed by the platform's
// extension; one name per artifact.
QString DesktopUpdateService::verifiedArtifactPath(const PendingUpdate &record) const
{
    return m_options.updatesDirectory + QStringLiteral("/artifact-")
           + QString::number(record.artifactID) + QLatin1Char('.')
           + artifactExtension(m_options.platform);
}

// Removes every place the artifact may sit: the recorded path, the download path and the verified
// path; a missing file is simply not removed.
void DesktopUpdateService::forgetArtifactFiles(const PendingUpdate &record) const
{
    QFile::remove(record.filePath);
    QFile::remove(artifactDownloadPath(m_options.updatesDirectory, record.artifactID));
    QFile::remove(verifiedArtifactPath(record));
}

QCoro::Task<void> DesktopUpdateService::verifyArtifact(QString path, PendingUpdate record) const
{
    co_await m_verifier.verify(std::move(path), std::move(record));
}

QCoro::Task<void> DesktopUpdateService::downloadAndVerify()
{
    // The service may be destroyed while a step is suspended; gone(self) is checked after each
    // co_await before any member is touched.
    QPointer self(this);
    if (!m_pending)
        co_return;
    QFile file(m_pending->filePath);
    // The bytes already on disk are the resume point.
    qint64 offset = file.exists() ? file.size() : 0;
    if (offset > m_pending->sizeBytes) {
        diag(QStringLiteral(
                "Orvane update: partial artifact larger than announced, starting over"));
        // An oversized partial file cannot be a prefix of the announced artifact, so it is emptied
        // and fetched from byte zero.
        if (!file.resize(0))
            throw downloadFailed();
        offset = 0;
    }
    // A complete file from an earlier run (its verification failed after the digest) is not
    // fetched again: there is nothing left to ask for.
    if (offset < m_pending->sizeBytes) {
        co_await download(offset);
        if (gone(self))
            co_return;
    }
    // Runs for a freshly finished download and for a complete file left from an earlier run alike.
    co_await verifyDownloaded();
}

QCoro::Task<void> DesktopUpdateService::download(qint64 offset)
{
    QPointer self(this);
    // The cloud hears of the start before the progress is shown and the request made.
    co_await report(QStringLiteral("download_started"));
    if (gone(self) || !m_pending)
        co_return;
    // A copy, since m_pending may change or be reset while the stream is awaited.
    const PendingUpdate record = *m_pending;
    setStatus({DesktopUpdatePhase::Downloading,
               record.version,
               record.releaseNotes,
               offset,
               record.sizeBytes,
               std::nullopt});

    std::unique_ptr<StreamedResponse> response;
    try {
        RequestBody query;
        query.insert(QStringLiteral("artifactID"), record.artifactID);
        // The offset is passed with the request so the server can answer with only the missing
        // range.
        response = co_await m_cloud->authenticatedStream(query, offset);
    } catch (const CloudStreamError &) {
        throw downloadFailed();
    }
    if (gone(self))
        co_return;
    if (const auto problem = refusal(*response, offset)) {
        // The body is drained before refusing so the stream is finished rather than left
        // half-read.
        co_await response->drain();
        throw *problem;
    }
    // A 200 means the server sent the whole artifact despite the range: the file is rewritten from
    // the start.
    if (response->status() == 200)
        offset = 0;

    QFile file(record.filePath);
    // Append keeps the bytes already checked against Content-Range; Truncate discards them for a
    // full body.
    if (!file.open(offset > 0 ? QIODevice::WriteOnly | QIODevice::Append
                              : QIODevice::WriteOnly | QIODevice::Truncate)) {
        diag(QStringLiteral("Orvane update: cannot open the download target: %1")
                     .arg(file.errorString()));
        throw downloadFailed();
    }
    for (;;) {
        std::optional<QByteArray> chunk;
        try {
            chunk = co_await response->readChunk();
        } catch (const CloudStreamError &) {
            diag(QStringLiteral("Orvane update: download broke off at %1 of %2 bytes")
                         .arg(offset)
                         .arg(record.sizeBytes));
            throw downloadFailed();
        }
        if (gone(self))
            co_return;
        if (!chunk)
            break;
        // The running total is checked before writing, so the file on disk never grows past the
        // announced size.
        offset += chunk->size();
        if (offset > record.sizeBytes) {
            diag(QStringLiteral("Orvane update: download is longer than the announced %1 bytes")
                         .arg(record.sizeBytes));
            throw sizeMismatch();
        }
        if (file.write(*chunk) != chunk->size()) {
            diag(QStringLiteral("Orvane update: cannot write the download: %1")
                         .arg(file.errorString()));
            throw downloadFailed();
        }
        // Progress is published after each chunk that was written.
        setStatus({DesktopUpdatePhase::Downloading,
                   record.version,
                   record.releaseNotes,
                   offset,
                   record.sizeBytes,
                   std::nullopt});
    }
    // Flushed and checked explicitly so a late write error is not lost when the file closes.
    if (!file.flush()) {
        diag(QStringLiteral("Orvane update: cannot write the download: %1")
                     .arg(file.errorString()));
        throw downloadFailed();
    }
    file.close();
    // A short body leaves the partial file in place; the next attempt resumes from its end.
    if (offset != record.sizeBytes) {
        diag(QStringLiteral("Orvane update: download ended at %1 of %2 bytes")
                     .arg(offset)
                     .arg(record.sizeBytes));
        throw DesktopUpdateFailure(
                QStringLiteral("update_size_mismatch"),
                QStringLiteral("Güncelleme paketi eksik indirildi; daha sonra devam edilecek."));
    }
    // Reached only when exactly sizeBytes were received and written.
    co_await report(QStringLiteral("downloaded"));
}

QCoro::Task<void> DesktopUpdateService::verifyDownloaded()
{
    QPointer self(this);
    if (!m_pending)
        co_return;
    // A mutable copy, because filePath changes to the verified name below.
    PendingUpdate record = *m_pending;
    // The Verifying status shows the transfer as complete and carries no release notes.
    setStatus({DesktopUpdatePhase::Verifying,
               record.version,
               std::nullopt,
               record.sizeBytes,
               record.sizeBytes,
               std::nullopt});

    // The failure is kept and handled after the try block, since a coroutine may not co_await
    // inside a catch handler and the report below must be awaited.
    std::exception_ptr failure;
    try {
        // verifyArtifact checks size, digest and signature of the file where it was downloaded.
        co_await verifyArtifact(record.filePath, record);
        if (gone(self) || !m_pending)
            co_return;
        // The verified bytes themselves are moved under the name the installer check accepts,
        // so what is checked natively and installed later is what was verified here.
        const QString target = verifiedArtifactPath(record);
        if (record.filePath != target) {
            // The old target is removed first because QFile::rename does not overwrite an existing
            // file.
            QFile::remove(target);
            if (!QFile::rename(record.filePath, target)) {
                diag(QStringLiteral("Orvane update: cannot move the verified artifact"));
                throw downloadFailed();
            }
            record.filePath = target;
            m_pending->filePath = target;
            // The new path is saved at once so a restart finds the file under its verified name.
            saveState();
        }
        // The operating system's check runs on the renamed file, the same file that will be
        // installed.
        const bool accepted = co_await m_platform->verifyNativeSignature(target, record.version);
        if (gone(self))
            co_return;
        if (!accepted)
            throw DesktopUpdateFailure(
                    QStringLiteral("update_native_signature_invalid"),
                    QStringLiteral("Güncellemenin işletim sistemi imzası doğrulanamadı."));
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked again because the catch path may follow a suspension whose end found the service
    // gone.
    if (gone(self) || !m_pending)
        co_return;
    if (failure) {
        // The generic code stands for exceptions that carry none, which are logged with their
        // detail instead.
        QString code = QStringLiteral("update_verification_failed");
        try {
            std::rethrow_exception(failure);
        } catch (const DesktopUpdateFailure &e) {
            code = e.code();
        } catch (...) {
            diag(QStringLiteral("Orvane update: verification failed: ") + failureDetail(failure));
        }
        // Bytes that do not match the manifest are useless; the next check fetches them anew
        // instead of resuming behind them. A file that only failed the signature or the
        // platform's check is kept.
        if (isBytesFailure(code)) {
            // The partial-download path is restored so the next check starts a fresh download
            // instead of treating this file as done.
            QFile::remove(m_pending->filePath);
            m_pending->filePath = artifactDownloadPath(m_options.updatesDirectory,
                                                       m_pending->artifactID);
        }
        // The failure is reported, then rethrown so the caller also sees it.
        co_await report(QStringLiteral("verification_failed"), code);
        std::rethrow_exception(failure);
    }
    // Only now, after every check, is the update marked installable and saved.
    m_pending->verified = true;
    saveState();
    diag(QStringLiteral("Orvane update: %1 verified").arg(m_pending->version));
    showReady();
}

} // namespace orvane
