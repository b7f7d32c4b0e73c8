/*
 * Reads and writes one account's connection state as JSON text in a single keychain item through
 * SecureStore. read records whether the keychain could be read, and write refuses while that last
 * read failed. Writes go through a serial queue, so they reach the keychain in call order.
 */
#include "secureconnectionstatestore.h"

#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/json.h>
#include <core/securestore.h>

#include <QPointer>

namespace orvane {

const QString SecureConnectionStateStore::kService = QStringLiteral(
        "com.orvane.orvaneAi.connections");

QString SecureConnectionStateStore::keyFor(const QString &accountId)
{
    return QStringLiteral("orvane_ai_connection_state_v1_") + accountId;
}

SecureConnectionStateStore::SecureConnectionStateStore(SecureStore *store,
                                                       QString accountId,
                                                       QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_key(keyFor(accountId))
{
    Q_ASSERT(store);
}

QCoro::Task<std::optional<QJsonObject>> SecureConnectionStateStore::read()
{
    QPointer self(this);
    std::optional<QString> text;
    // Only a failure of the keychain call sets the flag; a stored value that is not a JSON object
    // counts as a successful read.
    try {
        text = co_await m_store->read(kService, m_key);
    } catch (...) {
        if (self)
            m_lastReadFailed = true;
        throw;
    }
    if (self)
        m_lastReadFailed = false;
    if (!text)
        co_return std::nullopt;
    auto object = json::parseObject(text->toUtf8());
    if (!object) {
        diag(QStringLiteral(
                "Orvane connection state: the stored value is not a JSON object; starting empty"));
        co_return std::nullopt;
    }
    co_return std::move(*object);
}

QCoro::Task<void> SecureConnectionStateStore::write(ConnectionState state)
{
    // Checked when write is called, not when the queued write later runs.
    if (m_lastReadFailed)
        throw SecureStoreError(QStringLiteral(
                "connection state not written: the stored state could not be read"));
    // Two keychain writes in flight may finish in either order; each waits for the one before.
    QPointer self(this);
    const QString text = QString::fromUtf8(state.toJson());
    // The lambda holds a guarded pointer, so a store destroyed while the write waited throws
    // instead of touching freed members.
    const SharedTask<void> write = m_writes.enqueue([self, text]() -> QCoro::Task<void> {
        if (!self)
            throw SecureStoreError(
                    QStringLiteral("connection state store destroyed before the write"));
        return self->m_store->write(kService, self->m_key, text);
    });
    co_await write;
}

} // namespace orvane
