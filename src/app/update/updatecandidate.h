#pragma once

#include "updaterecords.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace orvane {

// What a candidate release is checked against.
struct UpdateCandidateContext
{
    std::optional<qint64> nodeID; // this desktop's agent node, when it has one
    QString platform;             // "linux" or "macos": the running platform
    QString architecture;         // "x64" or "arm64"
    QString signingKey;           // the built-in update-signing key, standard Base64
    QString currentVersion;       // the running version; only newer releases are taken
    QString updatesDirectory;     // the artifact is downloaded to "artifact-<id>.part" in it
};

// The integer a JSON value's text denotes (a number without fraction or a numeric string);
// nothing otherwise.
std::optional<qint64> integerFromJson(const QJsonValue &value);

// Checks the cloud's "updateAvailable" reply and turns it into the pending record. Every broken
// rule throws DesktopUpdateFailure "update_manifest_invalid". A release that is not newer than
// the running version is refused too: an old release, even one properly signed, must not take
// the application back to a version with known faults.
PendingUpdate validateUpdateCandidate(const QJsonObject &reply,
                                      const UpdateCandidateContext &context);

// The download target of an artifact: "artifact-<id>.part" in the updates directory.
QString artifactDownloadPath(const QString &updatesDirectory, qint64 artifactID);

} // namespace orvane
