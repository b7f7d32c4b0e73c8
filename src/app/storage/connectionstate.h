#pragma once

#include "permissionmode.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace orvane {

// What an account keeps of its agent connection between runs: the user's choices (permission
// mode, model, effort) and the cloud's records of the agent connection, its conversations and
// the writes not yet confirmed. Kept whole in the keychain (SecureConnectionStateStore).
struct ConnectionState
{
    // Cloud record id of the agent connection, per workspace (access id).
    QMap<qint64, qint64> connectionIds;
    // Connection records the cloud has not confirmed yet, per workspace.
    QMap<qint64, QJsonObject> pending;
    // Fingerprint of the last saved connection record, per workspace.
    QMap<qint64, QString> fingerprints;
    // Cloud records of local conversations; key: access id, ":", thread id.
    QMap<QString, QJsonObject> conversations;
    // Cloud writes not yet confirmed ({path, body, threadID?}), oldest first.
    QList<QJsonObject> outbox;
    // Writes the cloud refused for good, set aside so that the ones behind them go on
    // ({path, body, threadID?, status, code, refusedAt}), oldest first; a bounded list.
    QList<QJsonObject> deadLetters;

    PermissionMode permissionMode = PermissionMode::ask;
    std::optional<QString> preferredModel;
    std::optional<QString> preferredEffort;

    // Applies a stored object: the choices are replaced (an unknown mode is `ask`), the records
    // are merged in, keeping only entries of the right shape (workspace keys that are positive
    // integers, connection ids above 0, object records, string fingerprints, object outbox
    // entries). A stored object without dead letters (written by an older version) has none.
    void merge(const QJsonObject &stored);

    // The stored form: one compact object with the members connectionIDs, pending,
    // fingerprints, conversations, outbox, permissionMode, preferredModel, preferredEffort and,
    // when there are any, deadLetters, in this order.
    QByteArray toJson() const;
};

} // namespace orvane
