/*
 * Test bed for mirror sync that seeds and changes the dev cloud through its admin endpoints and
 * reads back both sides for comparison. Every admin call goes through send, which waits for the
 * reply, then admin, which unwraps the success/data envelope or throws. cloudRows and storeRows
 * both produce sorted "table|sourceID|sourceVersion|data" lines, the first from the cloud and the
 * second from the encrypted local file, which is opened with the key that key() reads from the
 * keychain. makeService builds a service bound to the bed's account session and keychain, with
 * timings short enough for tests. ProgressLog keeps every progress report a service emits.
 */
#include "mirrorsyncbed.h"

#include <mirrorfixtures.h>
#include <testsupport.h>

#include <core/json.h>
#include <mirror/securemirrorkeyvault.h>

#include <QCborArray>
#include <QNetworkReply>
#include <QUrl>

#include <stdexcept>

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

QString text(const char *name)
{
    return QString::fromLatin1(name);
}

QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

} // namespace

MirrorSyncBed::MirrorSyncBed() = default;

MirrorSyncBed::~MirrorSyncBed() = default;

bool MirrorSyncBed::start()
{
    return m_account.start();
}

QString MirrorSyncBed::livePath(qint64 workspace) const
{
    // For workspace 7 this gives the mirror directory followed by "/workspace_7.db".
    return mirrorDirectory() + QStringLiteral("/workspace_%1.db").arg(workspace);
}

MirrorSyncTimings MirrorSyncBed::fastTimings()
{
    MirrorSyncTimings timings;
    // Hour-long periods keep the periodic background sync and heartbeat from firing during a test,
    // while the remaining waits are milliseconds long.
    timings.background = std::chrono::hours(1); // tests start syncs themselves
    timings.heartbeat = std::chrono::hours(1);
    timings.readyReset = 50ms;
    timings.snapshotPoll = 2ms;
    timings.immediateDebounce = 10ms;
    timings.immediateRecheck = 20ms;
    return timings;
}

std::unique_ptr<MirrorSyncService> MirrorSyncBed::makeService()
{
    auto service = std::make_unique<MirrorSyncService>(
            mirrorDirectory(), &m_account.session(), kAccount, &m_keychain);
    service->setTimings(fastTimings());
    return service;
}

QByteArray MirrorSyncBed::send(const QByteArray &method,
                               const QString &path,
                               const QByteArray &body)
{
    QNetworkRequest request(QUrl(m_account.cloud().baseUrl() + path));
    request.setRawHeader("Content-Type", "application/json");
    // A GET never carries a body, whatever is passed.
    QNetworkReply *reply = m_account.network().sendCustomRequest(
            request, method, method == "GET" ? QByteArray() : body);
    // Waits up to 15 s; on timeout the reply is aborted and a runtime_error naming the path is
    // thrown.
    const bool finished = waitUntil([reply] { return reply->isFinished(); }, 15s);
    reply->deleteLater();
    if (!finished) {
        reply->abort();
        throw std::runtime_error("devcloud admin call timed out: " + path.toStdString());
    }
    // The body is returned whatever the HTTP status; admin judges success from the envelope
    // instead.
    return reply->readAll();
}

QCborMap MirrorSyncBed::admin(const QByteArray &method, const QString &path, const QByteArray &body)
{
    const QByteArray answer = send(method, QStringLiteral("/__admin/") + path, body);
    const QCborMap envelope = json::parseExact(answer).toMap();
    // Any answer whose "success" is not true throws with the raw answer; a missing "data" member
    // yields an empty map.
    if (!envelope.value(text("success")).isTrue())
        throw std::runtime_error("devcloud admin " + path.toStdString()
                                 + " failed: " + answer.toStdString());
    return envelope.value(text("data")).toMap();
}

void MirrorSyncBed::seed(qint64 workspace, qint64 rows, qint64 randomSeed)
{
    // seed(3, 100, 42) sends {"accessID":3,"rows":100,"seed":42}.
    admin("POST",
          text("mirror/seed"),
          "{\"accessID\":" + number(workspace) + ",\"rows\":" + number(rows)
                  + ",\"seed\":" + number(randomSeed) + '}');
}

void MirrorSyncBed::settings(qint64 workspace, const QByteArray &jsonMembers)
{
    // jsonMembers must be bare members without braces: "\"x\":1" for workspace 3 gives
    // {"accessID":3,"x":1}.
    admin("POST",
          text("mirror/settings"),
          "{\"accessID\":" + number(workspace) + ',' + jsonMembers + '}');
}

qint64 MirrorSyncBed::upsertRow(qint64 workspace,
                                const QString &table,
                                qint64 sourceID,
                                const QByteArray &dataJson)
{
    QByteArray body = "{\"accessID\":" + number(workspace) + ",\"entityType\":\"" + table.toUtf8()
                      + '"';
    // A sourceID of zero or less is left out of the request.
    if (sourceID > 0)
        body += ",\"sourceID\":" + number(sourceID);
    body += ",\"data\":" + dataJson + '}';
    // Answers 0 when the reply carries no eventID.
    return admin("POST", text("mirror/rows/upsert"), body).value(text("eventID")).toInteger();
}

