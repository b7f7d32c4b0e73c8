#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

namespace orvane {

class SecureStore;

// The mirror database keys in the system keychain: one random 256-bit key per (account,
// workspace), created on first use and never rotated or deleted, so that a file rebuilt for the
// same workspace is encrypted with the same key. The key never reaches a log line or an error.
class SecureMirrorKeyVault final
{
public:
    static inline const QString kService = QStringLiteral("com.orvane.orvaneAi.mirror");
    static constexpr int kKeyBytes = 32;

    // The store must outlive every keyFor call.
    explicit SecureMirrorKeyVault(SecureStore *store);

    // The 32 key bytes; creates and stores them the first time. Concurrent first calls for the
    // same item share one creation, so two opens can never encrypt with different keys.
    QCoro::Task<QByteArray> keyFor(QString accountId, qint64 workspaceId) const;

    static QString itemKey(const QString &accountId, qint64 workspaceId);

private:
    static QCoro::Task<QByteArray> loadOrCreate(SecureStore *store, QString itemKey);

    SecureStore *m_store;
};

} // namespace orvane
