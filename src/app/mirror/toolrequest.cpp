/*
 * Turns one line of the local tool protocol into a routed ToolRequest. The line is parsed as exact
 * JSON, the token is compared in constant time, and then the operation name together with its
 * required member types picks one route and copies that route's members. Because the token check
 * comes before any operation is read, a bad token always gets kInvalidRequest, whatever else the
 * line holds.
 */
#include "toolrequest.h"

#include <core/failure.h>
#include <core/json.h>

#include <QCborValue>

#include <algorithm>
#include <stdexcept>

namespace orvane {
namespace {

// Compares without an early exit, so the time taken tells nothing about how much of a guessed
// token was right.
bool constantTimeEquals(const QByteArray &given, const QByteArray &expected)
{
    const qsizetype length = std::max(given.size(), expected.size());
    // A length mismatch sets a difference bit up front, and the loop still runs over the longer
    // input with the shorter one padded by zeros. For example, "abc" against "abcd" runs four
    // rounds and fails.
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (qsizetype i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(i < given.size() ? given.at(i) : 0);
        const auto b = static_cast<unsigned char>(i < expected.size() ? expected.at(i) : 0);
        difference |= unsigned(a ^ b);
    }
    return difference == 0;
}

} // namespace

ToolRequest ToolRequest::parse(QByteArrayView line, QStringView token)
{
    const QCborValue parsed = json::parseExact(line);
    if (!parsed.isMap())
        throw std::invalid_argument("tool request is not an object");
    const QCborMap request = parsed.toMap();
    const auto member = [&request](const char *name) {
        return request.value(QLatin1StringView(name));
    };

    const QCborValue given = member("token");
    // An empty expected token refuses every request, so an unset token can never be matched by a
    // missing or empty one.
    if (token.isEmpty() || !given.isString()
        || !constantTimeEquals(given.toString().toUtf8(), token.toUtf8()))
        throw FormatError(kInvalidRequest);

    const QCborValue operationValue = member("operation");
    // A missing or null operation defaults to "query". A non-text value, such as 5, is cleared so
    // that it reaches kInvalidOperation.
    QString operation = QStringLiteral("query");
    if (operationValue.isString())
        operation = operationValue.toString();
    else if (!operationValue.isUndefined() && !operationValue.isNull())
        operation.clear(); // not text: matches no operation

    ToolRequest routed;
    // Each branch needs both the name and its members in the right CBOR types. For example,
    // "query" without a text `sql`, or "automation_stop" with `automationID` sent as text, falls
    // to the final else.
    if (operation == u"query" && member("sql").isString()) {
        routed.route = Route::Query;
        routed.sql = member("sql").toString();
    } else if (operation == u"capabilities") {
        routed.route = Route::Capabilities;
    } else if (operation == u"memories") {
        routed.route = Route::Memories;
    } else if (operation == u"workspace_policy") {
        routed.route = Route::WorkspacePolicy;
    } else if (operation == u"automations") {
        routed.route = Route::Automations;
    } else if (operation == u"automation_save" && member("automation").isMap()) {
        routed.route = Route::AutomationSave;
        routed.automation = member("automation").toMap();
    } else if (operation == u"automation_stop" && member("automationID").isInteger()
               && member("expectedVersion").isInteger()) {
        routed.route = Route::AutomationStop;
        routed.automationID = member("automationID").toInteger();
        routed.expectedVersion = member("expectedVersion").toInteger();
    } else if (operation == u"execute" && member("capabilityID").isString()
               && member("input").isMap()) {
        routed.route = Route::Execute;
        routed.capabilityID = member("capabilityID").toString();
        routed.input = member("input").toMap();
        // A non-text responseClass is ignored and left unset rather than refused.
        if (member("responseClass").isString())
            routed.responseClass = member("responseClass").toString();
    } else if (operation == u"browser" && member("tool").isString()
               && member("arguments").isMap()) {
        routed.route = Route::Browser;
        routed.tool = member("tool").toString();
        routed.arguments = member("arguments").toMap();
    } else {
        throw FormatError(kInvalidOperation);
    }
    return routed;
}

} // namespace orvane
