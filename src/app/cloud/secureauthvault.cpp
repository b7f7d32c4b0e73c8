#include "secureauthvault.h"

#include <core/failure.h>
#include <core/json.h>
#include <core/securestore.h>

#include <QJsonDocument>

namespace orvane {

const QString SecureAuthVault::kService = QStringLiteral("com.orvane.orvaneAi.auth");
const QString SecureAuthVault::kKey = QStringLiteral("orvane_ai_session_v1");

namespace {

// Marks the caller's turn as over however its operation ends.
struct TurnDone
{
    Promise<void> turn;
    ~TurnDone() { turn.resolve(); }
};

} // namespace

SecureAuthVault::SecureAuthVault(SecureStore *store)
    : m_store(store)
{
    Q_ASSERT(store);
    m_last.resolve();
}

Promise<void> SecureAuthVault::takeTurn(Promise<void> mine)
{
    Promise<void> previous = m_last;
    m_last = std::move(mine);
    return previous;
}

QCoro::Task<std::optional<QJsonObject>> SecureAuthVault::read()
{
    TurnDone done;
    const Promise<void> previous = takeTurn(done.turn);
    SecureStore *store = m_store;
    co_await previous;
    const std::optional<QString> text = co_await store->read(kService, kKey);
    if (!text)
        co_return std::nullopt;
    auto object = json::parseObject(text->toUtf8());
    if (!object)
        throw FormatError(QStringLiteral("Kayıtlı oturum bilgisi okunamadı."));
    co_return std::move(*object);
}

QCoro::Task<void> SecureAuthVault::write(SessionTokens tokens)
{
    TurnDone done;
    const Promise<void> previous = takeTurn(done.turn);
    SecureStore *store = m_store;
    const QJsonObject record{{QStringLiteral("accessToken"), tokens.accessToken},
                             {QStringLiteral("refreshToken"), tokens.refreshToken}};
    co_await previous;
    co_await store->write(kService,
                          kKey,
                          QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
}

QCoro::Task<void> SecureAuthVault::remove()
{
    TurnDone done;
    const Promise<void> previous = takeTurn(done.turn);
    SecureStore *store = m_store;
    co_await previous;
    co_await store->remove(kService, kKey);
}

} // namespace orvane
