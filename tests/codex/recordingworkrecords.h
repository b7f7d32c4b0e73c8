#pragma once

#include <ports/workrecords.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace orvane::test {

using namespace Qt::StringLiterals;

// Work records that remember every call and hand out run 900.
class RecordingWorkRecords final : public WorkRecords
{
public:
    QList<QJsonObject> calls;

    QCoro::Task<QJsonObject> createRun(qint64 conversationID,
                                       const std::optional<QString> &modelProfileID,
                                       const QString &prompt) override
    {
        // An absent optional is stored as JSON null, so every member is present in each entry.
        calls.append({{u"call"_s, u"create"_s},
                      {u"conversationID"_s, conversationID},
                      {u"modelProfileID"_s,
                       modelProfileID ? QJsonValue(*modelProfileID) : QJsonValue()},
                      {u"prompt"_s, prompt}});
        // The run id sits under item.id, the shape the caller reads it from.
        co_return QJsonObject{{u"item"_s, QJsonObject{{u"id"_s, 900}}}};
    }
    QCoro::Task<QJsonObject> updateRun(qint64 runID,
                                       const QString &status,
                                       const std::optional<QString> &resultSummary,
                                       const std::optional<QString> &errorCode) override
    {
        calls.append(
                {{u"call"_s, u"update"_s},
                 {u"runID"_s, runID},
                 {u"status"_s, status},
                 {u"resultSummary"_s, resultSummary ? QJsonValue(*resultSummary) : QJsonValue()},
                 {u"errorCode"_s, errorCode ? QJsonValue(*errorCode) : QJsonValue()}});
        co_return QJsonObject();
    }
    QCoro::Task<QJsonObject> recordRunActivity(const RunActivity &activity) override
    {
        // Only whether completedAt is set is kept, not the time itself.
        calls.append({{u"call"_s, u"activity"_s},
                      {u"sequence"_s, activity.sequence},
                      {u"kind"_s, activity.activityKind},
                      {u"status"_s, activity.status},
                      {u"title"_s, activity.displayTitle},
                      {u"completed"_s, activity.completedAt.has_value()}});
        co_return QJsonObject();
    }
    QCoro::Task<QJsonArray> saveModelProfiles(const QJsonArray &) override
    {
        co_return QJsonArray();
    }

    // Matching entries keep their call order; a tag never used gives an empty list.
    QList<QJsonObject> of(const QString &call) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &entry : calls) {
            if (entry.value(u"call"_s).toString() == call)
                found.append(entry);
        }
        return found;
    }
};

} // namespace orvane::test
