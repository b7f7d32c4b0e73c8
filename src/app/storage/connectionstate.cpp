/*
 * Reads and writes the stored connection state as JSON. merge copies the settings and adds the
 * stored maps and lists to what the state already holds. It keeps only map entries whose keys are
 * positive integers and whose values have the expected type. toJson writes the maps with
 * decimal-string keys in a fixed member order and leaves deadLetters out when it is empty.
 */
#include "connectionstate.h"

#include <core/json.h>

#include <QJsonArray>

namespace orvane {
namespace {

// Accepts only keys that parse wholly as a 64-bit integer of at least 1: "42" gives 42, while "0",
// "-3" or "abc" give none.
std::optional<qint64> positiveKey(const QString &key)
{
    bool ok = false;
    const qint64 id = key.toLongLong(&ok);
    return ok && id >= 1 ? std::optional<qint64>(id) : std::nullopt;
}

} // namespace

void ConnectionState::merge(const QJsonObject &stored)
{
    // The three settings are overwritten rather than merged; a missing member yields whatever
    // permissionModeFromName and optionalText make of an absent value.
    permissionMode = permissionModeFromName(
            stored.value(QLatin1StringView("permissionMode")).toString());
    preferredModel = json::optionalText(stored.value(QLatin1StringView("preferredModel")));
    preferredEffort = json::optionalText(stored.value(QLatin1StringView("preferredEffort")));

    const QJsonObject ids = stored.value(QLatin1StringView("connectionIDs")).toObject();
    // insert replaces an existing key, so a stored entry wins over one already in memory. An entry
    // with a bad key or a non-positive id is dropped.
    for (auto it = ids.begin(); it != ids.end(); ++it) {
        const auto key = positiveKey(it.key());
        const auto id = json::positiveId(it.value());
        if (key && id)
            connectionIds.insert(*key, *id);
    }
    const QJsonObject records = stored.value(QLatin1StringView("pending")).toObject();
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (const auto key = positiveKey(it.key()); key && it.value().isObject())
            pending.insert(*key, it.value().toObject());
    }
    const QJsonObject prints = stored.value(QLatin1StringView("fingerprints")).toObject();
    for (auto it = prints.begin(); it != prints.end(); ++it) {
        if (const auto key = positiveKey(it.key()); key && it.value().isString())
            fingerprints.insert(*key, it.value().toString());
    }
    const QJsonObject cloudConversations = stored.value(QLatin1StringView("conversations"))
                                                   .toObject();
    // Conversation keys are kept as written, with no numeric check.
    for (auto it = cloudConversations.begin(); it != cloudConversations.end(); ++it) {
        if (it.value().isObject())
            conversations.insert(it.key(), it.value().toObject());
    }
    const QJsonArray entries = stored.value(QLatin1StringView("outbox")).toArray();
    // Outbox and dead-letter entries are appended after any already held, in stored order; entries
    // that are not objects are skipped.
    for (const QJsonValue &entry : entries) {
        if (entry.isObject())
            outbox.append(entry.toObject());
    }
    const QJsonArray refused = stored.value(QLatin1StringView("deadLetters")).toArray();
    for (const QJsonValue &entry : refused) {
        if (entry.isObject())
            deadLetters.append(entry.toObject());
    }
}

QByteArray ConnectionState::toJson() const
{
    QJsonObject ids;
    for (auto it = connectionIds.begin(); it != connectionIds.end(); ++it)
        ids.insert(QString::number(it.key()), it.value());
    QJsonObject records;
    for (auto it = pending.begin(); it != pending.end(); ++it)
        records.insert(QString::number(it.key()), it.value());
    QJsonObject prints;
    for (auto it = fingerprints.begin(); it != fingerprints.end(); ++it)
        prints.insert(QString::number(it.key()), it.value());
    QJsonObject cloudConversations;
    for (auto it = conversations.begin(); it != conversations.end(); ++it)
        cloudConversations.insert(it.key(), it.value());
    QJsonArray entries;
    for (const QJsonObject &entry : outbox)
        entries.append(entry);
    QJsonArray refused;
    for (const QJsonObject &entry : deadLetters)
        refused.append(entry);

    json::OrderedObject stored{
            {QLatin1StringView("connectionIDs"), ids},
            {QLatin1StringView("pending"), records},
            {QLatin1StringView("fingerprints"), prints},
            {QLatin1StringView("conversations"), cloudConversations},
            {QLatin1StringView("outbox"), entries},
            {QLatin1StringView("permissionMode"), permissionModeName(permissionMode)},
            {QLatin1StringView("preferredModel"), json::textOrNull(preferredModel)},
            {QLatin1StringView("preferredEffort"), json::textOrNull(preferredEffort)}};
    // Only when there are any: the state is then exactly what versions without them wrote.
    if (!refused.isEmpty())
        stored.add(QLatin1StringView("deadLetters"), refused);
    return stored.toCompact();
}

} // namespace orvane
