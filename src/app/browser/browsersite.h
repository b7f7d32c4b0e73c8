#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// A web site the user connected to an account: a name, an HTTPS start address, the origins the
// agent may open, and whether the user has marked the embedded session as signed in. Immutable
// in use: a change replaces the value in the list.
struct BrowserSite
{
    QString siteID;      // "site:" + 24 lowercase hexadecimal digits
    qint64 nodeID = 0;   // access id of the workspace selected when the site was added
    QString displayName; // trimmed, 1 to 160 UTF-16 code units
    QString startUrl;    // always https, host in lower case
    QStringList allowedOrigins;
    QString sessionState; // "signed_out" or "ready"
    QDateTime createdAt;  // UTC
    QDateTime updatedAt;  // UTC
    std::optional<QDateTime> lastLocalCheckAt;

    static inline const QString kSignedOut = QStringLiteral("signed_out");
    static inline const QString kReady = QStringLiteral("ready");

    bool isReady() const { return sessionState == kReady; }
    // The origin of the start address ("https://host[:port]").
    QString startOrigin() const;

    // One element of the metadata file, members in the file's order.
    QByteArray toFileJson() const;
    // Reads one element of the metadata file; "startOrigin" is ignored, "lastLocalCheckAt" may
    // be missing or null. Throws FormatError when a member is missing or of the wrong kind.
    static BrowserSite fromFileJson(const QJsonObject &object);

    // The whole metadata file: a JSON array of the sites in list order.
    static QByteArray listToFileJson(const QList<BrowserSite> &sites);
    // Throws FormatError unless the text is an array of complete site objects.
    static QList<BrowserSite> listFromFileJson(const QByteArray &text);

    friend bool operator==(const BrowserSite &, const BrowserSite &) = default;
};

} // namespace orvane