qint64 MirrorSyncBed::deleteRow(qint64 workspace, const QString &table, qint64 sourceID)
{
    return admin("POST",
                 text("mirror/rows/delete"),
                 "{\"accessID\":" + number(workspace) + ",\"entityType\":\"" + table.toUtf8()
                         + "\",\"sourceID\":" + number(sourceID) + '}')
            .value(text("eventID"))
            .toInteger();
}

qint64 MirrorSyncBed::addEvent(qint64 workspace,
                               const QString &entityType,
                               qint64 entityID,
                               qint64 entityVersion)
{
    return admin("POST",
                 text("mirror/events/add"),
                 "{\"accessID\":" + number(workspace) + ",\"entityType\":\"" + entityType.toUtf8()
                         + "\",\"entityID\":" + number(entityID)
                         + ",\"entityVersion\":" + number(entityVersion) + '}')
            .value(text("eventID"))
            .toInteger();
}

qint64 MirrorSyncBed::mutate(qint64 workspace, qint64 count, qint64 randomSeed)
{
    return admin("POST",
                 text("mirror/mutate"),
                 "{\"accessID\":" + number(workspace) + ",\"count\":" + number(count)
                         + ",\"seed\":" + number(randomSeed) + '}')
            .value(text("lastEventID"))
            .toInteger();
}

QCborMap MirrorSyncBed::changeSchema(qint64 workspace, const QByteArray &addColumnJson)
{
    QByteArray body = "{\"accessID\":" + number(workspace);
    // With an empty column the request carries only the workspace.
    if (!addColumnJson.isEmpty())
        body += ",\"addColumn\":" + addColumnJson;
    return admin("POST", text("mirror/schema"), body + '}');
}

QCborMap MirrorSyncBed::records(qint64 workspace)
{
    return admin("GET", text("records?accessID=") + QString::number(workspace));
}

qint64 MirrorSyncBed::cloudLastEventID(qint64 workspace)
{
    return admin("GET", text("mirror/rows?accessID=") + QString::number(workspace))
            .value(text("lastEventID"))
            .toInteger();
}

QStringList MirrorSyncBed::cloudRows(qint64 workspace)
{
    // Reads the same endpoint as cloudLastEventID, taking its "tables" map of table name to row
    // list instead.
    const QCborMap tables = admin("GET", text("mirror/rows?accessID=") + QString::number(workspace))
                                    .value(text("tables"))
                                    .toMap();
    QStringList lines;
    for (auto table = tables.constBegin(); table != tables.constEnd(); ++table) {
        for (const QCborValue &row : table.value().toArray()) {
            const QCborMap record = row.toMap();
            // The data is written in canonical JSON, so equal contents give equal text regardless
            // of member order.
            lines.append(table.key().toString() + u'|'
                         + QString::number(record.value(text("sourceID")).toInteger()) + u'|'
                         + record.value(text("sourceVersion")).toString() + u'|'
                         + QString::fromUtf8(json::canonical(record.value(text("data")))));
        }
    }
    // Sorting makes the comparison independent of table and row order.
    lines.sort();
    return lines;
}

QByteArray MirrorSyncBed::key(qint64 workspace)
{
    SecureMirrorKeyVault vault(&m_keychain);
    // The key is looked up by the account id as text and the workspace, and all MirrorKey::kBytes
    // bytes are copied out.
    const MirrorKey databaseKey = await(vault.keyFor(QString::number(kAccount), workspace));
    return QByteArray(reinterpret_cast<const char *>(databaseKey.data()), MirrorKey::kBytes);
}

QList<QVariantList> MirrorSyncBed::fileRows(const QString &path,
                                            qint64 workspace,
                                            const QString &sql)
{
    return rawRows(path, key(workspace), sql);
}

QStringList MirrorSyncBed::storeRows(const QString &path, qint64 workspace)
{
    QStringList lines;
    const QByteArray databaseKey = key(workspace);
    // Only these four tables are read, and only rows not marked deleted.
    for (const QString &table :
         {text("customers"), text("products"), text("orders"), text("order_items")}) {
        const auto rows = rawRows(
                path,
                databaseKey,
                QStringLiteral(
                        "SELECT sourceID, sourceVersion, dataJson FROM \"%1\" WHERE isDeleted = 0")
                        .arg(table));
        // dataJson is used as stored, not re-canonicalized, so it matches cloudRows only when the
        // store keeps data in that form.
        for (const QVariantList &row : rows)
            lines.append(table + u'|' + row.at(0).toString() + u'|' + row.at(1).toString() + u'|'
                         + row.at(2).toString());
    }
    lines.sort();
    return lines;
}

ProgressLog::ProgressLog(MirrorSyncService &service)
    : m_scope(std::make_unique<QObject>())
{
    // The connection is tied to m_scope and so ends when the log is destroyed; each signal appends
    // the service's current progress.
    QObject::connect(&service,
                     &MirrorSyncService::progressChanged,
                     m_scope.get(),
                     [this, &service] { m_reports.append(service.progress()); });
}

QStringList ProgressLog::titles() const
{
    QStringList out;
    // Titles come in arrival order, with repeats kept.
    for (const MirrorSyncProgress &report : m_reports)
        out.append(report.title);
    return out;
}

bool ProgressLog::contains(MirrorSyncPhase phase) const
{
    // True when any recorded report had the phase, even if later reports moved on.
    for (const MirrorSyncProgress &report : m_reports) {
        if (report.phase == phase)
            return true;
    }
    return false;
}

} // namespace orvane::test
