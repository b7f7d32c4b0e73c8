#include "securemirrorkeyvault.h"

#include <core/async.h>
#include <core/securerandom.h>
#include <core/securestore.h>

#include <strings.h>

namespace orvane {

SecureMirrorKeyVault::SecureMirrorKeyVault(SecureStore *store)
    : m_store(store)
    , m_flights(std::make_shared<Flights>())
{
    Q_ASSERT(store);
}

SecureMirrorKeyVault::~SecureMirrorKeyVault() = default;

QString SecureMirrorKeyVault::itemKey(const QString &accountID, qint64 workspaceID)
{
    return QStringLiteral("workspace_") + accountID + u'_' + QString::number(workspaceID);
}

QCoro::Task<MirrorKey> SecureMirrorKeyVault::keyFor(QString accountID,
                                                    qint64 workspaceID,
                                                    WhenMissing whenMissing)
{
    const QString key = itemKey(accountID, workspaceID);
    Flight flight = m_flights->value(key);
    if (!flight) {
        flight = std::make_shared<SharedTask<SharedKey>>(loadOrCreate(m_store, key, whenMissing));
        m_flights->insert(key, flight);
    }
    // Nothing of `this` is used from here on: the vault may go while the keychain answers.
    return finish(m_flights, key, std::move(flight));
}

QCoro::Task<MirrorKey> SecureMirrorKeyVault::finish(std::shared_ptr<Flights> flights,
                                                    QString itemKey,
                                                    Flight flight)
{
    // The first waiter to resume ends the flight (later calls read the keychain again, which
    // holds the item by then), unless a newer flight for the item has taken its place.
    const auto end = [&] {
        if (flights->value(itemKey) == flight)
            flights->remove(itemKey);
    };
    SharedKey shared;
    try {
        shared = co_await *flight;
    } catch (...) {
        end();
        throw;
    }
    end();
    co_return shared->clone();
}

QCoro::Task<SecureMirrorKeyVault::SharedKey> SecureMirrorKeyVault::loadOrCreate(SecureStore *store,
                                                                                QString itemKey,
                                                                                WhenMissing whenMissing)
{
    const std::optional<QString> stored = co_await store->read(kService, itemKey);
    if (stored) {
        QByteArray encoded = stored->toLatin1();
        auto decoded = QByteArray::fromBase64Encoding(
                encoded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        const bool valid = decoded && decoded.decoded.size() == kKeyBytes;
        auto key = std::make_shared<const MirrorKey>(valid ? QByteArrayView(decoded.decoded)
                                                           : QByteArrayView());
        ::explicit_bzero(encoded.data(), size_t(encoded.size()));
        ::explicit_bzero(decoded.decoded.data(), size_t(decoded.decoded.size()));
        // Anything but 32 bytes would key the database with a short or empty key; refuse it
        // rather than create a file that is weakly encrypted or can never be opened again.
        if (!valid)
            throw SecureStoreError(QStringLiteral("mirror key item is malformed: ") + itemKey);
        co_return key;
    }
    if (whenMissing == WhenMissing::Fail)
        throw SecureStoreError(QStringLiteral("mirror key missing while its mirror file exists: ") + itemKey);
    QByteArray fresh = secureRandomBytes(kKeyBytes);
    auto key = std::make_shared<const MirrorKey>(QByteArrayView(fresh));
    QByteArray text = fresh.toBase64(QByteArray::Base64UrlEncoding);
    ::explicit_bzero(fresh.data(), size_t(fresh.size()));
    const QString value = QString::fromLatin1(text);
    ::explicit_bzero(text.data(), size_t(text.size()));
    co_await store->write(kService, itemKey, value);
    co_return key;
}

} // namespace orvane
