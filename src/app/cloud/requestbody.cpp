/*
 * Keeps a cloud call's members in a list in the order they were given, and offers the lookups and
 * conversions a body needs. Lookups are linear scans of that list. toJson writes the text by hand
 * so the order survives, while toObject hands the members to a QJsonObject, which sorts them. The
 * braced-list constructor goes through insert, so {{"a",1},{"b",2},{"a",3}} keeps the slot of the
 * first "a" and ends as a:3, b:2.
 */
#include "requestbody.h"

#include <core/json.h>

#include <algorithm>

namespace orvane {

RequestBody::RequestBody(std::initializer_list<Member> members)
{
    m_members.reserve(qsizetype(members.size()));
    for (const auto &[key, value] : members)
        insert(key, value);
}

RequestBody::RequestBody(const QJsonObject &object)
{
    // Members are appended without insert's duplicate scan, as a QJsonObject never holds a key
    // twice.
    m_members.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        m_members.append({it.key(), it.value()});
}

RequestBody &RequestBody::insert(const QString &key, const QJsonValue &value)
{
    for (Member &member : m_members) {
        if (member.first == key) {
            member.second = value;
            return *this;
        }
    }
    m_members.append({key, value});
    return *this;
}

QJsonValue RequestBody::value(const QString &key) const
{
    for (const Member &member : m_members) {
        if (member.first == key)
            return member.second;
    }
    return QJsonValue(QJsonValue::Undefined);
}

bool RequestBody::contains(const QString &key) const
{
    return std::any_of(
            m_members.cbegin(), m_members.cend(), [&](const Member &m) { return m.first == key; });
}

QJsonObject RequestBody::toObject() const
{
    QJsonObject object;
    for (const auto &[key, value] : m_members)
        object.insert(key, value);
    return object;
}

QByteArray RequestBody::toJson() const
{
    QByteArray out("{");
    for (const auto &[key, value] : m_members) {
        // A size above 1 means a member already follows the opening brace, so commas fall only
        // between members.
        if (out.size() > 1)
            out.append(',');
        // The key goes through the JSON writer so quotes and control characters in it come out
        // escaped.
        out.append(json::compact(QJsonValue(key)));
        out.append(':');
        // An absent value is written as null, as a JSON object cannot hold "undefined".
        out.append(value.isUndefined() ? QByteArray("null") : json::compact(value));
    }
    out.append('}');
    return out;
}

} // namespace orvane
