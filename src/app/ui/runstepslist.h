#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace orvane {

// The steps of the current agent run in the activity panel: each with a green tick, or a red
// error mark when it failed, its title and its detail; "Çalışma hazırlanıyor…" under a busy
// indicator while there are none yet. The activity panel hands it the run view's steps.
class RunStepsList final : public QWidget
{
    Q_OBJECT
public:
    struct Step
    {
        QString status; // "failed" shows the error mark
        QString title;
        std::optional<QString> detail;
    };

    explicit RunStepsList(QWidget *parent = nullptr);

    void setSteps(QList<Step> steps);
    const QList<Step> &steps() const { return m_steps; }

private:
    void rebuild();

    QList<Step> m_steps;
    QVBoxLayout *m_content;
};

} // namespace orvane
