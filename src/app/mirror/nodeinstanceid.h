#pragma once

#include <QString>

namespace orvane {

// This installation's identity as an agent node: one line in "node_instance_id" in the mirror
// directory, made once ("desktop-" + account id + "-" + 24 hexadecimal digits) and reused.
class NodeInstanceID final
{
public:
    static inline const QString kFileName = QStringLiteral("node_instance_id");
    static constexpr int kMaxDisplayNameLength = 160;

    // The id in the file (trimmed), or a new one written there first. Throws
    // std::runtime_error when the file cannot be written.
    static QString readOrCreate(const QString &directory, qint64 accountID);

    // The node's name as the cloud shows it: the trimmed host name cut to its first 160
    // characters, or "Orvane AI Desktop" when it is blank.
    static QString displayName(const QString &hostName);
};

} // namespace orvane
