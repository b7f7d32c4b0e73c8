// The capability catalogue of a mirror store: validation, replacement and the objects the tool
// server lists to the agent.
#include "mirrorstore.h"

#include "mirrorstoreinternals.h"
#include "sqlitedatabase.h"

#include <core/failure.h>
#include <core/json.h>

#include <QCborValue>

namespace orvane {

using namespace mirrordetail;

namespace {

const QString kAllowedTransportPaths[] = {
    QStringLiteral("/api/desktop/ai-agent/capabilities/validate"),
    QStringLiteral("/api/desktop/ai-agent/actions/execute"),
    QStringLiteral("/api/app/operation"),
};
const QString kFailureReportEndpoint = QStringLiteral("/api/desktop/ai-agent/capabilities/failures/report");

// The JSON-text columns, and the members their decoded values are appended as.
const std::pair<QLatin1StringView, QLatin1StringView> kJsonColumns[] = {
    {QLatin1StringView("inputSchemaJson"), QLatin1StringView("inputSchema")},
    {QLatin1StringView("outputSchemaJson"), QLatin1StringView("outputSchema")},
    {QLatin1StringView("requestBodyJson"), QLatin1StringView("requestBody")},
    {QLatin1StringView("fieldSourcesJson"), QLatin1StringView("fieldSources")},
    {QLatin1StringView("postSuccessSyncJson"), QLatin1StringView("postSuccessSync")},
    {QLatin1StringView("examplesJson"), QLatin1StringView("examples")},
};

bool isNonEmptyString(const QJsonValue &value)
{
    return value.isString() && !value.toString().isEmpty();
}

bool isInteger(const QJsonValue &value)
{
    return QCborValue::fromJsonValue(value).isInteger();
}

QVariant textOrNull(const QJsonValue &value)
{
    const std::optional<QString> text = textOf(value);
    return text ? QVariant(*text) : QVariant();
}

QString jsonText(const QJsonValue &value)
{
    return QString::fromUtf8(json::compact(value));
}

} // namespace

void MirrorStore::validateCapability(const QJsonValue &item)
{
    if (!item.isObject())
        throw FormatError(QStringLiteral("Geçersiz capability satırı."));
    const QJsonObject capability = item.toObject();
    auto member = [&capability](const char *key) { return capability.value(QLatin1StringView(key)); };

    bool complete = true;
    for (const char *key : {"capabilityID", "name", "description", "category", "riskLevel", "mode",
                            "liveValidationRequirement", "failureReportEndpoint", "updatedAt"}) {
        complete = complete && isNonEmptyString(member(key));
    }
    complete = complete && isInteger(member("version")) && member("available").isBool()
            && member("requiresConfirmation").isBool();
    for (const char *key : {"inputSchema", "outputSchema", "fieldSources", "postSuccessSync"})
        complete = complete && member(key).isObject();
    complete = complete && member("examples").isArray();
    if (!complete)
        throw FormatError(QStringLiteral("Eksik capability alanı."));

    if (!member("available").toBool())
        return;

    const QJsonObject transport = member("transport").toObject();
    if (!member("transport").isObject() || transport.value(QLatin1StringView("method")) != QStringLiteral("POST")
        || !transport.value(QLatin1StringView("path")).isString()
        || !transport.value(QLatin1StringView("requestBody")).isObject()
        || !transport.value(QLatin1StringView("successCondition")).isString()) {
        throw FormatError(QStringLiteral("Geçersiz capability transportu."));
    }
    const QString path = transport.value(QLatin1StringView("path")).toString();
    if (std::find(std::begin(kAllowedTransportPaths), std::end(kAllowedTransportPaths), path)
                == std::end(kAllowedTransportPaths)
        || member("failureReportEndpoint").toString() != kFailureReportEndpoint) {
        throw FormatError(QStringLiteral("İzin verilmeyen capability endpointi."));
    }
}

void MirrorStore::replaceCapabilities(const QJsonObject &catalogue)
{
    const QJsonValue items = catalogue.value(QLatin1StringView("items"));
    const std::optional<QString> catalogVersion = textOf(catalogue.value(QLatin1StringView("catalogVersion")));
    if (!items.isArray() || !catalogVersion || catalogVersion->isEmpty())
        throw FormatError(QStringLiteral("Geçersiz capability kataloğu."));
    const QJsonArray list = items.toArray();
    for (const QJsonValue &item : list)
        validateCapability(item);

    transaction([&] {
        m_db->execute(QStringLiteral("DELETE FROM capabilities"));
        auto insert = m_db->cached(QStringLiteral(
                "INSERT INTO capabilities (capabilityID, version, name, description, category, riskLevel, "
                "available, requiresConfirmation, mode, endpoint, method, path, operationKey, "
                "liveValidationRequirement, preflightCapability, inputSchemaJson, outputSchemaJson, "
                "requestBodyJson, fieldSourcesJson, successCondition, failureReportEndpoint, "
                "postSuccessSyncJson, examplesJson, updatedAt) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (const QJsonValue &item : list) {
            const QJsonObject capability = item.toObject();
            auto member = [&capability](const char *key) {
                return capability.value(QLatin1StringView(key));
            };
            const bool hasTransport = member("transport").isObject();
            const QJsonObject transport = member("transport").toObject();
            auto transportMember = [&transport](const char *key) {
                return transport.value(QLatin1StringView(key));
            };
            insert->bindAll({
                    member("capabilityID").toString(),
                    member("version").toInteger(),
                    member("name").toString(),
                    member("description").toString(),
                    member("category").toString(),
                    member("riskLevel").toString(),
                    qint64(member("available").toBool() ? 1 : 0),
                    qint64(member("requiresConfirmation").toBool() ? 1 : 0),
                    member("mode").toString(),
                    textOrNull(member("endpoint")),
                    hasTransport ? textOrNull(transportMember("method")) : QVariant(),
                    hasTransport ? textOrNull(transportMember("path")) : QVariant(),
                    hasTransport ? textOrNull(transportMember("operationKey")) : QVariant(),
                    member("liveValidationRequirement").toString(),
                    textOrNull(member("preflightCapability")),
                    jsonText(member("inputSchema")),
                    jsonText(member("outputSchema")),
                    hasTransport && !transportMember("requestBody").isUndefined()
                            ? QVariant(jsonText(transportMember("requestBody")))
                            : QVariant(),
                    jsonText(member("fieldSources")),
                    hasTransport ? textOf(transportMember("successCondition")).value_or(QString()) : QString(),
                    member("failureReportEndpoint").toString(),
                    jsonText(member("postSuccessSync")),
                    jsonText(member("examples")),
                    member("updatedAt").toString(),
            });
            insert->step();
            insert->reset();
        }
        setMeta(QStringLiteral("capabilityCatalogVersion"), *catalogVersion);
        setMeta(QStringLiteral("capabilityCatalogUpdatedAt"),
                textOf(catalogue.value(QLatin1StringView("updatedAt"))).value_or(QString()));
    });
}

QJsonObject MirrorStore::capabilityRow(SqliteStatement &row)
{
    QJsonObject object;
    QHash<QString, QJsonValue> decoded;
    for (int i = 0; i < row.columnCount(); ++i) {
        const QString name = row.columnName(i);
        const auto jsonColumn = std::find_if(std::begin(kJsonColumns), std::end(kJsonColumns),
                                             [&name](const auto &pair) { return name == pair.first; });
        if (jsonColumn != std::end(kJsonColumns)) {
            if (!row.isNull(i))
                decoded.insert(jsonColumn->second, json::parse(row.text(i).toUtf8()).value_or(QJsonValue()));
            continue;
        }
        if (name == u"available" || name == u"requiresConfirmation") {
            object.insert(name, row.integer(i) == 1);
            continue;
        }
        object.insert(name, QJsonValue::fromVariant(row.value(i)));
    }
    for (const auto &[column, member] : kJsonColumns)
        object.insert(member, decoded.value(member, QJsonValue(QJsonValue::Null)));
    return object;
}

std::optional<QJsonObject> MirrorStore::capability(const QString &capabilityID) const
{
    requireOpen();
    auto statement = m_db->cached(QStringLiteral("SELECT * FROM capabilities WHERE capabilityID=? AND available=1"));
    statement->bind(1, capabilityID);
    if (!statement->step())
        return std::nullopt;
    return capabilityRow(*statement);
}

QJsonArray MirrorStore::availableCapabilities() const
{
    requireOpen();
    auto statement = m_db->cached(QStringLiteral("SELECT * FROM capabilities WHERE available=1 ORDER BY capabilityID"));
    QJsonArray list;
    while (statement->step())
        list.append(capabilityRow(*statement));
    return list;
}

} // namespace orvane
