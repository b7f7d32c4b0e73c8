#include "securestore.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <chrono>
#include <memory>

namespace orvane {
namespace {

using namespace std::chrono_literals;

// A keychain that shows a prompt or hangs must not hold a caller forever.
constexpr auto kKeychainTimeout = 30s;

struct JobDeleter
{
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};
using JobPtr = std::unique_ptr<QKeychain::Job, JobDeleter>;

template<typename JobType>
JobPtr makeJob(const QString &service, const QString &key)
{
    auto *job = new JobType(service);
    job->setAutoDelete(false);
    job->setKey(key);
    job->setInsecureFallback(false);
    return JobPtr(job);
}

// Starts the job and waits for its end; true when it finished, false on time-out.
QCoro::Task<bool> runJob(QKeychain::Job *job)
{
    auto finished = qCoro(job, &QKeychain::Job::finished, kKeychainTimeout);
    job->start();
    const auto result = co_await std::move(finished);
    co_return result.has_value();
}

QString describe(const QKeychain::Job *job, const char *operation)
{
    return QStringLiteral("keychain %1 failed (%2): %3")
            .arg(QLatin1String(operation))
            .arg(int(job->error()))
            .arg(job->errorString());
}

} // namespace

SecureStoreError::SecureStoreError(QString detail)
    : Failure(QStringLiteral("Güvenli anahtar deposuna erişilemedi."))
    , m_detail(std::move(detail))
{}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString service, QString key)
{
    JobPtr job = makeJob<QKeychain::ReadPasswordJob>(service, key);
    if (!co_await runJob(job.get()))
        throw SecureStoreError(QStringLiteral("keychain read timed out"));
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw SecureStoreError(describe(job.get(), "read"));
    co_return static_cast<QKeychain::ReadPasswordJob *>(job.get())->textData();
}

QCoro::Task<void> KeychainSecureStore::write(QString service, QString key, QString value)
{
    JobPtr job = makeJob<QKeychain::WritePasswordJob>(service, key);
    static_cast<QKeychain::WritePasswordJob *>(job.get())->setTextData(value);
    if (!co_await runJob(job.get()))
        throw SecureStoreError(QStringLiteral("keychain write timed out"));
    if (job->error() != QKeychain::NoError)
        throw SecureStoreError(describe(job.get(), "write"));
}

QCoro::Task<void> KeychainSecureStore::remove(QString service, QString key)
{
    JobPtr job = makeJob<QKeychain::DeletePasswordJob>(service, key);
    if (!co_await runJob(job.get()))
        throw SecureStoreError(QStringLiteral("keychain delete timed out"));
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw SecureStoreError(describe(job.get(), "delete"));
}

} // namespace orvane
