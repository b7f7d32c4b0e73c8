#pragma once

#include <core/securestore.h>

#include <QHash>
#include <QPair>

namespace orvane::test {

// A keychain in memory for tests of the services above the store. Failures can be switched on
// to show how callers treat an unavailable keychain.
class MemorySecureStore final : public SecureStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString service, QString key) override
    {
        ++reads;
        if (failReads)
            throw SecureStoreError(QStringLiteral("memory store: read refused"));
        const auto it = items.constFind({service, key});
        if (it == items.constEnd())
            co_return std::nullopt;
        co_return it.value();
    }
    QCoro::Task<void> write(QString service, QString key, QString value) override
    {
        ++writes;
        if (failWrites)
            throw SecureStoreError(QStringLiteral("memory store: write refused"));
        items.insert({service, key}, value);
        co_return;
    }
    QCoro::Task<void> remove(QString service, QString key) override
    {
        ++removes;
        if (failWrites)
            throw SecureStoreError(QStringLiteral("memory store: delete refused"));
        items.remove({service, key});
        co_return;
    }

    QHash<QPair<QString, QString>, QString> items;
    bool failReads = false;
    bool failWrites = false;
    int reads = 0;
    int writes = 0;
    int removes = 0;
};

} // namespace orvane::test
