/*
 * Converts one conversation index entry between a JSON object and compact JSON text. fromJson
 * demands five string members and reads the two optional numbers leniently, so a bad workspace id
 * or version becomes none instead of failing the entry. toJson writes the thread id twice, as
 * conversationID and codexThreadID, and writes absent numbers as JSON null, which fromJson reads
 * back as none.
 */
#include "conversation.h"

#include <core/failure.h>
#include <core/json.h>

namespace orvane {
namespace {

// Throws FormatError naming the member when it is missing or not a string; an empty string is
// accepted.
QString requiredText(const QJsonObject &object, QLatin1StringView member)
{
    const QJsonValue value = object.value(member);
    if (!value.isString())
        throw FormatError(QStringLiteral("Konuşma kaydının %1 alanı geçersiz.").arg(member));
    return value.toString();
}

// The member's text parsed as a decimal integer, so that numbers and numeric strings count and
// null, booleans, fractions and other text do not.
std::optional<qint64> integerFromText(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull() || value.isBool() || value.isArray()
        || value.isObject())
        return std::nullopt;
    bool ok = false;
    // The text must parse whole as a decimal integer: the string "42" gives 42, while "abc" leaves
    // ok false and gives none.
    const qint64 number = json::displayText(value).toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

QJsonValue optionalNumber(const std::optional<qint64> &value)
{
    // An absent value is written as null instead of being left out, so every entry carries all
    // eight members.
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

} // namespace

Conversation Conversation::fromJson(const QJsonObject &object)
{
    Conversation conversation;
    conversation.id = requiredText(object, QLatin1StringView("codexThreadID"));
    conversation.title = requiredText(object, QLatin1StringView("title"));
    conversation.createdAt = requiredText(object, QLatin1StringView("createdAt"));
    conversation.updatedAt = requiredText(object, QLatin1StringView("updatedAt"));
    conversation.status = requiredText(object, QLatin1StringView("status"));
    conversation.accessId = integerFromText(object.value(QLatin1StringView("accessID")));
    conversation.contractVersion = integerFromText(
            object.value(QLatin1StringView("contractVersion")));
    return conversation;
}

QByteArray Conversation::toJson() const
{
    return json::OrderedObject{
            {QLatin1StringView("conversationID"), id},
            {QLatin1StringView("codexThreadID"), id},
            {QLatin1StringView("title"), title},
            {QLatin1StringView("createdAt"), createdAt},
            {QLatin1StringView("updatedAt"), updatedAt},
            {QLatin1StringView("status"), status},
            {QLatin1StringView("accessID"), optionalNumber(accessId)},
            {QLatin1StringView("contractVersion"), optionalNumber(contractVersion)}}
            .toCompact();
}

} // namespace orvane
