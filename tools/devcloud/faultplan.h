#pragma once

#include "devhttp.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace orvane::devcloud {

// A misbehaviour for the next requests to one path: a made-up reply (a status with an error
// code, or any body), a delay before the reply, or a connection closed without a reply.
struct Fault
{
    QString path;
    QString method; // empty: any method
    int remaining = 1;
    std::optional<int> status;
    QString code;
    QString message;
    std::optional<QByteArray> body;
    QByteArray contentType = "application/json; charset=utf-8";
    HeaderList headers;
    int delayMs = 0;
    bool drop = false;
    std::optional<qsizetype> stallAfterBytes;
    bool unsized = false;

    // False for a pure delay: the real handler answers after it.
    bool replacesReply() const { return drop || status.has_value() || body.has_value(); }
    DevReply reply() const;

    // From the admin route's JSON; an error text when it does not describe a fault.
    static std::variant<Fault, QString> fromJson(const QJsonObject &object);
};

// The faults waiting to be applied, first added first used.
class FaultPlan final
{
public:
    void add(Fault fault) { m_faults.append(std::move(fault)); }
    void clear() { m_faults.clear(); }
    int pending() const { return int(m_faults.size()); }
    // Consumes one use of the first fault matching the request.
    std::optional<Fault> take(const QString &method, const QString &path);

private:
    QList<Fault> m_faults;
};

// What the API received, per path: a count and the last requests in full, for tests that
// check what a client sent.
class RequestLog final
{
public:
    static constexpr int kKeptPerPath = 20;

    void record(const DevRequest &request);
    void reset();
    QJsonObject counts() const;
    QJsonObject describe(const QString &path) const;

private:
    QHash<QString, int> m_counts;
    QHash<QString, QList<QJsonObject>> m_recent;
};

} // namespace orvane::devcloud
