#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

class CodexRuntime;

// The models the agent offers and the user's model and reasoning effort. The effort always is
// one the selected model supports (or none): a choice the model does not support falls back to
// the model's default effort, else its first one. Emits `changed` after every change.
class ModelSelection final : public QObject
{
    Q_OBJECT

public:
    explicit ModelSelection(CodexRuntime *runtime, QObject *parent = nullptr);

    // The agent's models without the hidden ones, in the agent's order.
    const QList<QJsonObject> &models() const { return m_models; }
    const std::optional<QString> &model() const { return m_model; }
    const std::optional<QString> &effort() const { return m_effort; }
    // The first model whose `model` is the selected one.
    std::optional<QJsonObject> selectedModel() const;
    // The selected model's supportedReasoningEfforts entries that name an effort.
    QList<QJsonObject> reasoningOptions() const;

    // Reads every page of "model/list" and replaces the list. A selected model that is no
    // longer offered gives way to the default one (else the first, else none); the effort is
    // synchronised. Throws the agent's failure; the list stays as it was then.
    QCoro::Task<void> load();

    // Selects an offered model and resets the effort to its default; false when not offered.
    bool chooseModel(const QString &model);
    // Selects an effort the selected model supports; false otherwise.
    bool chooseEffort(const QString &effort);
    // Makes the effort one the selected model supports: `preferred` when given, else none when
    // `reset`, else the current one, each only if supported; otherwise the model's default
    // effort, its first one, or none.
    void syncEffort(std::optional<QString> preferred = std::nullopt, bool reset = false);

    // The stored choices, before the agent's list is known.
    void restore(std::optional<QString> model, std::optional<QString> effort);
    // The model a thread runs with becomes the choice when none is made yet.
    void adoptModel(const std::optional<QString> &model);
    // After the agent signed out: no models and no effort; the model choice stays.
    void clearOffer();

    // The effort rule on its own: `wanted` when it is a candidate, else the default when it is
    // one, else the first candidate, else none.
    static std::optional<QString> supportedEffort(const QStringList &candidates,
                                                  const std::optional<QString> &defaultEffort,
                                                  const std::optional<QString> &wanted);

Q_SIGNALS:
    void changed();

private:
    CodexRuntime *m_runtime;
    QList<QJsonObject> m_models;
    std::optional<QString> m_model;
    std::optional<QString> m_effort;
};

} // namespace orvane
