#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <initializer_list>
#include <utility>

namespace orvane {

// The body of a cloud call: members in the order the caller gave them. A GET turns them into
// query parameters in that order, so the body cannot be a QJsonObject (which sorts its keys).
// Built from a braced list, `{{"accessID", 7}, {"limit", 100}}`, or from a QJsonObject (whose
// order is its sorted one). A key given twice keeps its first place and its last value.
//
// Inside a coroutine, build the body in a variable before the co_await (g++ 12: see README,
// Conventions).
class RequestBody final
{
public:
    using Member = std::pair<QString, QJsonValue>;

    RequestBody() = default;
    RequestBody(std::initializer_list<Member> members);
    RequestBody(
            const QJsonObject &object); // NOLINT(google-explicit-constructor): a body is an object

    RequestBody &insert(const QString &key, const QJsonValue &value);

    bool isEmpty() const { return m_members.isEmpty(); }
    qsizetype size() const { return m_members.size(); }
    const QList<Member> &members() const { return m_members; }
    // The member's value; undefined when absent.
    QJsonValue value(const QString &key) const;
    bool contains(const QString &key) const;

    QJsonObject toObject() const;
    // Compact JSON text with the members in order ("{}" when empty).
    QByteArray toJson() const;

    friend bool operator==(const RequestBody &, const RequestBody &) = default;

private:
    QList<Member> m_members;
};

} // namespace orvane
