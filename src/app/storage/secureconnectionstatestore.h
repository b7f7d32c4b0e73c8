#pragma once

#include "connectionstate.h"

#include <core/async.h>
#include <core/serialqueue.h>

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

class SecureStore;

// The keychain item of one account's agent connection state: service
// "com.orvane.orvaneAi.connections", key "orvane_ai_connection_state_v1_" + the account id,
// value the whole state as one JSON object. Writes complete in the order they were made, so
// the item always ends with the newest state.
class SecureConnectionStateStore final : public QObject
{
    Q_OBJECT

public:
    static const QString kService;
    static QString keyFor(const QString &accountId);

    SecureConnectionStateStore(SecureStore *store, QString accountId, QObject *parent = nullptr);

    const QString &key() const { return m_key; }

    // The stored object; none when there is no item or its text is not a JSON object (that is
    // logged, never the text). Keychain failures (a locked keyring included) throw
    // SecureStoreError.
    QCoro::Task<std::optional<QJsonObject>> read();
    // Stores the whole state. Keychain failures throw SecureStoreError. While the last read
    // failed, nothing is written: the state in memory may lack what the keychain holds, and
    // writing it would replace the stored state with an empty one.
    QCoro::Task<void> write(ConnectionState state);

private:
    SecureStore *m_store;
    QString m_key;
    SerialQueue m_writes;
    bool m_lastReadFailed = false;
};

} // namespace orvane
