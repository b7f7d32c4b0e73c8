/*
 * Converts the update records to and from JSON. Writing keeps each member in a fixed order, and
 * reading goes through a reader that checks every member's type. A record is read whole or not at
 * all: the reader only remembers that something failed, and the caller checks that once after
 * reading every member. Absent optional values are written as JSON null.
 */
#include "updaterecords.h"

#include <core/json.h>

#include <cmath>

namespace orvane {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

QJsonValue optionalText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QJsonValue optionalInteger(const std::optional<qint64> &number)
{
    return number ? QJsonValue(*number) : QJsonValue(QJsonValue::Null);
}

// Reads members of a stored record; the first wrong one makes the whole record unusable.
class RecordReader
{
public:
    // The reader keeps a reference to the object, so it must not outlive the object it was given.
    explicit RecordReader(const QJsonObject &object)
        : m_object(object)
    {}

    bool ok() const { return m_ok; }

    QString text(const char *name)
    {
        const QJsonValue value = m_object.value(key(name));
        if (!value.isString())
            m_ok = false;
        return value.toString();
    }

    std::optional<QString> optionalText(const char *name)
    {
        const QJsonValue value = m_object.value(key(name));
        // A missing member counts as absent here, the same as null, unlike in optionalInteger.
        if (value.isNull() || value.isUndefined())
            return std::nullopt;
        if (!value.isString())
            m_ok = false;
        return value.toString();
    }

    std::optional<qint64> optionalInteger(const char *name)
    {
        const QJsonValue value = m_object.value(key(name));
        // Only an explicit null is absent. A missing member falls through to integer(), which
        // refuses it, so a stored record without a "nodeID" member cannot be read.
        if (value.isNull())
            return std::nullopt;
        return integer(name);
    }

    qint64 integer(const char *name)
    {
        const QJsonValue value = m_object.value(key(name));
        const double number = value.toDouble();
        // Accepts only a JSON number with no fraction and a magnitude of at most 9007199254740992.
        // For example, 42.0 gives 42; 42.5 fails because floor gives 42; the string "42" fails
        // because it is not a double. On failure it yields 0 and marks the record unusable.
        if (!value.isDouble() || std::floor(number) != number
            || std::fabs(number) > 9007199254740992.0) {
            m_ok = false;
            return 0;
        }
        return qint64(number);
    }

    bool boolean(const char *name)
    {
        const QJsonValue value = m_object.value(key(name));
        if (!value.isBool())
            m_ok = false;
        return value.toBool();
    }

private:
    const QJsonObject &m_object;
    bool m_ok = true;
};

} // namespace

QByteArray PendingUpdate::toJsonText() const
{
    // nodeID goes through optionalInteger so an unknown node is written as null, which fromJson
    // reads back as nullopt.
    return json::OrderedObject{{QLatin1StringView("nodeID"), optionalInteger(nodeID)},
                               {QLatin1StringView("releaseID"), releaseID},
                               {QLatin1StringView("artifactID"), artifactID},
                               {QLatin1StringView("version"), version},
                               {QLatin1StringView("channel"), channel},
                               {QLatin1StringView("releaseNotes"), releaseNotes},
                               {QLatin1StringView("platform"), platform},
                               {QLatin1StringView("architecture"), architecture},
                               {QLatin1StringView("sizeBytes"), sizeBytes},
                               {QLatin1StringView("sha256"), sha256},
                               {QLatin1StringView("manifestSignature"), manifestSignature},
                               {QLatin1StringView("signingPublicKey"), signingPublicKey},
                               {QLatin1StringView("filePath"), filePath},
                               {QLatin1StringView("fromVersion"), fromVersion},
                               {QLatin1StringView("verified"), verified},
                               {QLatin1StringView("installStarted"), installStarted}}
            .toCompact();
}

std::optional<PendingUpdate> PendingUpdate::fromJson(const QJsonObject &object)
{
    RecordReader read(object);
    PendingUpdate record;
    record.nodeID = read.optionalInteger("nodeID");
    record.releaseID = read.integer("releaseID");
    record.artifactID = read.integer("artifactID");
    record.version = read.text("version");
    record.channel = read.text("channel");
    record.releaseNotes = read.text("releaseNotes");
    record.platform = read.text("platform");
    record.architecture = read.text("architecture");
    record.sizeBytes = read.integer("sizeBytes");
    record.sha256 = read.text("sha256");
    record.manifestSignature = read.text("manifestSignature");
    record.signingPublicKey = read.text("signingPublicKey");
    record.filePath = read.text("filePath");
    record.fromVersion = read.text("fromVersion");
    record.verified = read.boolean("verified");
    record.installStarted = read.boolean("installStarted");
    // Every member is read before this check, so the result only says that some member was wrong,
    // not which one.
    if (!read.ok())
        return std::nullopt;
    return record;
}

RequestBody UpdateReport::toBody() const
{
    RequestBody body;
    // nodeID, installedVersion and errorCode are written as null when absent.
    // UpdateReport::fromJson accepts null or a missing member for the two texts, but it requires
    // the nodeID member to be present.
    body.insert(key("clientEventID"), clientEventID)
            .insert(key("nodeID"), optionalInteger(nodeID))
            .insert(key("releaseID"), releaseID)
            .insert(key("artifactID"), artifactID)
            .insert(key("state"), state)
            .insert(key("fromVersion"), fromVersion)
            .insert(key("installedVersion"), optionalText(installedVersion))
            .insert(key("errorCode"), optionalText(errorCode));
    return body;
}

std::optional<UpdateReport> UpdateReport::fromJson(const QJsonObject &object)
{
    RecordReader read(object);
    UpdateReport report;
    report.clientEventID = read.text("clientEventID");
    report.nodeID = read.optionalInteger("nodeID");
    report.releaseID = read.integer("releaseID");
    report.artifactID = read.integer("artifactID");
    report.state = read.text("state");
    report.fromVersion = read.text("fromVersion");
    report.installedVersion = read.optionalText("installedVersion");
    report.errorCode = read.optionalText("errorCode");
    if (!read.ok())
        return std::nullopt;
    return report;
}

} // namespace orvane
