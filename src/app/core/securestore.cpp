#include "securestore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <atomic>
#include <memory>

namespace orvane {
namespace {

using namespace std::chrono_literals;

std::atomic<int> g_abandonedJobs = 0;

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

// Starts the job and waits for its end; true when it finished, false on time-out. A job that
// has not finished is never deleted: the Secret Service back end keeps a plain pointer to it
// and calls it when the prompt is answered, however late. It is let go here and deletes itself
// once it has finished.
QCoro::Task<bool> runJob(JobPtr &job, std::chrono::milliseconds timeout)
{
    auto finished = qCoro(job.get(), &QKeychain::Job::finished, timeout);
    job->start();
    const auto result = co_await std::move(finished);
    if (result.has_value())
        co_return true;
    QKeychain::Job *abandoned = job.release();
    ++g_abandonedJobs;
    QObject::connect(abandoned, &QKeychain::Job::finished, abandoned, [abandoned] {
        --g_abandonedJobs;
        abandoned->deleteLater();
    });
    co_return false;
}

QString describe(const QKeychain::Job *job, const char *operation)
{
    return QStringLiteral("keychain %1 failed (%2): %3")
            .arg(QLatin1String(operation))
            .arg(int(job->error()))
            .arg(job->errorString());
}

// Whether the Secret Service holds the item but locked. The Secret Service back end reports a
// locked keyring whose unlock prompt was dismissed (or could not be shown) as "not found"; the
// service's own search tells the two apart without prompting. False when there is no Secret
// Service to ask.
QCoro::Task<bool> lockedItemExists(QString service, QString key, std::chrono::milliseconds timeout)
{
    using Attributes = QMap<QString, QString>;
    qDBusRegisterMetaType<Attributes>();
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    QDBusMessage search = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                         QStringLiteral("/org/freedesktop/secrets"),
                                                         QStringLiteral("org.freedesktop.Secret.Service"),
                                                         QStringLiteral("SearchItems"));
    // The attributes QtKeychain stores its items under.
    search << QVariant::fromValue(Attributes{{QStringLiteral("server"), service}, {QStringLiteral("user"), key}});
    QDBusPendingCallWatcher watcher(bus.asyncCall(search, int(timeout.count())));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = watcher;
    if (reply.isError())
        co_return false;
    co_return !reply.argumentAt<1>().isEmpty();
}

} // namespace

SecureStoreError::SecureStoreError(QString detail)
    : Failure(QStringLiteral("Güvenli anahtar deposuna erişilemedi."))
    , m_detail(std::move(detail))
{}

int KeychainSecureStore::abandonedJobs()
{
    return g_abandonedJobs;
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString service, QString key)
{
    JobPtr job = makeJob<QKeychain::ReadPasswordJob>(service, key);
    if (!co_await runJob(job, m_timeout))
        throw SecureStoreError(QStringLiteral("keychain read timed out"));
    if (job->error() == QKeychain::EntryNotFound) {
        if (co_await lockedItemExists(service, key, m_timeout))
            throw SecureStoreError(QStringLiteral("keychain read failed: the item is locked"));
        co_return std::nullopt;
    }
    if (job->error() != QKeychain::NoError)
        throw SecureStoreError(describe(job.get(), "read"));
    co_return static_cast<QKeychain::ReadPasswordJob *>(job.get())->textData();
}

QCoro::Task<void> KeychainSecureStore::write(QString service, QString key, QString value)
{
    JobPtr job = makeJob<QKeychain::WritePasswordJob>(service, key);
    static_cast<QKeychain::WritePasswordJob *>(job.get())->setTextData(value);
    if (!co_await runJob(job, m_timeout))
        throw SecureStoreError(QStringLiteral("keychain write timed out"));
    if (job->error() != QKeychain::NoError)
        throw SecureStoreError(describe(job.get(), "write"));
}

QCoro::Task<void> KeychainSecureStore::remove(QString service, QString key)
{
    JobPtr job = makeJob<QKeychain::DeletePasswordJob>(service, key);
    if (!co_await runJob(job, m_timeout))
        throw SecureStoreError(QStringLiteral("keychain delete timed out"));
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw SecureStoreError(describe(job.get(), "delete"));
}

} // namespace orvane
