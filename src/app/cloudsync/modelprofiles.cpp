// CloudConversationSync: the model profiles the agent offers, as the cloud knows them.
#include "cloudconversationsync.h"

#include "cloudsynchost.h"
#include "cloudsyncsupport.h"

#include <core/diagnostics.h>
#include <core/failurekind.h>
#include <core/timetext.h>
#include <ports/workrecords.h>

#include <QJsonArray>
#include <QStringList>

namespace orvane {

using cloudsync::key;

namespace {

// The reasoning efforts a profile may carry. An effort the agent lists outside this set gets no
// published profile, and selectedModelProfileID gives no id for it.
const QStringList &allowedEfforts()
{
    static const QStringList efforts{
            key("none"), key("minimal"), key("low"), key("medium"), key("high"), key("xhigh")};
    return efforts;
}

// These characters are kept as they are in a profile id. Any other code point, including every
// non-ASCII one, becomes a hyphen in modelProfileId.
bool profileCharacter(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')
           || c == U'.' || c == U'_' || c == U':' || c == U'-';
}

// A member that is not a string (number, null or missing) reads as empty text, and forEachEffort
// treats empty text as absent.
QString textOf(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

// Calls `visit(entry, model, effort)` for every model entry with a name and every effort it
// lists, in the agent's order; stops when `visit` returns true.
template<typename Visit>
void forEachEffort(const QList<QJsonObject> &models, Visit visit)
{
    for (const QJsonObject &entry : models) {
        const QString model = textOf(entry.value(key("model")));
        if (model.isEmpty())
            continue;
        // A missing or non-array "supportedReasoningEfforts" gives an empty array, so that entry
        // yields no visits.
        const QJsonArray efforts = entry.value(key("supportedReasoningEfforts")).toArray();
        for (const QJsonValue &option : efforts) {
            if (!option.isObject())
                continue;
            const QString effort = textOf(option.toObject().value(key("reasoningEffort")));
            // The visitor only ever sees non-empty efforts. Returning true ends both loops at
            // once, which modelProfile uses to stop at its first match.
            if (!effort.isEmpty() && visit(entry, model, effort))
                return;
        }
    }
}

} // namespace

// The id is "openai-" plus model, hyphen and effort, with disallowed code points replaced and the
// result cut after 128 code points. For example, "gpt 5" with "high" gives "openai-gpt-5-high".
// Different pairs can give the same id; modelProfile then returns the first pair in the agent's
// order.
QString CloudConversationSync::modelProfileId(const QString &model, const QString &effort)
{
    const QString part = model + QLatin1Char('-') + effort;
    QString cleaned;
    qsizetype points = 0;
    // Walking UCS-4 code points makes a surrogate pair count as one point and become one hyphen.
    // The char16_t cast is only reached for ASCII characters that passed profileCharacter.
    for (const char32_t c : part.toUcs4()) {
        if (points == 128)
            break;
        cleaned += profileCharacter(c) ? QChar(char16_t(c)) : QLatin1Char('-');
        ++points;
    }
    return QStringLiteral("openai-") + cleaned;
}

void CloudConversationSync::publishModelProfiles()
{
    const QList<QJsonObject> models = m_host->agentModels();
    const std::optional<qint64> active = m_host->activeAccessId();
    // Nothing is published without agent models, an active access id and a work-records port.
    if (models.isEmpty() || !active || !m_workRecords)
        return;
    const ConnectionState &state = m_host->connectionState();
    // When no connection record is known for the active access id, every profile carries a JSON
    // null connectionID.
    const QJsonValue connectionId = state.connectionIds.contains(*active)
                                            ? QJsonValue(state.connectionIds.value(*active))
                                            : QJsonValue(QJsonValue::Null);
    // One timestamp is shared by all profiles of this publication.
    const QString observedAt = nowIsoUtc();

    QJsonArray profiles;
    forEachEffort(models,
                  [&](const QJsonObject &entry, const QString &model, const QString &effort) {
                      if (!allowedEfforts().contains(effort))
                          return false;
                      QString displayName = textOf(entry.value(key("displayName")));
                      if (displayName.isEmpty())
                          displayName = model;
                      profiles.append(QJsonObject{
                              {key("modelProfileID"), modelProfileId(model, effort)},
                              {key("connectionID"), connectionId},
                              {key("displayName"),
                               cloudsync::firstCodePoints(
                                       displayName + QStringLiteral(" · ") + effort, 200)},
                              {key("provider"), key("openai")},
                              {key("model"), model},
                              {key("reasoningEffort"), effort},
                              {key("available"), true},
                              {key("observedAt"), observedAt},
                      });
                      // Returning false keeps the walk going, so every allowed model and effort
                      // pair adds one profile.
                      return false;
                  });
    if (profiles.isEmpty())
        return;
    // The save runs detached: this method returns before the cloud answers, and a failure only
    // reaches the diagnostics log.
    runDetached(saveModelProfiles(profiles), this, QStringLiteral("Orvane model profiles"));
}

QCoro::Task<void> CloudConversationSync::saveModelProfiles(QJsonArray profiles)
{
    try {
        co_await m_workRecords->saveModelProfiles(profiles);
    } catch (...) {
        diag(QStringLiteral("Orvane model profiles could not be published: ")
             + failureKind(std::current_exception()));
    }
}

// Recomputes modelProfileId for each pair the agent offers now and returns the first match, or
// nullopt once the agent no longer offers it. Unlike publishing, efforts outside allowedEfforts
// can match here.
std::optional<QPair<QString, QString>> CloudConversationSync::modelProfile(
        const QString &profileId) const
{
    std::optional<QPair<QString, QString>> found;
    forEachEffort(m_host->agentModels(),
                  [&](const QJsonObject &, const QString &model, const QString &effort) {
                      if (modelProfileId(model, effort) != profileId)
                          return false;
                      found = QPair<QString, QString>(model, effort);
                      return true;
                  });
    return found;
}

std::optional<QString> CloudConversationSync::selectedModelProfileID() const
{
    const std::optional<QString> model = m_host->selectedModel();
    const std::optional<QString> effort = m_host->selectedEffort();
    // Gives nothing for a missing or empty model, a missing effort, or an effort outside the
    // allowed set.
    if (!model || model->isEmpty() || !effort || !allowedEfforts().contains(*effort))
        return std::nullopt;
    return modelProfileId(*model, *effort);
}

} // namespace orvane
