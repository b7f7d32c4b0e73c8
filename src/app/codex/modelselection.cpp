/*
 * Keeps the models the agent offers, the chosen model and a reasoning effort valid for that model.
 * load pages through the agent's model list, then repairs the model choice and calls syncEffort;
 * chooseModel and chooseEffort accept only offered or supported values, while restore and
 * adoptModel set choices before any list is known, without checking them. Every effort decision
 * ends in supportedEffort, which prefers the wanted effort, then the model's default, then its
 * first option.
 */
#include "modelselection.h"

#include "codexruntime.h"

#include <core/diagnostics.h>
#include <core/json.h>

#include <QJsonArray>
#include <QPointer>
#include <QSet>

namespace orvane {
namespace {

QString modelId(const QJsonObject &entry)
{
    return entry.value(QLatin1StringView("model")).toString();
}

// Turns an empty model id into no choice, so an entry without a `model` never becomes the
// selection.
std::optional<QString> nonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QJsonObject listParams(const std::optional<QString> &cursor)
{
    // Pages hold up to 100 models; the cursor is sent only from the second page on.
    QJsonObject params{{QStringLiteral("limit"), 100}};
    if (cursor)
        params.insert(QStringLiteral("cursor"), *cursor);
    return params;
}

} // namespace

ModelSelection::ModelSelection(CodexRuntime *runtime, QObject *parent)
    : QObject(parent)
    , m_runtime(runtime)
{
    Q_ASSERT(runtime);
}

std::optional<QJsonObject> ModelSelection::selectedModel() const
{
    if (!m_model)
        return std::nullopt;
    for (const QJsonObject &entry : m_models) {
        if (modelId(entry) == *m_model)
            return entry;
    }
    return std::nullopt;
}

QList<QJsonObject> ModelSelection::reasoningOptions() const
{
    QList<QJsonObject> options;
    const auto selected = selectedModel();
    if (!selected)
        return options;
    const QJsonArray efforts = selected->value(QLatin1StringView("supportedReasoningEfforts"))
                                       .toArray();
    for (const QJsonValue &entry : efforts) {
        // Entries that are not objects or lack a string effort are skipped, so every option can be
        // read by its reasoningEffort.
        if (entry.isObject()
            && entry.toObject().value(QLatin1StringView("reasoningEffort")).isString())
            options.append(entry.toObject());
    }
    return options;
}

QCoro::Task<void> ModelSelection::load()
{
    // The object can be destroyed while a request is pending; after the await the guard ends the
    // coroutine before any member is touched.
    QPointer self(this);
    QList<QJsonObject> offered;
    std::optional<QString> cursor;
    QSet<QString> requested;
    for (;;) {
        const QJsonObject page = co_await m_runtime->request(QStringLiteral("model/list"),
                                                             listParams(cursor));
        if (!self)
            co_return;
        const QJsonArray entries = page.value(QLatin1StringView("data")).toArray();
        for (const QJsonValue &entry : entries) {
            // Only an explicit `hidden: true` removes a model; a missing or non-boolean flag keeps
            // it.
            if (entry.isObject()
                && entry.toObject().value(QLatin1StringView("hidden")) != QJsonValue(true))
                offered.append(entry.toObject());
        }
        const QJsonValue next = page.value(QLatin1StringView("nextCursor"));
        // A missing or null nextCursor ends the listing; any other value is sent back as the next
        // cursor in its display-text form.
        if (next.isUndefined() || next.isNull())
            break;
        const QString text = json::displayText(next);
        // An agent that hands out the same cursor again would keep this loop going for ever.
        if (requested.contains(text)) {
            diag(QStringLiteral(
                    "Orvane codex models: model/list repeated a cursor; the list ends there"));
            break;
        }
        requested.insert(text);
        cursor = text;
    }

    // The list is replaced only after every page arrived; a request that throws leaves the models
    // and the choice untouched.
    m_models = std::move(offered);
    const bool offeredStill = m_model
                              && std::any_of(m_models.cbegin(),
                                             m_models.cend(),
                                             [&](const QJsonObject &entry) {
                                                 return modelId(entry) == *m_model;
                                             });
    // Example: the chosen model "a" is gone and the list is "b", "c" (isDefault): "c" becomes the
    // choice; with no default, "b"; an empty list clears the choice.
    if (!offeredStill) {
        const auto preferred = std::find_if(
                m_models.cbegin(), m_models.cend(), [](const QJsonObject &entry) {
                    return entry.value(QLatin1StringView("isDefault")) == QJsonValue(true);
                });
        if (preferred != m_models.cend())
            m_model = nonEmpty(modelId(*preferred));
        else
            m_model = m_models.isEmpty() ? std::nullopt : nonEmpty(modelId(m_models.first()));
    }
    // With neither preferred nor reset, the current effort stays when the new list still supports
    // it.
    syncEffort();
    Q_EMIT changed();
}

bool ModelSelection::chooseModel(const QString &model)
{
    const bool offered = std::any_of(
            m_models.cbegin(), m_models.cend(), [&](const QJsonObject &entry) {
                return modelId(entry) == model;
            });
    if (!offered)
        return false;
    m_model = model;
    // reset drops the effort chosen for the previous model, so the new model starts at its default
    // effort.
    syncEffort(std::nullopt, true);
    Q_EMIT changed();
    return true;
}

bool ModelSelection::chooseEffort(const QString &effort)
{
    const QList<QJsonObject> options = reasoningOptions();
    const bool supported = std::any_of(
            options.cbegin(), options.cend(), [&](const QJsonObject &option) {
                return option.value(QLatin1StringView("reasoningEffort")).toString() == effort;
            });
    if (!supported)
        return false;
    m_effort = effort;
    Q_EMIT changed();
    return true;
}

void ModelSelection::syncEffort(std::optional<QString> preferred, bool reset)
{
    QStringList candidates;
    for (const QJsonObject &option : reasoningOptions())
        candidates.append(option.value(QLatin1StringView("reasoningEffort")).toString());
    std::optional<QString> defaultEffort;
    if (const auto selected = selectedModel()) {
        const QJsonValue value = selected->value(QLatin1StringView("defaultReasoningEffort"));
        if (value.isString())
            defaultEffort = value.toString();
    }
    // An explicit preferred wins over reset; reset skips the current effort; otherwise the current
    // effort is tried first.
    const std::optional<QString> wanted = preferred ? preferred : reset ? std::nullopt : m_effort;
    m_effort = supportedEffort(candidates, defaultEffort, wanted);
}

void ModelSelection::restore(std::optional<QString> model, std::optional<QString> effort)
{
    m_model = std::move(model);
    m_effort = std::move(effort);
    Q_EMIT changed();
}

void ModelSelection::adoptModel(const std::optional<QString> &model)
{
    // A choice already made, or an empty id, is never overwritten.
    if (m_model || !model || model->isEmpty())
        return;
    m_model = model;
    Q_EMIT changed();
}

void ModelSelection::clearOffer()
{
    m_models.clear();
    // The model id stays, so a later load keeps it if it is offered again.
    m_effort.reset();
    Q_EMIT changed();
}

std::optional<QString> ModelSelection::supportedEffort(const QStringList &candidates,
                                                       const std::optional<QString> &defaultEffort,
                                                       const std::optional<QString> &wanted)
{
    // Example: candidates low, medium, high with default medium: wanted high gives high, wanted
    // xhigh gives medium; with no default xhigh gives low; no candidates give none.
    if (wanted && candidates.contains(*wanted))
        return wanted;
    if (defaultEffort && candidates.contains(*defaultEffort))
        return defaultEffort;
    if (!candidates.isEmpty())
        return candidates.first();
    return std::nullopt;
}

} // namespace orvane
