// The agent's read-only queries over the mirror.
#include "mirrorstore.h"

#include "mirrorstoreinternals.h"
#include "readonlyqueryguard.h"
#include "sqlitedatabase.h"

#include <core/failure.h>
#include <core/json.h>

#include <sqlcipher/sqlite3.h>

#include <chrono>
#include <cmath>

namespace orvane {

using namespace mirrordetail;
using namespace std::chrono_literals;

namespace {

constexpr int kMaxRows = 200;
constexpr qsizetype kMaxRowJson = 65536;
// Queries run on the event loop's thread; a statement that runs longer than this is ended.
constexpr auto kQueryBudget = 3s;

QJsonValue cellValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong: return QJsonValue(value.toLongLong());
    case QMetaType::Double: {
        const double d = value.toDouble();
        return std::isfinite(d) ? QJsonValue(d) : QJsonValue(QJsonValue::Null); // JSON has no infinity
    }
    case QMetaType::QString: return QJsonValue(value.toString());
    case QMetaType::QByteArray: return QJsonValue(QString::fromLatin1(value.toByteArray().toBase64()));
    default: return QJsonValue(QJsonValue::Null);
    }
}

void appendString(QByteArray &out, const QString &text)
{
    out.append(json::canonical(QJsonValue(text)));
}

void appendCell(QByteArray &out, const QJsonValue &value)
{
    out.append(json::canonical(value));
}

QByteArray rowJson(const QStringList &columns, const QJsonArray &row)
{
    QByteArray out("{");
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (i)
            out.append(',');
        appendString(out, columns.at(i));
        out.append(':');
        appendCell(out, row.at(i));
    }
    out.append('}');
    return out;
}

// Length of UTF-8 text in UTF-16 code units, the unit text lengths are counted in.
qsizetype utf16Length(const QByteArray &utf8)
{
    qsizetype length = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xc0) != 0x80)
            ++length;
        if (byte >= 0xf0)
            ++length; // a surrogate pair
    }
    return length;
}

bool containsWord(const QString &text, const QString &word)
{
    auto isWordChar = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
    };
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(word, from, Qt::CaseInsensitive);
        if (at < 0)
            return false;
        const qsizetype end = at + word.size();
        if ((at == 0 || !isWordChar(text.at(at - 1))) && (end == text.size() || !isWordChar(text.at(end))))
            return true;
        from = at + 1;
    }
}

} // namespace

QJsonObject MirrorQueryResult::toJsonObject() const
{
    QJsonArray rowObjects;
    for (const QJsonArray &row : rows) {
        QJsonObject object;
        for (qsizetype i = 0; i < columns.size(); ++i)
            object.insert(columns.at(i), row.at(i));
        rowObjects.append(object);
    }
    QJsonObject result;
    result.insert(QLatin1StringView("workspaceID"), workspaceID);
    result.insert(QLatin1StringView("freshness"), freshness);
    result.insert(QLatin1StringView("lastSyncAt"), lastSyncAt ? QJsonValue(*lastSyncAt) : QJsonValue());
    result.insert(QLatin1StringView("schemaVersion"), schemaVersion ? QJsonValue(*schemaVersion) : QJsonValue());
    result.insert(QLatin1StringView("columns"), QJsonArray::fromStringList(columns));
    result.insert(QLatin1StringView("rows"), rowObjects);
    result.insert(QLatin1StringView("truncated"), truncated);
    return result;
}

QByteArray MirrorQueryResult::toCompactJson() const
{
    QByteArray out("{\"workspaceID\":");
    out.append(QByteArray::number(workspaceID));
    out.append(",\"freshness\":");
    appendString(out, freshness);
    out.append(",\"lastSyncAt\":");
    out.append(lastSyncAt ? json::canonical(QJsonValue(*lastSyncAt)) : QByteArrayLiteral("null"));
    out.append(",\"schemaVersion\":");
    out.append(schemaVersion ? json::canonical(QJsonValue(*schemaVersion)) : QByteArrayLiteral("null"));
    out.append(",\"columns\":");
    out.append(json::canonical(QJsonArray::fromStringList(columns)));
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

MirrorQueryResult MirrorStore::queryReadOnly(const QString &sql) const
{
    const QString trimmed = ReadOnlyQueryGuard::checkText(sql);
    requireOpen();

    auto reader = SqliteDatabase::open(m_filePath, SqliteDatabase::Access::ReadOnly);
    applyKey(*reader, m_key);
    ReadOnlyQueryGuard guard;
    guard.harden(*reader);

    MirrorQueryResult result;
    result.workspaceID = m_workspaceID;
    try {
        // The query alone must be one complete read-only statement, so that it cannot close the
        // wrapper's parenthesis and continue outside it.
        {
            QString tail;
            SqliteStatement alone = reader->prepare(trimmed, &tail);
            if (!tail.trimmed().isEmpty() || !alone.isReadOnly() || alone.columnCount() == 0)
                throw FormatError(QStringLiteral("Yalnızca tek bir salt okunur SELECT sorgusu kabul edilir."));
        }
        guard.arm(*reader, kQueryBudget);
        SqliteStatement statement = reader->prepare(QStringLiteral("SELECT * FROM (") + trimmed
                                                    + QStringLiteral(") AS orvane_result LIMIT 201"));
        const int columnCount = statement.columnCount();
        for (int i = 0; i < columnCount; ++i)
            result.columns.append(statement.columnName(i));

        qsizetype total = 0;
        while (statement.step()) {
            if (result.rows.size() == kMaxRows) {
                result.truncated = true; // the 201st row only tells that there are more
                break;
            }
            QJsonArray row;
            for (int i = 0; i < columnCount; ++i)
                row.append(cellValue(statement.value(i)));
            total += utf16Length(rowJson(result.columns, row));
            if (total > kMaxRowJson) {
                result.truncated = true;
                break;
            }
            result.rows.append(row);
        }
    } catch (const DatabaseError &error) {
        if (error.primaryCode() == SQLITE_AUTH || guard.denied())
            throw FormatError(QStringLiteral("Yalnızca tek bir salt okunur SELECT sorgusu kabul edilir."));
        if (error.primaryCode() == SQLITE_INTERRUPT && guard.expired())
            throw FormatError(QStringLiteral("Sorgu zaman sınırını aştı."));

        ReadOnlyQueryGuard::relax(*reader);
        QStringList candidates = entityTypes();
        candidates.append(QStringLiteral("capabilities"));
        QStringList entries;
        for (const QString &name : std::as_const(candidates)) {
            if (!containsWord(trimmed, name))
                continue;
            QStringList columns;
            try {
                SqliteStatement info = reader->prepare(QStringLiteral("PRAGMA table_info(") + quoted(name) + u')');
                while (info.step())
                    columns.append(info.text(1));
            } catch (const DatabaseError &) {
                continue;
            }
            if (!columns.isEmpty())
                entries.append(name + u'(' + columns.join(QStringLiteral(", ")) + u')');
        }
        QString message = QStringLiteral("SQL şema uyuşmazlığı: ") + error.message() + u'.';
        if (!entries.isEmpty())
            message += QStringLiteral(" Kullanılabilir kolonlar: ") + entries.join(QStringLiteral("; ")) + u'.';
        throw FormatError(message);
    }
    reader->close();

    result.freshness = meta(QStringLiteral("freshness")).value_or(QStringLiteral("unknown"));
    result.lastSyncAt = meta(QStringLiteral("lastSyncAt"));
    result.schemaVersion = meta(QStringLiteral("schemaVersion"));
    return result;
}

} // namespace orvane
