#include "securemirrorkeyvault.h"

#include <core/async.h>
#include <core/securerandom.h>
#include <core/securestore.h>

#include <QHash>

namespace orvane {
namespace {

// First creations in flight, by item key. Everything runs on one thread.
QHash<QString, SharedTask<QByteArray>> &creationsInFlight()
{
    static QHash<QString, SharedTask<QByteArray>> inFlight;
    return inFlight;
}

QCoro::Task<QByteArray> finishAndForget(SharedTask<QByteArray> shared, QString flightKey)
{
    try {
        QByteArray key = co_await shared;
        creationsInFlight().remove(flightKey);
        co_return key;
    } catch (...) {
        creationsInFlight().remove(flightKey);
        throw;
    }
}

} // namespace

SecureMirrorKeyVault::SecureMirrorKeyVault(SecureStore *store)
    : m_store(store)
{
    Q_ASSERT(store);
}

QString SecureMirrorKeyVault::itemKey(const QString &accountId, qint64 workspaceId)
{
    return QStringLiteral("workspace_") + accountId + u'_' + QString::number(workspaceId);
}

QCoro::Task<QByteArray> SecureMirrorKeyVault::keyFor(QString accountId, qint64 workspaceId) const
{
    const QString key = itemKey(accountId, workspaceId);
    // Creations are shared per keychain and item.
    const QString flightKey = QString::number(quintptr(m_store), 16) + u'/' + key;
    auto &inFlight = creationsInFlight();
    auto it = inFlight.find(flightKey);
    if (it != inFlight.end()) {
        const SharedTask<QByteArray> shared = it.value();
        co_return co_await shared;
    }
    const SharedTask<QByteArray> shared(loadOrCreate(m_store, key));
    if (shared.isFinished())
        co_return co_await shared;
    inFlight.insert(flightKey, shared);
    co_return co_await finishAndForget(shared, flightKey);
}

QCoro::Task<QByteArray> SecureMirrorKeyVault::loadOrCreate(SecureStore *store, QString itemKey)
{
    const std::optional<QString> stored = co_await store->read(kService, itemKey);
    if (stored) {
        const auto decoded = QByteArray::fromBase64Encoding(
                stored->toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        // Anything but 32 bytes would key the database with a short or empty key; refuse it
        // rather than create a file that is weakly encrypted or can never be opened again.
        if (!decoded || decoded.decoded.size() != kKeyBytes)
            throw SecureStoreError(QStringLiteral("mirror key item is malformed: ") + itemKey);
        co_return decoded.decoded;
    }
    const QByteArray fresh = secureRandomBytes(kKeyBytes);
    co_await store->write(kService, itemKey,
                          QString::fromLatin1(fresh.toBase64(QByteArray::Base64UrlEncoding)));
    co_return fresh;
}

} // namespace orvane
