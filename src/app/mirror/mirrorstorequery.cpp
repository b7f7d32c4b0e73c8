// The agent's read-only queries over the mirror.
#include "mirrorstore.h"

#include "mirrorqueryreader.h"
#include "mirrorstoreinternals.h"
#include "readonlyqueryguard.h"

#include <core/json.h>

namespace orvane {

using namespace mirrordetail;

QByteArray MirrorQueryResult::toCompactJson() const
{
    const auto text = [](const QString &value) { return json::compact(QCborValue(value)); };
    QByteArray out("{\"workspaceID\":");
    out.append(QByteArray::number(workspaceID));
    out.append(",\"freshness\":");
    out.append(text(freshness));
    out.append(",\"lastSyncAt\":");
    out.append(lastSyncAt ? text(*lastSyncAt) : QByteArrayLiteral("null"));
    out.append(",\"schemaVersion\":");
    out.append(schemaVersion ? text(*schemaVersion) : QByteArrayLiteral("null"));
    out.append(",\"columns\":");
    out.append(json::compact(QCborArray::fromStringList(columns)));
    out.append(",\"rows\":[");
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i)
            out.append(',');
        out.append(rowJson(columns, rows.at(i)));
    }
    out.append("],\"truncated\":");
    out.append(truncated ? "true" : "false");
    out.append('}');
    return out;
}

QCoro::Task<MirrorQueryResult> MirrorStore::queryReadOnly(QString sql) const
{
    const QString trimmed = ReadOnlyQueryGuard::checkText(sql);
    requireOpen();
    QCoro::Task<MirrorQueryResult> running = m_reader->run(trimmed);
    // Nothing of the store is used from here on: it may be closed or destroyed before the
    // answer comes (the reader then fails the query).
    co_return co_await std::move(running);
}

} // namespace orvane
