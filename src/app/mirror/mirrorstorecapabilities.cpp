// The capability catalogue of a mirror store: validation, replacement and the objects the tool
// server lists to the agent.
#include "mirrorstore.h"

#include "mirrorstoreinternals.h"
#include "sqlitedatabase.h"

#include <core/failure.h>
#include <core/json.h>

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QHash>

namespace orvane {

using namespace mirrordetail;

namespace {

// Paths an available capability may post to, compared as exact text, with no change of case or
// trailing slash.
const QString kAllowedTransportPaths[] = {
    QStringLiteral("/api/desktop/ai-agent/capabilities/validate"),
    QStringLiteral("/api/desktop/ai-agent/actions/execute"),
    QStringLiteral("/api/app/operation"),
};
// The one failure-report endpoint that an available capability must name; an unavailable one only
// needs a non-empty text there.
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

// True only for a text of at least one character; a number, null or missing member fails even
// though its text form would not be empty.
bool isNonEmptyString(const QCborValue &value)
{
    return value.isString() && !value.toString().isEmpty();
}

// Binding helper: the textOf form of the value, or an invalid QVariant so the column gets SQL NULL
// for a null or missing member; the number 3 is stored as the text "3".
QVariant textOrNull(const QCborValue &value)
{
    const std::optional<QString> text = textOf(value);
    return text ? QVariant(*text) : QVariant();
}

// The value as JSON text with its numbers as the cloud wrote them. Catalogue items come from
// the exact reader, so they hold nothing JSON cannot write.
QString jsonText(const QCborValue &value)
{
    // A FormatError from compact is not caught here; inside replaceCapabilities it leaves the
    // transaction, which then rolls back.
    return QString::fromUtf8(json::compact(value));
}

} // namespace

// Checks the shape of every item, then the transport and endpoints only for an available one: an
// item with available false and no transport passes, but the same item with available true throws.
void MirrorStore::validateCapability(const QCborValue &item)
{
    if (!item.isMap())
        throw FormatError(QStringLiteral("Geçersiz capability satırı."));
    const QCborMap capability = item.toMap();
    // A missing member reads as undefined, which fails every type test below.
    auto member = [&capability](const char *key) { return capability.value(QLatin1StringView(key)); };

    bool complete = true;
    // The && chain keeps complete false once any check has failed.
    for (const char *key : {"capabilityID", "name", "description", "category", "riskLevel", "mode",
                            "liveValidationRequirement", "failureReportEndpoint", "updatedAt"}) {
        complete = complete && isNonEmptyString(member(key));
    }
    // A version written as 3.0 is a real, not an integer.
    complete = complete && member("version").isInteger() && member("available").isBool()
               && member("requiresConfirmation").isBool();
    // A null value fails here just as a missing one does.
    for (const char *key : {"inputSchema", "outputSchema", "fieldSources", "postSuccessSync"})
        complete = complete && member(key).isMap();
    complete = complete && member("examples").isArray();
    // One message covers any missing or mistyped member; it does not say which one.
    if (!complete)
        throw FormatError(QStringLiteral("Eksik capability alanı."));

    // Unavailable items are still stored, but capability() and availableCapabilities() never
    // return them.
    if (!member("available").isTrue())
        return;

    // toMap gives an empty map for a non-map, so these reads are harmless before the isMap test
    // rejects it.
    const QCborMap transport = member("transport").toMap();
    // method must be the exact text "POST" ("post" fails); path and successCondition must be
    // texts, requestBody an object.
    if (!member("transport").isMap()
        || transport.value(QLatin1StringView("method")) != QCborValue(QStringLiteral("POST"))
        || !transport.value(QLatin1StringView("path")).isString()
        || !transport.value(QLatin1StringView("requestBody")).isMap()
        || !transport.value(QLatin1StringView("successCondition")).isString()) {
        throw FormatError(QStringLiteral("Geçersiz capability transportu."));
    }
    const QString path = transport.value(QLatin1StringView("path")).toString();
    // An empty or unlisted path, or any other failure endpoint, throws the same error.
    if (std::find(std::begin(kAllowedTransportPaths), std::end(kAllowedTransportPaths), path)
                == std::end(kAllowedTransportPaths)
        || member("failureReportEndpoint").toString() != kFailureReportEndpoint) {
        throw FormatError(QStringLiteral("İzin verilmeyen capability endpointi."));
    }
}

// Every item is validated before the database is touched, so one bad item leaves the old catalogue
// in place. Then the rows and both meta entries are replaced in one transaction.
void MirrorStore::replaceCapabilities(const QCborMap &catalogue)
{
    const QCborValue items = catalogue.value(QLatin1StringView("items"));
    // A number 7 is accepted as the version "7"; null, a missing member or empty text rejects the
    // whole catalogue.
    const std::optional<QString> catalogVersion = textOf(catalogue.value(QLatin1StringView("catalogVersion")));
    if (!items.isArray() || !catalogVersion || catalogVersion->isEmpty())
        throw FormatError(QStringLiteral("Geçersiz capability kataloğu."));
    const QCborArray list = items.toArray();
    // An empty items list passes and clears the catalogue.
    for (const QCborValue &item : list)
        validateCapability(item);

    // The delete and the inserts commit together, so a throw from any insert also undoes the
    // delete.
    transaction([&] {
        m_db->execute(QStringLiteral("DELETE FROM capabilities"));
        // A single cached statement serves every item; the reset after each step lets the next
        // bindAll use it again.
        auto insert = m_db->cached(QStringLiteral(
                "INSERT INTO capabilities (capabilityID, version, name, description, category, riskLevel, "
                "available, requiresConfirmation, mode, endpoint, method, path, operationKey, "
                "liveValidationRequirement, preflightCapability, inputSchemaJson, outputSchemaJson, "
                "requestBodyJson, fieldSourcesJson, successCondition, failureReportEndpoint, "
                "postSuccessSyncJson, examplesJson, updatedAt) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (const QCborValue &item : list) {
            const QCborMap capability = item.toMap();
            auto member = [&capability](const char *key) {
                return capability.value(QLatin1StringView(key));
            };
            // Without a transport (allowed only for unavailable items), method, path, operationKey
            // and requestBody are stored as NULL and successCondition as empty text.
            const bool hasTransport = member("transport").isMap();
            const QCborMap transport = member("transport").toMap();
            auto transportMember = [&transport](const char *key) {
                return transport.value(QLatin1StringView(key));
            };
            // 24 values, in the order of the column list above; the two flags are stored as 1 or
            // 0.
            insert->bindAll({
                    member("capabilityID").toString(),
                    member("version").toInteger(),
                    member("name").toString(),
                    member("description").toString(),
                    member("category").toString(),
                    member("riskLevel").toString(),
                    qint64(member("available").isTrue() ? 1 : 0),
                    qint64(member("requiresConfirmation").isTrue() ? 1 : 0),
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
                    hasTransport ? textOf(transportMember("successCondition")).value_or(QString())
                                 : QString(),
                    member("failureReportEndpoint").toString(),
                    jsonText(member("postSuccessSync")),
                    jsonText(member("examples")),
                    member("updatedAt").toString(),
            });
            insert->step();
            insert->reset();
        }
        // These meta entries roll back with the rows; a missing catalogue updatedAt is stored as
        // empty text.
        setMeta(QStringLiteral("capabilityCatalogVersion"), *catalogVersion);
        setMeta(QStringLiteral("capabilityCatalogUpdatedAt"),
                textOf(catalogue.value(QLatin1StringView("updatedAt"))).value_or(QString()));
    });
}

// Builds the object from whatever columns SELECT * returns. Flags become booleans, plain columns
// keep their SQLite type, and the JSON-text columns are decoded and added after the loop under
// their member names (inputSchemaJson becomes inputSchema).
QCborMap MirrorStore::capabilityRow(SqliteStatement &row)
{
    QCborMap object;
    QHash<QString, QCborValue> decoded;
    for (int i = 0; i < row.columnCount(); ++i) {
        const QString name = row.columnName(i);
        const auto jsonColumn = std::find_if(std::begin(kJsonColumns), std::end(kJsonColumns),
                                             [&name](const auto &pair) { return name == pair.first; });
        if (jsonColumn != std::end(kJsonColumns)) {
            // A NULL column, such as requestBodyJson of an item without a transport, is never put
            // in decoded, so it ends up null below.
            if (!row.isNull(i)) {
                // Starts as null, so a text that does not parse is stored as null.
                QCborValue value(nullptr);
                try {
                    value = json::parseExact(row.text(i).toUtf8());
                } catch (const FormatError &) {
                    // Only this store writes the column; a broken text reads as null.
                }
                decoded.insert(jsonColumn->second, value);
            }
            continue;
        }
        // replaceCapabilities writes 1 or 0; any other integer would read as false.
        if (name == u"available" || name == u"requiresConfirmation") {
            object.insert(name, row.integer(i) == 1);
            continue;
        }
        // NULL columns such as a missing endpoint or preflightCapability fall to the default
        // branch and become null.
        const QVariant value = row.value(i);
        switch (value.typeId()) {
        case QMetaType::LongLong:
            object.insert(name, value.toLongLong());
            break;
        case QMetaType::Double:
            object.insert(name, value.toDouble());
            break;
        case QMetaType::QString:
            object.insert(name, value.toString());
            break;
        default:
            object.insert(name, QCborValue(nullptr));
            break; // no column of the table holds bytes
        }
    }
    // All six JSON members are always present, null when the column was NULL or did not parse.
    for (const auto &[column, member] : kJsonColumns)
        object.insert(member, decoded.value(member, QCborValue(nullptr)));
    return object;
}

// Returns nullopt for an unknown id and also for an unavailable capability.
std::optional<QCborMap> MirrorStore::capability(const QString &capabilityID) const
{
    requireOpen();
    auto statement = m_db->cached(QStringLiteral("SELECT * FROM capabilities WHERE capabilityID=? AND available=1"));
    statement->bind(1, capabilityID);
    // Only the first matching row is read.
    if (!statement->step())
        return std::nullopt;
    return capabilityRow(*statement);
}

QCborArray MirrorStore::availableCapabilities() const
{
    requireOpen();
    // Ordered by id, so repeated calls list the capabilities in the same order.
    auto statement = m_db->cached(QStringLiteral("SELECT * FROM capabilities WHERE available=1 ORDER BY capabilityID"));
    QCborArray list;
    while (statement->step())
        list.append(capabilityRow(*statement));
    return list;
}

} // namespace orvane
