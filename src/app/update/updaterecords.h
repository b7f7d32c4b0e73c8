#pragma once

#include <cloud/requestbody.h>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace orvane {

// The candidate release the service works on (one at a time), as kept in the state file.
// `filePath` is where the artifact's bytes are: the ".part" download target until the bytes
// are verified, then the name the platform's installer accepts.
struct PendingUpdate
{
    // This desktop's agent node when the check that found the release knew one; an
    // installation that registers no node (no remote jobs) checks without one.
    std::optional<qint64> nodeID;
    qint64 releaseID = 0;
    qint64 artifactID = 0;
    QString version;
    QString channel;
    QString releaseNotes;
    QString platform;
    QString architecture;
    qint64 sizeBytes = 0;
    QString sha256;
    QString manifestSignature;
    QString signingPublicKey;
    QString filePath;
    QString fromVersion;
    bool verified = false;
    bool installStarted = false;

    // Compact JSON with the members in their fixed order.
    QByteArray toJsonText() const;
    // Nothing when a member is missing or of the wrong type.
    static std::optional<PendingUpdate> fromJson(const QJsonObject &object);

    friend bool operator==(const PendingUpdate &, const PendingUpdate &) = default;
};

// One step reported to the cloud, queued in the state file until the cloud accepted it.
struct UpdateReport
{
    QString clientEventID;
    std::optional<qint64> nodeID; // null in the JSON without a node
    qint64 releaseID = 0;
    qint64 artifactID = 0;
    QString state;
    QString fromVersion;
    std::optional<QString> installedVersion;
    std::optional<QString> errorCode;

    // The members in their fixed order: the body sent to the cloud, and the state file's entry.
    RequestBody toBody() const;
    QByteArray toJsonText() const { return toBody().toJson(); }
    static std::optional<UpdateReport> fromJson(const QJsonObject &object);

    friend bool operator==(const UpdateReport &, const UpdateReport &) = default;
};

} // namespace orvane
