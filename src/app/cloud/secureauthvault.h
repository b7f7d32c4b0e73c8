#pragma once

#include <core/async.h>
#include <core/serialqueue.h>

#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

class SecureStore;

// The cloud session's token pair.
struct SessionTokens
{
    QString accessToken;
    QString refreshToken;
};

// The one keychain item holding the cloud session: service "com.orvane.orvaneAi.auth", key
// "orvane_ai_session_v1", value the JSON text {"accessToken", "refreshToken"}. Readable only
// while the device is unlocked and never synchronised (the store's policy).
//
// Operations run one at a time in the order they were called: a keychain may finish two
// requests in either order, and the item must end up holding the pair written last.
class SecureAuthVault final
{
public:
    static const QString kService;
    static const QString kKey;

    explicit SecureAuthVault(SecureStore *store);

    // The stored object, nothing when no item exists. A value that is not a JSON object
    // throws FormatError; keychain failures throw SecureStoreError.
    QCoro::Task<std::optional<QJsonObject>> read();
    QCoro::Task<void> write(SessionTokens tokens);
    QCoro::Task<void> remove();

private:
    SecureStore *m_store;
    SerialQueue m_turns;
};

} // namespace orvane
