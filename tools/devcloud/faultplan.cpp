/*
 * Turns admin JSON into queued faults, spends them one request at a time, and logs per path what
 * clients sent. Fault::fromJson checks the input and returns either a Fault or an error text.
 * FaultPlan::take hands out one use of the first matching fault, and Fault::reply builds the
 * made-up answer. RequestLog keeps per-path counts and recent requests until reset empties both
 * tables.
 */
#include "faultplan.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace orvane::devcloud {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Each header stays a [name, value] array rather than an object member, so repeated headers and
// their order survive.
QJsonArray pairs(const HeaderList &list)
{
    QJsonArray out;
    for (const auto &[name, value] : list)
        out.append(QJsonArray{QString::fromLatin1(name), QString::fromUtf8(value)});
    return out;
}

} // namespace

// A fault with a body sends it as is, with status 200 unless one is given. Otherwise it sends a
// JSON envelope with success false, status 500 unless given, and code and message only when they
// are set. The headers, the stall point and the unsized flag are copied in both cases.
DevReply Fault::reply() const
{
    DevReply reply;
    if (body) {
        reply = DevReply::raw(status.value_or(200), *body, contentType);
    } else {
        QJsonObject envelope{{key("success"), false}};
        if (!code.isEmpty())
            envelope.insert(key("code"), code);
        if (!message.isNull())
            envelope.insert(key("message"), message);
        reply = DevReply::json(status.value_or(500), envelope);
    }
    reply.headers = headers;
    reply.stallAfterBytes = stallAfterBytes;
    reply.unsized = unsized;
    return reply;
}

// The checks run in order, and only the first failing one is reported.
std::variant<Fault, QString> Fault::fromJson(const QJsonObject &object)
{
    Fault fault;
    fault.path = object.value(key("path")).toString();
    if (!fault.path.startsWith(QLatin1Char('/')))
        return QStringLiteral("path must be an absolute path");
    // The method is uppercased for matching; an empty method matches any request method.
    fault.method = object.value(key("method")).toString().toUpper();
    fault.remaining = int(object.value(key("count")).toInteger(1));
    if (fault.remaining < 1)
        return QStringLiteral("count must be at least 1");
    if (object.contains(key("status"))) {
        const qint64 status = object.value(key("status")).toInteger(-1);
        if (status < 100 || status > 599)
            return QStringLiteral("status must be an HTTP status");
        fault.status = int(status);
    }
    fault.code = object.value(key("code")).toString();
    if (object.value(key("message")).isString())
        fault.message = object.value(key("message")).toString();
    // A text body wins over a json object, and the object is stored as compact JSON bytes.
    if (object.value(key("body")).isString())
        fault.body = object.value(key("body")).toString().toUtf8();
    else if (object.value(key("json")).isObject())
        fault.body = QJsonDocument(object.value(key("json")).toObject())
                             .toJson(QJsonDocument::Compact);
    if (object.value(key("contentType")).isString())
        fault.contentType = object.value(key("contentType")).toString().toUtf8();
    const QJsonObject headers = object.value(key("headers")).toObject();
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        fault.headers.append({it.key().toLatin1(), it.value().toString().toUtf8()});
    fault.delayMs = int(object.value(key("delayMs")).toInteger(0));
    if (fault.delayMs < 0 || fault.delayMs > 600000)
        return QStringLiteral("delayMs must be between 0 and 600000");
    fault.drop = object.value(key("drop")).toBool(false);
    if (object.contains(key("stallAfterBytes"))) {
        const qint64 bytes = object.value(key("stallAfterBytes")).toInteger(-1);
        if (bytes < 0)
            return QStringLiteral("stallAfterBytes must be a byte count");
        // Stalling and leaving out the size act on a made-up reply, so they need a status or a
        // body; drop alone is not enough.
        if (!fault.status && !fault.body)
            return QStringLiteral("stallAfterBytes needs a status or a body");
        fault.stallAfterBytes = qsizetype(bytes);
    }
    fault.unsized = object.value(key("unsized")).toBool(false);
    if (fault.unsized && !fault.status && !fault.body)
        return QStringLiteral("unsized needs a status or a body");
    // A fault must replace the reply (drop, status or body) or at least delay it.
    if (!fault.replacesReply() && fault.delayMs == 0)
        return QStringLiteral("a fault needs a status, a body, a delay or drop");
    return fault;
}

// Takes the first match in the order faults were added: the path must be equal and the method
// empty or equal. The copy is made before the decrement, so a count-2 fault is returned with
// remaining 2, then with remaining 1, and is then removed. Returning straight after removeAt keeps
// the loop from using the shifted index.
std::optional<Fault> FaultPlan::take(const QString &method, const QString &path)
{
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        Fault &fault = m_faults[i];
        if (fault.path != path || (!fault.method.isEmpty() && fault.method != method))
            continue;
        Fault used = fault;
        if (--fault.remaining <= 0)
            m_faults.removeAt(i);
        return used;
    }
    return std::nullopt;
}

// Once a path holds more than kKeptPerPath (20) requests, the oldest is dropped. For example, the
// 21st request pushes out the first while the count reaches 21.
void RequestLog::record(const DevRequest &request)
{
    ++m_counts[request.path];
    QJsonArray query;
    for (const auto &[name, value] : request.query)
        query.append(QJsonArray{name, value});
    QList<QJsonObject> &recent = m_recent[request.path];
    recent.append(QJsonObject{{key("method"), request.method},
                              {key("path"), request.path},
                              {key("query"), query},
                              {key("headers"), pairs(request.headers)},
                              {key("body"), QString::fromUtf8(request.body)}});
    if (recent.size() > kKeptPerPath)
        recent.removeFirst();
}

void RequestLog::reset()
{
    m_counts.clear();
    m_recent.clear();
}

QJsonObject RequestLog::counts() const
{
    QJsonObject out;
    for (auto it = m_counts.constBegin(); it != m_counts.constEnd(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

// A path that was never recorded gives count 0 and an empty requests array, because QHash::value
// returns defaults for missing keys.
QJsonObject RequestLog::describe(const QString &path) const
{
    QJsonArray requests;
    for (const QJsonObject &request : m_recent.value(path))
        requests.append(request);
    return QJsonObject{
            {key("path"), path}, {key("count"), m_counts.value(path)}, {key("requests"), requests}};
}

} // namespace orvane::devcloud
