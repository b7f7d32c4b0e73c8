#include "secureauthvault.h"

#include <core/failure.h>
#include <core/json.h>
#include <core/securestore.h>

#include <QJsonDocument>

namespace orvane {

const QString SecureAuthVault::kService = QStringLiteral("com.orvane.orvaneAi.auth");
const QString SecureAuthVault::kKey = QStringLiteral("orvane_ai_session_v1");

SecureAuthVault::SecureAuthVault(SecureStore *store)
    : m_store(store)
{
    Q_ASSERT(store);
}

QCoro::Task<std::optional<QJsonObject>> SecureAuthVault::read()
{
    const std::optional<QString> text = co_await m_store->read(kService, kKey);
    if (!text)
        co_return std::nullopt;
    auto object = json::parseObject(text->toUtf8());
    if (!object)
        throw FormatError(QStringLiteral("Kayıtlı oturum bilgisi okunamadı."));
    co_return std::move(*object);
}

QCoro::Task<void> SecureAuthVault::write(SessionTokens tokens)
{
    const QJsonObject record{{QStringLiteral("accessToken"), tokens.accessToken},
                             {QStringLiteral("refreshToken"), tokens.refreshToken}};
    co_await m_store->write(kService, kKey,
                            QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
}

QCoro::Task<void> SecureAuthVault::remove()
{
    co_await m_store->remove(kService, kKey);
}

} // namespace orvane
