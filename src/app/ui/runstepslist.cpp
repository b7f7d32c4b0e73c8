/*
 * Shows a run's steps as a scrollable column of rows, each with a success or failure icon, a title
 * and an optional smaller detail line. setSteps replaces the list, and rebuild then makes every
 * row again from scratch. With no steps, a centred busy bar and a preparing label show instead.
 */
#include "runstepslist.h"

#include "browsericons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvane {
namespace {

// The green used for the check icon of every step not marked failed.
const QColor kSuccess(0x4c, 0xaf, 0x50);

} // namespace

RunStepsList::RunStepsList(QWidget *parent)
    : QWidget(parent)
    , m_content(new QVBoxLayout)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The keyboard scrolls a long run's steps here.
    scroll->setAccessibleName(QStringLiteral("Çalışma adımları"));
    auto *content = new QWidget;
    content->setLayout(m_content);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(14);
    scroll->setWidget(content);
    layout->addWidget(scroll);
    // Fills the view once, so it is not blank before setSteps is called.
    rebuild();
}

void RunStepsList::setSteps(QList<Step> steps)
{
    m_steps = std::move(steps);
    rebuild();
}

void RunStepsList::rebuild()
{
    // Old rows go through deleteLater, so they are destroyed later from the event loop rather than
    // inside this call. Stretch items have no widget and are simply deleted.
    while (QLayoutItem *item = m_content->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    if (m_steps.isEmpty()) {
        m_content->addStretch(1);
        auto *busy = new QProgressBar;
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setMaximumWidth(160);
        m_content->addWidget(busy, 0, Qt::AlignHCenter);
        auto *preparing = new QLabel(QStringLiteral("Çalışma hazırlanıyor…"));
        preparing->setAlignment(Qt::AlignCenter);
        m_content->addWidget(preparing, 0, Qt::AlignHCenter);
        m_content->addStretch(1);
        return;
    }
    // Failures take the palette's BrightText colour, read each time the list is rebuilt.
    const QColor failed = palette().color(QPalette::BrightText);
    for (const Step &step : m_steps) {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        // Any status other than exactly "failed" is shown as completed.
        const bool isFailure = step.status == u"failed";
        auto *icon = new QLabel;
        icon->setPixmap(BrowserIcons::icon(isFailure ? BrowserIcons::Kind::Error
                                                     : BrowserIcons::Kind::CheckCircle,
                                           isFailure ? failed : kSuccess,
                                           18)
                                .pixmap(18, 18));
        icon->setAccessibleName(isFailure ? QStringLiteral("Başarısız")
                                          : QStringLiteral("Tamamlandı"));
        layout->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new QLabel(step.title);
        title->setTextFormat(Qt::PlainText);
        title->setWordWrap(true);
        texts->addWidget(title);
        if (step.detail) {
            auto *detail = new QLabel(*step.detail);
            detail->setTextFormat(Qt::PlainText);
            detail->setWordWrap(true);
            QFont small = detail->font();
            // The detail font is 85% of the label's point size; for example, 10 pt becomes 8.5 pt.
            small.setPointSizeF(small.pointSizeF() * 0.85);
            detail->setFont(small);
            detail->setForegroundRole(QPalette::PlaceholderText);
            texts->addWidget(detail);
        }
        layout->addLayout(texts, 1);
        m_content->addWidget(row);
    }
    // The trailing stretch keeps the rows packed at the top when they are shorter than the
    // viewport.
    m_content->addStretch(1);
}

} // namespace orvane
