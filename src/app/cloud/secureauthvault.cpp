/*
 * Stores the cloud token pair in the secure store as compact JSON text with accessToken and
 * refreshToken members, and reads it back as an object. Each of read, write and remove hands a
 * lambda to m_turns and awaits the shared task it returns, so the keychain call starts only when
 * the queue runs it. The lambdas capture the store pointer and any prepared text, not the vault
 * itself.
 */
#include "secureauthvault.h"

#include <core/failure.h>
#include <core/json.h>
#include <core/securestore.h>

#include <QJsonDocument>

namespace orvane {

const QString SecureAuthVault::kService = QStringLiteral("com.orvane.orvaneAi.auth");
const QString SecureAuthVault::kKey = QStringLiteral("orvane_ai_session_v1");

namespace {

QCoro::Task<std::optional<QJsonObject>> readFrom(SecureStore *store)
{
    // No item gives nothing. A present item whose text is not a JSON object throws FormatError, so
    // callers can tell an absent record from an unreadable one.
    const std::optional<QString> text = co_await store->read(SecureAuthVault::kService,
                                                             SecureAuthVault::kKey);
    if (!text)
        co_return std::nullopt;
    auto object = json::parseObject(text->toUtf8());
    if (!object)
        throw FormatError(QStringLiteral("Kayıtlı oturum bilgisi okunamadı."));
    co_return std::move(*object);
}

QString recordText(const SessionTokens &tokens)
{
    const QJsonObject record{{QStringLiteral("accessToken"), tokens.accessToken},
                             {QStringLiteral("refreshToken"), tokens.refreshToken}};
    return QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
}

} // namespace

SecureAuthVault::SecureAuthVault(SecureStore *store)
    : m_store(store)
{
    Q_ASSERT(store);
}

QCoro::Task<std::optional<QJsonObject>> SecureAuthVault::read()
{
    // Copied into a local so the lambda needs only the store pointer when the queue runs it.
    SecureStore *store = m_store;
    const SharedTask<std::optional<QJsonObject>> turn = m_turns.enqueue<std::optional<QJsonObject>>(
            [store] { return readFrom(store); });
    co_return co_await turn;
}

QCoro::Task<void> SecureAuthVault::write(SessionTokens tokens)
{
    SecureStore *store = m_store;
    // The record text is built before enqueueing, so the queued call carries a finished string
    // rather than the tokens.
    const QString text = recordText(tokens);
    const SharedTask<void> turn = m_turns.enqueue(
            [store, text] { return store->write(kService, kKey, text); });
    co_await turn;
}

QCoro::Task<void> SecureAuthVault::remove()
{
    SecureStore *store = m_store;
    const SharedTask<void> turn = m_turns.enqueue([store] { return store->remove(kService, kKey); });
    co_await turn;
}

} // namespace orvane
