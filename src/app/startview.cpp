/*
 * Lays out a 440-pixel-wide column holding the product title and a progress bar. Stretches above
 * and below centre the column vertically.
 */
#include "startview.h"

#include "orvaneapp.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace orvane {

StartView::StartView(QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QWidget(this);
    column->setFixedWidth(440);
    auto *inner = new QVBoxLayout(column);
    auto *heading = new QLabel(OrvaneApp::title(), column);
    heading->setProperty("role", QStringLiteral("heading"));
    auto *progress = new QProgressBar(column);
    // A range of 0 to 0 turns the bar into a busy indicator with no value.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    inner->addWidget(heading);
    inner->addSpacing(16);
    inner->addWidget(progress);

    auto *outer = new QVBoxLayout(this);
    outer->addStretch();
    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch();
}

} // namespace orvane
